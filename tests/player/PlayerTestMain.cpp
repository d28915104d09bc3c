// The main of every player test: a QApplication on the offscreen platform
// (or on the virtual display for the window tests) with a home folder and a
// settings file of its own, and a test failure for every connection that
// names a signal or slot that does not exist.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "GlobalArg.h"
#include "PlayerTestEnv.h"
#include "TestUtil.h"
#include "XmlLanguage.h"

namespace {

QtMessageHandler g_previous = nullptr;

void FailOnBadConnections(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains("No such signal") || message.contains("No such slot") ||
        message.contains("QObject::connect"))
        ADD_FAILURE() << "Qt: " << message.toStdString();
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, message);
}

}  // namespace

namespace wjplayertest {

wjkit::TempDir& Home()
{
    static wjkit::TempDir home;
    return home;
}

QString SettingsPath() { return QDir(QString::fromStdString(Home().path())).filePath("wjplayertestEx.ini"); }

void UseNumberedLanguage()
{
    const QString path = QDir(QString::fromStdString(Home().path())).filePath("numbered.xml");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language>\n";
        for (int id = 0; id < 100; ++id)
            xml += "  <string>#" + QByteArray::number(id) + "</string>\n";
        xml += "</language>\n";
        file.write(xml);
    }
    file.close();
    InitXmlLanguage(path);
}

QString SaveScreenshot(QWidget* widget, const QString& name)
{
    QDir dir(WJ_SCREENSHOT_DIR);
    if (!dir.mkpath("."))
        return QString();
    const QString path = dir.filePath(name + ".png");
    return widget->grab().save(path) ? path : QString();
}

}  // namespace wjplayertest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
#ifdef WJ_PLAYER_TEST_ON_DISPLAY
    if (!wjkit::UseTestDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
        setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    // The user's home and the settings beside the "executable" are temporary.
    setenv("HOME", wjplayertest::Home().path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", wjplayertest::Home().path().c_str(), 1);
    *GlobalArg::programName() = "WJPlayerTest";
    *GlobalArg::settingConfigPath() = wjplayertest::SettingsPath();
    // As the player: sixteen native surfaces must not turn their siblings native.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QApplication app(argc, argv);
    g_previous = qInstallMessageHandler(FailOnBadConnections);
    return RUN_ALL_TESTS();
}
