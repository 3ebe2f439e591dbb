#pragma once
// The desktop program's part of the controller's start-up and shutdown, with Qt.

#include "app/Desktop.h"

#include <memory>

class CKSeal;
class QWidget;
class frmMainWnd;

// The desktop the main window hands to its engine seal; without a window, the boxes and
// the skin alone.
std::unique_ptr<IDesktop> MakeQtDesktop(CKSeal& seal, frmMainWnd* window = nullptr);

// Lets the user drag widget's borderless window with the mouse: the window manager moves
// it where it can, else the window follows the mouse until the button is released.
void DragWindow(QWidget* widget);
