#ifndef FRAMELESSMOVE_H
#define FRAMELESSMOVE_H
// Where a dragged frameless window may go: its top-left corner stays at
// most 3 pixels inside the right and bottom edges of the available area of
// the screen under the mouse cursor, and not above the top; the left is not
// limited.
#include <QPoint>

class QWidget;

QPoint FramelessMoveTarget(const QWidget* window, const QPoint& target);

#endif
