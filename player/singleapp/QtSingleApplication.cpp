#include "QtSingleApplication.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest message taken from another instance: a file path.
const quint32 kMaxMessageBytes = 64 * 1024;
const char kAck = 1;
const int kReadTimeoutMs = 5000;

// The user's own runtime folder, made owner-only when we make it.
QString RuntimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + "/runtime-" + QString::number(getuid());
    QDir().mkpath(dir);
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
    if (m_primary || !OwnedByThisUser(m_socketPath))
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeout))
        return false;
    const QByteArray bytes = message.toUtf8();
    if (static_cast<quint32>(bytes.size()) > kMaxMessageBytes)
        return false;
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out << static_cast<quint32>(bytes.size());
    packet.append(bytes);
    socket.write(packet);
    if (!socket.waitForBytesWritten(timeout))
        return false;
    if (!socket.waitForReadyRead(timeout))
        return false;
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck;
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
        QTimer::singleShot(kReadTimeoutMs, socket, SLOT(abort()));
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
