#include "PlayerStartup.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTranslator>

#include "FFmpegLog.h"
#include "GlobalArg.h"
#include "PlayerDisplay.h"
#include "QWJAdapter.h"
#include "QtSingleApplication.h"
#include "StartupLanguage.h"
#include "StayOnTop.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"
#include "PlayerLog.h"
#include "QuitOnSignal.h"
#include "window_main.h"

QString PlayerStartup::PrepareSettingsPair(const QString& folder, const QString& program)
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

window_main* PlayerStartup::Start(QApplication* app, const QString& executable)
{
    // The libraries the player hosts find their X display by DISPLAY (the
    // play engine draws into the video windows' X windows): it names the
    // display the player runs on, also when it was started with "-display".
    const QByteArray display = PlayerDisplayName();
    if (!display.isEmpty() && qgetenv("DISPLAY") != display)
        qputenv("DISPLAY", display);
    QFile style(":/qss/gray1/Tellomar_gray1.qss");
    if (style.open(QIODevice::ReadOnly)) {
        app->setStyleSheet(QString::fromUtf8(style.readAll()));
        style.close();
    }
    QWJAdapterInit();
    // FFmpeg says what went wrong, once per file, not the streams of every
    // file it opens, unless the player's own lines are asked for.
    FFmpegLog::Install(lcPlayer().isDebugEnabled());

    const QFileInfo program(executable);
    const QString folder = program.absolutePath();
    GlobalArg::programName()->append(program.completeBaseName());

    const QString settingsPath = PrepareSettingsPair(folder, *GlobalArg::programName());
    m_pSettings = new QSettings(settingsPath, QSettings::IniFormat);
    GlobalArg::settingConfigPath()->append(settingsPath);
    GlobalArg::companyName()->append(
        m_pSettings->value("function-customize/company_name", "tellomar").toString());
    WJAppSettings* store = WJAppSettings::instance();
    const QString version = m_pSettings->value("function-customize/version", "1.0.0").toString();
    const bool alarmSound = m_pSettings->value("function-customize/AlarmSound", false).toBool();
    store->InitCampany(*GlobalArg::companyName(), version, alarmSound);
    WJAppSettings::sync();

    const StartupLanguage language = StartupLanguage::ForValue(store->LanguageCurrent.value(), *store);
    m_pTranslator = new QTranslator();
    if (!language.qtTranslation.isEmpty())
        m_pTranslator->load(folder + language.qtTranslation);
    app->installTranslator(m_pTranslator);
    // Without a string file the folder itself is "read": the table stays empty.
    InitXmlLanguage(QDir(folder).absolutePath() + language.xmlPath);

    m_pWindow = new window_main();
    switch (store->WindowFlag.value()) {
    case 0:
    case 1:
        m_pWindow->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        break;
    case 2:
        m_pWindow->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        SetStaysOnTop(m_pWindow, true);
        break;
    default:
        break;  // the flags the window gave itself
    }
    m_pWindow->InitFiles();
    m_pWindow->show();
    // Ended by a signal, the player ends as when its window is closed: no
    // recording is left without its end.
    m_pQuitOnSignal = new QuitOnSignal();
    if (qobject_cast<QtSingleApplication*>(app))  // desktop open requests
        QObject::connect(app, SIGNAL(messageReceived(const QString&)), m_pWindow,
                         SLOT(handleMessage(const QString&)));
    return m_pWindow;
}

void PlayerStartup::Shutdown(int result)
{
    delete m_pQuitOnSignal;
    m_pQuitOnSignal = nullptr;
    QWJAdapterRelease();
    UnInitXmlLanguage();
    qCDebug(lcPlayer) << "window close~~~~~~~~result = " << result;
    delete m_pWindow;
    m_pWindow = nullptr;
    delete m_pTranslator;
    m_pTranslator = nullptr;
    delete m_pSettings;
    m_pSettings = nullptr;
}
