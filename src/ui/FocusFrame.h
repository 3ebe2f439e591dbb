#pragma once
// The focus frame of the skinned controls, which draw themselves and so get none from
// the style.

class QPainter;
class QWidget;

// Draws the style's focus rectangle just inside w.
void DrawFocusFrame(QWidget* w, QPainter& p);
