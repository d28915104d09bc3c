#ifndef QUITONSIGNAL_H
#define QUITONSIGNAL_H
// Ends the player on SIGTERM, SIGINT and SIGHUP (a session's end, a ^C, a
// closed terminal) by the quit that closing the main window takes: every
// play and recording is stopped, its files completed and closed, the play
// list kept. The signal handler only writes a byte into a pipe; the UI loop
// reads it and quits. A second signal while that runs ends the program at
// once, as it would have without this.
#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handlers (one object at a time); the destructor puts the
    // default handling back.
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // The handlers are installed.
    bool isActive() const { return m_pNotifier != nullptr; }

private slots:
    void onSignal();

private:
    static void handle(int signal);
    static void restoreDefaults();

    QSocketNotifier* m_pNotifier = nullptr;
    static int s_fds[2];
};

#endif
