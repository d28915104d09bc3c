#ifndef QTSINGLEAPPLICATION_H
#define QTSINGLEAPPLICATION_H
// One running player per user. The first instance holds a lock file and
// listens on a local socket, both in the user's runtime folder (owner only);
// a later start finds the lock taken and can hand its messages (file paths)
// to the running one, which emits them as messageReceived. Desktop file-open
// events arrive through the same signal.
#include <QApplication>
#include <QStringList>

#include <functional>

class QLocalServer;
class QLockFile;

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    // `id` names the program; the lock and the socket are per user.
    QtSingleApplication(int& argc, char** argv, bool GUIenabled = true, const QString& id = QString());
    ~QtSingleApplication() override;

    // Another instance of this user runs (this one does not hold the lock).
    bool isRunning() const;
    // Hands `message` to the running instance; true when it took it.
    bool sendMessage(const QString& message, int timeout = 5000);
    // Hands every message to the running instance, in order. One that does
    // not listen yet (it started in the same instant) is asked again until
    // the hand-over time is up; `waiting` is called once when it must be.
    // True when it took them all.
    bool handOver(const QStringList& messages, const std::function<void()>& waiting = {});
    // Emits each message once the event loop runs (so after whoever
    // connects messageReceived in the meantime).
    void postMessages(const QStringList& messages);

    // Where the lock and the socket lie (for tests and diagnostics).
    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }

    bool event(QEvent* event) override;

signals:
    void messageReceived(const QString& message);

private slots:
    void receiveConnection();
    void readMessage();
    void emitPending();

private:
    // Connects, sends and waits for the receipt, each within `timeout`.
    enum SendResult { Sent, NoListener, Refused };
    SendResult trySend(const QString& message, int timeout);

    QString m_lockPath;
    QString m_socketPath;
    QLockFile* m_lock = nullptr;
    QLocalServer* m_server = nullptr;
    bool m_primary = false;
    QStringList m_pending;
};

#endif
