#include "DesktopShell.h"
#include "Model_MsgHelper.h"
#include "PlayerLog.h"
#include "WJTiming.h"
#include "XmlLanguage.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

const char kFileManagerService[] = "org.freedesktop.FileManager1";
const char kFileManagerPath[] = "/org/freedesktop/FileManager1";
const char kFileManagerInterface[] = "org.freedesktop.FileManager1";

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

// How a run of the open program ended without doing its work.
enum class OpenFailure {
    kCannotOpen,  // it could not start, or ended with a failure of its own
    kStopped,     // it was there and ended by a signal (it crashed, or was killed)
    kNoAnswer,    // it was still running after the time set, and was ended
};

// Runs the open program on `argument` as a child of the player's own: its
// input is empty (a program that asks which program to use would wait
// forever) and its output goes nowhere. One that runs longer than the time
// set (open_program_ms) is ended; what it started itself goes on. Either
// way the child is reaped. `failed` runs, on the UI loop, when the program
// could not start or ended with a failure (xdg-open's "no method available":
// nothing here opens the argument), when it ended by a signal the player did
// not send (it crashed, or another program ended it), or when it had to be
// ended. False when it could not be started.
bool RunOpenProgram(const QString& argument, const std::function<void(OpenFailure)>& failed)
{
    QProcess* process = new QProcess(QCoreApplication::instance());
    process->setProgram(DesktopShell::openProgram());
    process->setArguments(QStringList{argument});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QTimer* limit = new QTimer(process);
    limit->setSingleShot(true);
    // Set once the limit ended it: its end by that signal is told already.
    const char* const kEndedHere = "wjEndedHere";
    QObject::connect(limit, &QTimer::timeout, process, [process, failed, kEndedHere] {
        qCDebug(lcPlayer) << process->program() << "still runs: ended";
        // Its end (a crash exit) is reaped as every other; the user learns
        // that it did not answer.
        process->setProperty(kEndedHere, true);
        process->kill();
        if (failed)
            failed(OpenFailure::kNoAnswer);
    });
    // The program's end ends it too, quietly (a QProcess destroyed running
    // says so on the terminal).
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process, [process, kEndedHere] {
        if (process->state() == QProcess::NotRunning)
            return;
        process->setProperty(kEndedHere, true);
        process->kill();
        process->waitForFinished(static_cast<int>(wj_timing().open_program_ms.load()));
    });
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, limit, failed, kEndedHere](int code, QProcess::ExitStatus status) {
                         limit->stop();
                         const bool crashed =
                             status == QProcess::CrashExit && !process->property(kEndedHere).toBool();
                         if ((status == QProcess::NormalExit && code != 0) || crashed) {
                             qCDebug(lcPlayer) << process->program() << "failed:" << code << status;
                             if (failed)
                                 failed(crashed ? OpenFailure::kStopped : OpenFailure::kCannotOpen);
                         }
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(static_cast<int>(wj_timing().open_program_ms.load()))) {
        qCDebug(lcPlayer) << "could not start" << process->program();
        process->deleteLater();
        if (failed)
            failed(OpenFailure::kCannotOpen);
        return false;
    }
    limit->start(static_cast<int>(wj_timing().open_program_ms.load()));
    return true;
}

// The user learns what kept the folder from being shown (nothing here shows
// it; the program that shows it stopped, or did not answer), and which folder.
void TellFolderNotShown(const QString& folder, OpenFailure why)
{
    int text = kTextNoFolderProgram;
    if (why == OpenFailure::kStopped)
        text = kTextFolderProgramStopped;
    else if (why == OpenFailure::kNoAnswer)
        text = kTextFolderProgramSilent;
    Msg() << LoadStringFromID(text, folder);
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

    const auto showFolder = [folder] {
        return RunOpenProgram(folder, [folder](OpenFailure why) { TellFolderNotShown(folder, why); });
    };
    QDBusConnection bus = FileManagerBus();
    if (!bus.isConnected())
        return showFolder();

    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kFileManagerService), QLatin1String(kFileManagerPath),
                                       QLatin1String(kFileManagerInterface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    QDBusPendingCallWatcher* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(wj_timing().file_manager_call_ms.load())),
                                    QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [showFolder](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            qCDebug(lcPlayer) << "file manager service:" << finished->error().name() << "- opening the folder instead";
            showFolder();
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
    return RunOpenProgram(argument, nullptr);
}
