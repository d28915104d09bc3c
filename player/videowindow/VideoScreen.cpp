/*
 * Gives the play library a native window to draw into. The widget gets its own window id without
 * making its parents native, offers Qt no paint engine while the library draws, and tells the play
 * of each new window id.
 */
#include "VideoScreen.h"

#include <QPaintEvent>

#include "QWJAdapter.h"
#include "WJPlay.h"

VideoScreen::VideoScreen(QWidget* parent) : QWidget(parent)
{
    // Without its own native window the surface has no window id for the play to draw into.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
}

// A null paint engine makes Qt skip painting this widget; with native painting off it paints like
// any other widget.
QPaintEngine* VideoScreen::paintEngine() const { return m_bNativePaint ? nullptr : QWidget::paintEngine(); }

void VideoScreen::paintEvent(QPaintEvent* event)
{
    // Qt's painting attributes are switched on only once the library's repaint of this play
    // succeeds (a non-zero result). With no play, or native painting off, the event is just
    // accepted.
    if (m_pPlayHandle && m_bNativePaint &&
        QWJAdapterPlayNSynchroRePaint(m_pPlayHandle, static_cast<unsigned long>(m_nPlayPort)) != 0) {
        // The play library repaints on its own: Qt keeps its hands off.
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        event->ignore();
        return;
    }
    event->accept();
}

bool VideoScreen::event(QEvent* event)
{
    // With play port 0 the play is told nothing.
    if (event->type() == QEvent::WinIdChange && m_nPlayPort)
        WJPlaySetPlayWnd(reinterpret_cast<void*>(static_cast<uintptr_t>(m_nPlayPort)),
                         reinterpret_cast<void*>(static_cast<uintptr_t>(winId())));
    return QWidget::event(event);
}
