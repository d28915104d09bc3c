/*
 * Carries the end of a remote-playback seek from the network thread to the main thread. Done only
 * posts an event that holds the seek state's weak self. customEvent, on the finisher's thread,
 * locks that state, restarts the play instance and lets the new range's frames through, then tells
 * the receiver whether the device confirmed the seek.
 */
#include "QWJSeekFinisher.h"

#include <QCoreApplication>
#include <QEvent>

#include "QWJAdapter.h"

namespace {

// The end of one seek on its way to the main thread.
class QWJSeekDoneEvent : public QEvent {
public:
    QWJSeekDoneEvent(std::weak_ptr<QWJSeekState> s, bool was_confirmed)
        : QEvent(Type()), state(std::move(s)), confirmed(was_confirmed)
    {
    }
    static QEvent::Type Type()
    {
        // Registered once, on first use, so every seek-done event shares the one type number that
        // customEvent matches against.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    std::weak_ptr<QWJSeekState> state;
    bool confirmed;
};

}  // namespace

void QWJSeekFinisher::Done(int confirmed, void* state)
{
    QWJSeekState* s = static_cast<QWJSeekState*>(state);
    // The event carries the weak self, not the raw state, so a stop that frees the state before
    // delivery leaves the event nothing to act on.
    if (s && s->finisher)
        QCoreApplication::postEvent(s->finisher, new QWJSeekDoneEvent(s->self, confirmed != 0));
}

void QWJSeekFinisher::customEvent(QEvent* event)
{
    if (event->type() != QWJSeekDoneEvent::Type())
        return;
    const QWJSeekDoneEvent* done = static_cast<const QWJSeekDoneEvent*>(event);
    const std::shared_ptr<QWJSeekState> s = done->state.lock();
    if (!s)
        return;  // the playback was stopped meanwhile
    WJPlaySetPlayMode(s->play, 2);  // restarts and drops the queued frames
    WJNetReplayRecordData(s->net);
    if (s->receiver && s->context)
        QCoreApplication::postEvent(
            s->receiver,
            new QConnectEvent(QWJ_EVENT_PLAY, done->confirmed ? QWJ_PLAY_SEEK_DONE : QWJ_PLAY_SEEK_UNCONFIRMED,
                              s->context));
}
