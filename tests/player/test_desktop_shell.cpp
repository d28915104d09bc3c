// Revealing a file in the file browser and opening it with the desktop's
// program: through the file manager service of a private session bus, or
// through a stand-in open program that records the arguments it gets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <QApplication>
#include <QWidget>

#include <cerrno>
#include <functional>

#include <signal.h>

#include "DesktopShell.h"
#include "FakeOpener.h"
#include "Model_MsgHelper.h"
#include "PlayerTestEnv.h"
#include "TextPrinter.h"
#include "WJTiming.h"
#include "XmlLanguage.h"

namespace {

QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

// A file in a folder whose name means something to a command shell.
QString MakeFile(const QString& folderName, const QString& fileName)
{
    const QString folder = Home() + "/" + folderName;
    QDir().mkpath(folder);
    QFile file(folder + "/" + fileName);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    return file.fileName();
}

const char* const kAwkwardNames[] = {
    "a b  c", "it's", "say \"hi\"", "$(touch PWNED1)", "`touch PWNED2`", "x; touch PWNED3", "a&b|c>d",
    "-n", "back\\slash", "tab\there", "new\nline", "caf\xC3\xA9 \xE2\x82\xAC",
};

// While it lives, the desktop-shell layer looks for the file manager service
// on the bus at `address` instead of the session bus.
class UseBus {
public:
    explicit UseBus(const QString& address) { DesktopShell::setBusAddress(address); }
    ~UseBus() { DesktopShell::setBusAddress(QString()); }
    UseBus(const UseBus&) = delete;
    UseBus& operator=(const UseBus&) = delete;
};

bool AnythingPwned()
{
    for (const QString& dir : {Home(), QDir::currentPath()})
        if (!QDir(dir).entryList({"PWNED*"}).isEmpty())
            return true;
    return false;
}

TEST(DesktopShell, WithoutAFileManagerTheFolderIsOpenedAsOneArgument)
{
    const UseBus noBus("unix:path=/nonexistent/bus");
    FakeOpener opener;
    for (const char* name : kAwkwardNames) {
        const QString folderName = QString::fromUtf8(name);
        const QString file = MakeFile(folderName, folderName + ".png");
        ASSERT_TRUE(DesktopShell::revealInFileBrowser(file)) << name;
        EXPECT_EQ(opener.takeCall(), QStringList{Home() + "/" + folderName}) << name;
    }
    EXPECT_FALSE(AnythingPwned());
}

TEST(DesktopShell, OpeningAFileHandsTheWholeAbsolutePath)
{
    FakeOpener opener;
    for (const char* name : kAwkwardNames) {
        const QString fileName = QString::fromUtf8(name) + " 'x'.png";
        const QString file = MakeFile("open", fileName);
        ASSERT_TRUE(DesktopShell::openWithDefaultViewer(file)) << name;
        EXPECT_EQ(opener.takeCall(), QStringList{file}) << name;
    }
    // A relative name that looks like an option reaches the program as an
    // absolute path.
    const QString file = MakeFile("rel", "-v.png");
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(Home() + "/rel");
    EXPECT_TRUE(DesktopShell::openWithDefaultViewer("-v.png"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(opener.takeCall(), QStringList{file});
    EXPECT_FALSE(AnythingPwned());
}

TEST(DesktopShell, AMissingFileStartsNothing)
{
    FakeOpener opener;
    EXPECT_FALSE(DesktopShell::revealInFileBrowser(Home() + "/missing.png"));
    EXPECT_FALSE(DesktopShell::revealInFileBrowser(QString()));
    EXPECT_FALSE(DesktopShell::openWithDefaultViewer(Home() + "/missing.png"));
    EXPECT_FALSE(DesktopShell::openWithDefaultViewer(QString()));
    EXPECT_FALSE(DesktopShell::openProgram().isEmpty());
    DesktopShell::setOpenProgram(Home() + "/no-such-program");
    EXPECT_FALSE(DesktopShell::openWithDefaultViewer(MakeFile("x", "y.png")));
}

// The process whose id the file holds has ended and was reaped (no zombie
// is left of it).
bool Reaped(const QString& pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = static_cast<pid_t>(f.readAll().trimmed().toLong());
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Without a file manager on the bus, "show in folder" falls to the open
// program (xdg-open). One that cannot show the folder (it finds no method,
// as on a machine without a file manager; it asks which program to use and
// gets no answer; it is not there) tells the user that no program here shows
// folders, with the folder's path; one that is there and ends by a signal
// (it crashes, another program ends it) tells that it stopped. One that
// shows it says nothing. One that
// does not end within the time set (it hangs, or is slower) is ended then,
// and the user is told that it did not answer. Every one is reaped.
TEST(DesktopShell, WithoutAProgramThatShowsFoldersTheUserIsTold)
{
    const UseBus noBus("unix:path=/nonexistent/bus");
    Model_MsgHelper sink;
    struct Restore {
        const QString program = DesktopShell::openProgram();
        const unsigned limit = wj_timing().open_program_ms;
        ~Restore()
        {
            DesktopShell::setOpenProgram(program);
            wj_timing().open_program_ms = limit;
        }
    } restore;
    wjkit::TempDir scripts;
    const QString pidFile = QString::fromStdString(scripts.file("pid"));
    const QString folder = Home() + "/shown folder";
    const QString file = MakeFile("shown folder", "clip.png");
    const QString none = LoadStringFromID(kTextNoFolderProgram, folder);
    const QString silent = LoadStringFromID(kTextFolderProgramSilent, folder);
    const QString stopped = LoadStringFromID(kTextFolderProgramStopped, folder);
    for (const QString& text : {none, silent, stopped})
        ASSERT_TRUE(text.contains(folder));
    ASSERT_EQ((QSet<QString>{none, silent, stopped}).size(), 3);
    struct Case {
        const char* what;
        QByteArray body;  // of the open program's script; empty: no program there
        unsigned limitMs;
        QString told;  // the one notice; empty: none
    };
    const unsigned full = wj_timing().open_program_ms;
    // Far longer than the short limit, far shorter than a test's wait (it
    // would end well by itself then).
    const QByteArray slow = "exec sleep " + QByteArray::number(wjkit::kEventLimitMs / 4000) + "\n";
    const Case cases[] = {
        {"finds no method", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", full, none},
        {"asks which program to use", "printf 'Choose: ' >&2\nread answer || exit 4\nexit 0\n", full, none},
        {"is not there", "", full, none},
        {"crashes", "kill -SEGV $$\n", full, stopped},
        {"aborts", "kill -ABRT $$\n", full, stopped},
        {"is ended by another program", "kill -KILL $$\n", full, stopped},
        {"is ended by a terminating signal", "kill -TERM $$\n", full, stopped},
        {"shows the folder", "exit 0\n", full, QString()},
        {"does not end", "exec sleep 100000\n", 500, silent},
        {"is slower than the time set", slow, 500, silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(pidFile);
        const QString script = QString::fromStdString(scripts.file("opener.sh"));
        QFile::remove(script);
        if (!c.body.isEmpty()) {
            QFile f(script);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\n" + c.body);
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        DesktopShell::setOpenProgram(script);
        wj_timing().open_program_ms = c.limitMs;
        EXPECT_EQ(DesktopShell::revealInFileBrowser(file), !c.body.isEmpty());
        if (!c.body.isEmpty())
            EXPECT_TRUE(WaitUntil([&] { return Reaped(pidFile); }, wjkit::kEventLimitMs)) << "still running";
        if (!c.told.isEmpty())
            EXPECT_TRUE(WaitUntil([&] { return !wjplayertest::NoticeTexts().isEmpty(); }, wjkit::kEventLimitMs));
        EXPECT_EQ(wjplayertest::NoticeTexts(), c.told.isEmpty() ? QStringList() : QStringList{c.told})
            << wjplayertest::NoticeTexts().join(" | ").toStdString();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PopupWidget")
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A session bus of the test's own, with nothing on it.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString dir = QString::fromStdString(m_temp.path());
        QFile config(dir + "/bus.conf");
        if (config.open(QIODevice::WriteOnly)) {
            config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:path=" +
                         dir.toUtf8() +
                         "/bus</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
            config.close();
        }
        m_daemon.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    const QString& address() const { return m_address; }

private:
    wjkit::TempDir m_temp;
    QProcess m_daemon;
    QString m_address;
};

// The file manager side of the service: remembers what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shownItems;
    QString startupId;
    int calls = 0;

public slots:
    void ShowItems(const QStringList& uris, const QString& id)
    {
        shownItems = uris;
        startupId = id;
        ++calls;
    }
};

bool ShellRepliesHandled()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>().isEmpty();
}

TEST(DesktopShell, TheFileManagerServiceShowsTheFile)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    const UseBus useBus(bus.address());
    FakeOpener opener;
    FakeFileManager manager;
    {
        QDBusConnection side = QDBusConnection::connectToBus(bus.address(), "file-manager");
        ASSERT_TRUE(side.isConnected());
        ASSERT_TRUE(side.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(side.registerService("org.freedesktop.FileManager1"));
    }
    const QString file = MakeFile("bus $(touch PWNED4) 'q' \"d\"", "a #1 ?x=%20.png");
    ASSERT_TRUE(DesktopShell::revealInFileBrowser(file));
    ASSERT_TRUE(WaitUntil([&manager] { return manager.calls > 0; }));
    ASSERT_EQ(manager.shownItems.size(), 1);
    const QUrl uri(manager.shownItems[0], QUrl::StrictMode);
    EXPECT_TRUE(uri.isValid());
    EXPECT_EQ(uri.scheme(), "file");
    EXPECT_EQ(uri.toLocalFile(), file);
    EXPECT_EQ(manager.startupId, QString());
    // The service answered: the open program is not used.
    EXPECT_TRUE(WaitUntil(ShellRepliesHandled));
    EXPECT_TRUE(opener.calls().isEmpty());
    QDBusConnection::disconnectFromBus("file-manager");
    EXPECT_FALSE(AnythingPwned());
}

TEST(DesktopShell, ABusWithoutAFileManagerFallsBackToTheFolder)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    const UseBus useBus(bus.address());
    FakeOpener opener;
    const QString file = MakeFile("no manager's folder", "a.png");
    ASSERT_TRUE(DesktopShell::revealInFileBrowser(file));
    EXPECT_EQ(opener.takeCall(), QStringList{Home() + "/no manager's folder"});
    EXPECT_TRUE(WaitUntil(ShellRepliesHandled));
}

}  // namespace

#include "test_desktop_shell.moc"
