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
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <functional>

#include "DesktopShell.h"
#include "FakeOpener.h"
#include "PlayerTestEnv.h"
#include "TextPrinter.h"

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
