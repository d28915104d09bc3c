/*
 * Opens, once, a player-owned connection to the X display Qt uses.
 */
#include "PlayerDisplay.h"

#include <QGuiApplication>
#include <QX11Info>
#include <X11/Xlib.h>

QByteArray PlayerDisplayName()
{
    if (!QX11Info::isPlatformX11())
        return QByteArray();
    Display* qt = QX11Info::display();
    return qt ? QByteArray(DisplayString(qt)) : QByteArray();
}

Display* PlayerXDisplay()
{
    // Initialised on the first call only; a failed open stays null afterwards.
    static Display* display = [] {
        const QByteArray name = PlayerDisplayName();
        return name.isEmpty() ? nullptr : XOpenDisplay(name.constData());
    }();
    return display;
}
