#include "QtSingleApplication.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WJTiming.h"

namespace {

// The largest message taken from another instance: a file path.
const quint32 kMaxMessageBytes = 64 * 1024;
const char kAck = 1;

// A folder of this user's that nobody else may enter: made so when missing,
// tightened when it is this user's; false when it is someone else's or no
// folder.
bool OwnerOnlyFolder(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(path.constData(), 0700) == 0;
}

// The user's own runtime folder; when the desktop gives none, one of ours in
// the temporary folder, owner-only like the desktop's, or in the home folder
// when someone else took that name.
QString RuntimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        return dir;
    }
    dir = QDir::tempPath() + "/runtime-" + QString::number(getuid());
    if (OwnerOnlyFolder(dir))
        return dir;
    dir = QDir::homePath() + "/.wjplayer-runtime";
    OwnerOnlyFolder(dir);
    return dir;
}

// The peer of a local connection is this user.
bool PeerIsThisUser(qintptr descriptor)
{
    struct ucred cred;
    socklen_t length = sizeof(cred);
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == getuid();
}

// A socket file that this user owns (another user's cannot be trusted).
bool OwnedByThisUser(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool GUIenabled, const QString& id)
    : QApplication(argc, argv, GUIenabled)
{
    QString name = id.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() : id;
    name.replace('/', '_');
    const QString folder = RuntimeFolder();
    m_lockPath = folder + "/" + name + "-" + QString::number(getuid()) + ".lock";
    m_socketPath = folder + "/" + name + "-" + QString::number(getuid()) + ".socket";

    m_lock = new QLockFile(m_lockPath);
    m_lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
    m_primary = m_lock->tryLock(0);
    if (!m_primary && m_lock->error() == QLockFile::LockFailedError && m_lock->removeStaleLockFile())
        m_primary = m_lock->tryLock(0);
    if (!m_primary)
        return;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_socketPath);  // left by an instance that was killed
    if (m_server->listen(m_socketPath))
        connect(m_server, SIGNAL(newConnection()), this, SLOT(receiveConnection()));
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server)
        m_server->close();
    delete m_lock;  // unlocks
}

bool QtSingleApplication::isRunning() const { return !m_primary; }

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return trySend(message, timeout) == Sent;
}

bool QtSingleApplication::handOver(const QStringList& messages, const std::function<void()>& waiting)
{
    QElapsedTimer clock;
    clock.start();
    bool said = false;
    for (const QString& message : messages) {
        for (;;) {
            const qint64 left = wj_timing().single_hand_over_ms - clock.elapsed();
            if (left <= 0)
                return false;
            const SendResult result = trySend(message, static_cast<int>(left));
            if (result == Sent)
                break;
            if (result == Refused)
                return false;
            // The first instance holds the lock but does not listen yet.
            if (!said && waiting)
                waiting();
            said = true;
            QThread::msleep(wj_timing().single_retry_ms);
        }
    }
    return true;
}

QtSingleApplication::SendResult QtSingleApplication::trySend(const QString& message, int timeout)
{
    const QByteArray bytes = message.toUtf8();
    if (m_primary || static_cast<quint32>(bytes.size()) > kMaxMessageBytes)
        return Refused;
    struct stat st;
    if (lstat(QFile::encodeName(m_socketPath).constData(), &st) != 0)
        return NoListener;
    if (!OwnedByThisUser(m_socketPath))
        return Refused;  // someone else's socket is not to be trusted
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeout))
        return NoListener;
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out << static_cast<quint32>(bytes.size());
    packet.append(bytes);
    socket.write(packet);
    if (!socket.waitForBytesWritten(timeout) || !socket.waitForReadyRead(timeout))
        return Refused;
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck ? Sent : Refused;
}

void QtSingleApplication::receiveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, SIGNAL(disconnected()), socket, SLOT(deleteLater()));
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, SIGNAL(readyRead()), this, SLOT(readMessage()));
        // A sender that never finishes its message is dropped.
        QTimer::singleShot(static_cast<int>(wj_timing().single_read_ms), socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    }
}

void QtSingleApplication::readMessage()
{
    QLocalSocket* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    // A length, then that many bytes of UTF-8.
    QByteArray data = socket->property("wjMessage").toByteArray() + socket->readAll();
    if (data.size() < 4) {
        socket->setProperty("wjMessage", data);
        return;
    }
    quint32 length = 0;
    QDataStream in(data);
    in >> length;
    if (length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (static_cast<quint32>(data.size()) < 4 + length) {
        socket->setProperty("wjMessage", data);
        return;
    }
    socket->setProperty("wjMessage", QByteArray());
    disconnect(socket, SIGNAL(readyRead()), this, SLOT(readMessage()));
    socket->write(&kAck, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(QString::fromUtf8(data.mid(4, static_cast<int>(length))));
}

void QtSingleApplication::postMessages(const QStringList& messages)
{
    m_pending += messages;
    QTimer::singleShot(0, this, SLOT(emitPending()));
}

void QtSingleApplication::emitPending()
{
    const QStringList messages = m_pending;
    m_pending.clear();
    for (const QString& message : messages)
        emit messageReceived(message);
}

bool QtSingleApplication::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        emit messageReceived(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }
    return QApplication::event(event);
}
