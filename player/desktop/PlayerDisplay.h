#ifndef PLAYERDISPLAY_H
#define PLAYERDISPLAY_H
// The X display the player runs on is the one Qt connected to: the one
// named by "-display" when the player was started with it, else DISPLAY's.
// What the player asks of the window manager itself goes there, on a
// connection of its own (Qt's own connection reads its events on another
// thread).
#include <QByteArray>

typedef struct _XDisplay Display;

// The name of the display Qt runs on; empty on another platform than X11.
QByteArray PlayerDisplayName();

// The player's own connection to that display, opened at the first call on
// the UI thread and kept for the program's life; null on another platform
// or when it cannot be opened.
Display* PlayerXDisplay();

#endif
