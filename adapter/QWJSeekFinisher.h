#ifndef QWJSEEKFINISHER_H
#define QWJSEEKFINISHER_H
// The end of a remote playback's seek through the adapter, brought to the
// main thread: the network library reports the seek's end (the device's
// confirmation, or none) without any wait of the caller; then the play
// instance drops the frames of the old range (a restart), the frames of the
// new range are let through (replay) and the receiver gets event 1005 with
// QWJ_PLAY_SEEK_DONE or QWJ_PLAY_SEEK_UNCONFIRMED.
//
// Threads: Done runs on the playback's network thread (or on the main
// thread when no seek could be sent) and only posts; everything else runs
// on the main thread, which also owns the states and stops the playbacks:
// the end of a seek whose playback was stopped meanwhile finds its state
// gone and does nothing.
#include <QObject>

#include <memory>

class QWJSeekFinisher;

// What the end of a seek needs of its playback; kept by the adapter from
// the first seek until the playback's stop.
struct QWJSeekState {
    void* net = nullptr;
    void* play = nullptr;
    QObject* receiver = nullptr;
    void* context = nullptr;
    QWJSeekFinisher* finisher = nullptr;
    std::weak_ptr<QWJSeekState> self;
};

class QWJSeekFinisher : public QObject {
public:
    // The network library's report (user data: the QWJSeekState).
    static void Done(int confirmed, void* state);

protected:
    void customEvent(QEvent* event) override;
};

#endif
