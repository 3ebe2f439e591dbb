#pragma once
// The desktop program's part of the controller's start-up and shutdown, with Qt.

#include "app/Desktop.h"

// The process's one desktop, handed to the engine by the main window.
IDesktop& QtDesktop();
