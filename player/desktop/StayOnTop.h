#ifndef STAYONTOP_H
#define STAYONTOP_H
// Keeps a top-level window above the others through the window manager
// (_NET_WM_STATE_ABOVE), leaving Qt's window flags alone: changing
// Qt::WindowStaysOnTopHint on a shown window makes Qt lose the native windows
// inside it (the video surfaces) the next time the window is hidden and shown
// (full screen). The state is asked for again each time the window is shown.
class QWidget;

void SetStaysOnTop(QWidget* top, bool on);
// What was last asked for the window.
bool StaysOnTop(const QWidget* top);

#endif
