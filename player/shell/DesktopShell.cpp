#include "DesktopShell.h"
#include "PlayerLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace {

const char kFileManagerService[] = "org.freedesktop.FileManager1";
const char kFileManagerPath[] = "/org/freedesktop/FileManager1";
const char kFileManagerInterface[] = "org.freedesktop.FileManager1";
// Long enough for the bus to start a file manager that is not running yet.
const int kFileManagerTimeoutMs = 10000;

QString& OpenProgramStore()
{
    static QString program = QStringLiteral("xdg-open");
    return program;
}

QString& BusAddressStore()
{
    static QString address;
    return address;
}

QString BusConnectionName(const QString& address) { return QStringLiteral("wj-desktop-shell ") + address; }

// The session bus, or a connection of its own to the bus at the address set.
QDBusConnection FileManagerBus()
{
    const QString address = BusAddressStore();
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, BusConnectionName(address));
}

}  // namespace

QString DesktopShell::openProgram() { return OpenProgramStore(); }

void DesktopShell::setOpenProgram(const QString& program) { OpenProgramStore() = program; }

QString DesktopShell::busAddress() { return BusAddressStore(); }

void DesktopShell::setBusAddress(const QString& address)
{
    QString& current = BusAddressStore();
    if (!current.isEmpty() && current != address)
        QDBusConnection::disconnectFromBus(BusConnectionName(current));
    current = address;
}

bool DesktopShell::revealInFileBrowser(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const QString file = info.absoluteFilePath();
    const QString folder = info.absolutePath();

    QDBusConnection bus = FileManagerBus();
    if (!bus.isConnected())
        return startOpenProgram(folder);

    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kFileManagerService), QLatin1String(kFileManagerPath),
                                       QLatin1String(kFileManagerInterface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    QDBusPendingCallWatcher* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            qCDebug(lcPlayer) << "file manager service:" << finished->error().name() << "- opening the folder instead";
            startOpenProgram(folder);
        }
        finished->deleteLater();
    });
    return true;
}

bool DesktopShell::openWithDefaultViewer(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    return startOpenProgram(info.absoluteFilePath());
}

bool DesktopShell::startOpenProgram(const QString& argument)
{
    // The argument is an absolute path, so it can never be taken for an option.
    const bool started = QProcess::startDetached(openProgram(), QStringList{argument});
    if (!started)
        qCDebug(lcPlayer) << "could not start" << openProgram();
    return started;
}
