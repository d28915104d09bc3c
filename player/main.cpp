// The player's entry point: one running instance per user, the style sheet,
// the settings beside the executable, the customer edition and language, the
// main window; at the end the libraries and the language table are released.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>
#include <QTranslator>
#include <cstdlib>

#include "GlobalArg.h"
#include "QWJAdapter.h"
#include "QtSingleApplication.h"
#include "StartupLanguage.h"
#include "StayOnTop.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"
#include "window_main.h"

namespace {

// The video surfaces are X11 windows: the player runs on the xcb platform,
// also in a Wayland session (an explicit other choice, such as a test's
// "offscreen", is kept).
void ChooseXcb()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform.startsWith("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

// The settings pair beside the executable: the lower-case ".ini" file and
// the lower-case "Ex.ini" settings file; a missing one is copied from the
// other. The program name's own case names the same two files (on a
// case-sensitive file system too).
QString PrepareSettingsPair(const QString& folder, const QString& program)
{
    const QString lower = program.toLower();
    const QString ini = folder + "/" + lower + ".ini";
    const QString exIni = folder + "/" + lower + "Ex.ini";
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const bool hasIni = QFile::exists(ini), hasEx = QFile::exists(exIni);
    if (hasIni && !hasEx)
        QFile::copy(ini, exIni);
    else if (!hasIni && hasEx)
        QFile::copy(exIni, ini);
    return exIni;
}

}  // namespace

int main(int argc, char** argv)
{
    ChooseXcb();
    // Sixteen native video surfaces must not turn their siblings native.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QtSingleApplication* app = new QtSingleApplication(argc, argv, true);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // Paths on the command line are files the desktop asks us to open.
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    if (app->isRunning()) {
        for (const QString& path : paths)
            app->sendMessage(path);
        delete app;
        return 0;
    }

    QFile style(":/qss/gray1/Tellomar_gray1.qss");
    if (style.open(QIODevice::ReadOnly)) {
        app->setStyleSheet(QString::fromUtf8(style.readAll()));
        style.close();
    }
    QWJAdapterInit();

    const QFileInfo executable(QCoreApplication::applicationFilePath());
    const QString folder = executable.absolutePath();
    GlobalArg::programName()->append(executable.completeBaseName());

    const QString settingsPath = PrepareSettingsPair(folder, *GlobalArg::programName());
    QSettings* settings = new QSettings(settingsPath, QSettings::IniFormat);
    GlobalArg::settingConfigPath()->append(settingsPath);
    GlobalArg::companyName()->append(settings->value("function-customize/company_name", "tellomar").toString());
    WJAppSettings* store = WJAppSettings::instance();
    const QString version = settings->value("function-customize/version", "1.0.0").toString();
    const bool alarmSound = settings->value("function-customize/AlarmSound", false).toBool();
    store->InitCampany(*GlobalArg::companyName(), version, alarmSound);
    WJAppSettings::sync();

    const StartupLanguage language = StartupLanguage::ForValue(store->LanguageCurrent.value(), *store);
    QTranslator* translator = new QTranslator();
    if (!language.qtTranslation.isEmpty())
        translator->load(folder + language.qtTranslation);
    app->installTranslator(translator);
    // Without a string file the folder itself is "read", leaving the table empty.
    InitXmlLanguage(QDir(folder).absolutePath() + language.xmlPath);

    window_main* window = new window_main();
    switch (store->WindowFlag.value()) {
    case 0:
    case 1:
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        break;
    case 2:
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        SetStaysOnTop(window, true);
        break;
    default:
        break;  // the flags the window gave itself
    }
    window->InitFiles();
    window->show();
    QObject::connect(app, SIGNAL(messageReceived(const QString&)), window, SLOT(handleMessage(const QString&)));
    app->postMessages(paths);  // our own paths, as a later start's would come

    const int result = app->exec();

    QWJAdapterRelease();
    UnInitXmlLanguage();
    qDebug() << "window close~~~~~~~~result = " << result;
    delete window;
    delete translator;
    delete settings;
    delete app;
    return 0;
}
