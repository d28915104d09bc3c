/*
 * Clamps a proposed top-left corner for a frameless window to the available area of the screen
 * under the cursor. It falls back to the window's screen, then to the primary one.
 */
#include "FramelessMove.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

QPoint FramelessMoveTarget(const QWidget* window, const QPoint& target)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen && window)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return target;
    const QRect area = screen->availableGeometry();
    // E.g. area (0,0)-(1919,1039) gives limits ending at (1916,1036), so a target (2000,-5)
    // becomes (1916,0).
    const QRect limits(area.topLeft(), area.bottomRight() - QPoint(3, 3));
    QPoint to = target;
    if (!limits.contains(to)) {
        if (to.x() > limits.right())
            to.setX(limits.right());
        if (to.y() > limits.bottom())
            to.setY(limits.bottom());
        if (to.y() < 0)
            to.setY(0);
    }
    return to;
}
