/*
 * Builds the one settings object lazily and, on construction, makes the program's home folder with
 * picture and video subfolders, then binds each typed item to its key and default. InitCampany
 * sets at most one edition flag from the company name and keeps the start-up values;
 * acceptedExtensions chooses a file list by those flags, and isAcceptedFile tests paths against
 * it. GlobalArg::programName must be filled before the first instance() call, since basePath and
 * the folders depend on it.
 */
#include "WJAppSettings.h"

#include <QDebug>
#include <QDir>
#include <memory>
#include <mutex>

#include "GlobalArg.h"
#include "PlayerLog.h"

WJAppSettings* WJAppSettings::instance()
{
    static std::unique_ptr<WJAppSettings> store;
    static std::once_flag once;
    // call_once makes racing first calls construct exactly one instance.
    std::call_once(once, [] { store.reset(new WJAppSettings()); });
    return store.get();
}

QString WJAppSettings::basePath() { return QDir(QDir::homePath()).filePath(*GlobalArg::programName()); }

WJAppSettings::WJAppSettings()
{
    const QString base = basePath();
    qCDebug(lcPlayer) << "basePath = " << base;
    QDir home(QDir::homePath());
    // Made by name directly under home, one level deep.
    if (!QDir(base).exists())
        home.mkdir(*GlobalArg::programName());
    QDir dir(base);
    const QString picture = dir.absoluteFilePath("picture");
    const QString video = dir.absoluteFilePath("video");
    if (!QDir(picture).exists())
        dir.mkdir("picture");
    if (!QDir(video).exists())
        dir.mkdir("video");

    LanguageMask = WJAppSettingItem<quint32>("function-customize/LanguageMask", 0);
    LanguageCurrent = WJAppSettingItem<quint32>("function-customize/LanguageCurrent", 0);
    WindowFlag = WJAppSettingItem<qint32>("function-customize/WindowFlag", 0);
    PlayMode = WJAppSettingItem<qint32>("function-customize/PlayMode", 0);
    SaveFileFlag = WJAppSettingItem<qint32>("function-customize/SaveFileFlag", 0);
    CaptureFormat = WJAppSettingItem<qint32>("function-customize/CaptureFormat", 0);
    CaptureMode = WJAppSettingItem<qint32>("function-customize/CaptureMode", 0);
    CaptureInterval = WJAppSettingItem<qint32>("function-customize/CaptureInterval", 0);
    CaptureNumber = WJAppSettingItem<qint32>("function-customize/CaptureNumber", 0);
    // The defaults are the absolute subfolders made above, for example
    // <home>/<programName>/picture.
    PicturePath = WJAppSettingItem<QString>("file/picture", picture);
    VideoPath = WJAppSettingItem<QString>("file/video", video);
}

QString WJAppSettings::fileName() { return WJAppSettingItemBase::settings()->fileName(); }

void WJAppSettings::sync() { WJAppSettingItemBase::settings()->sync(); }

void WJAppSettings::InitCampany(const QString& company, const QString& version, bool alarmSound)
{
    struct Row {
        const char* name;
        bool WJAppSettings::*flag;
    };
    // Names compare case-sensitively: "pelmore" matches no row, so every flag stays false while
    // the company text is still kept.
    static const Row rows[] = {
        {"Pelmore", &WJAppSettings::m_bPelmore},     {"QZ", &WJAppSettings::m_bQZ},
        {"MOSSGAP", &WJAppSettings::m_bMOSSGAP},     {"YAK", &WJAppSettings::m_bYAK},
        {"TIVAN", &WJAppSettings::m_bTIVAN},         {"GORMIC", &WJAppSettings::m_bGORMIC},
        {"FENWIC", &WJAppSettings::m_bFENWIC},       {"HALDRUMIN", &WJAppSettings::m_bHALDRUMIN},
        {"CRANTOVEL", &WJAppSettings::m_bCRANTOVEL}, {"Mivot", &WJAppSettings::m_bMivot},
        {"PLONKATER", &WJAppSettings::m_bPLONKATER}, {"VELT", &WJAppSettings::m_bVELT},
        {"OLPIN", &WJAppSettings::m_bOLPIN},         {"BREXIL", &WJAppSettings::m_bBREXIL},
    };
    for (const Row& row : rows) {
        if (company == QLatin1String(row.name)) {
            // The member pointer picks which flag of this object to set; break stops at the first
            // match.
            this->*row.flag = true;
            break;
        }
    }
    m_strCompany = company;
    m_strVersion = version;
    m_bAlarmSound = alarmSound;
    qCDebug(lcPlayer) << "int " << (alarmSound ? "true" : "false") << version << company;
}

QStringList WJAppSettings::acceptedExtensions() const
{
    // Flags are tested in this order, so the first set one wins; every other edition gets the last
    // list.
    if (m_bYAK)
        return {".Qyak", ".264", ".avi", ".mp4"};
    if (m_bTIVAN)
        return {".tf", ".264", ".avi", ".mp4", ".wf"};
    if (m_bPLONKATER)
        return {".PKF", ".264", ".avi", ".mp4", ".wf"};
    return {".wf", ".264", ".avi", ".mp4"};
}

bool WJAppSettings::isAcceptedFile(const QString& path) const
{
    for (const QString& ext : acceptedExtensions())
        if (path.contains(ext, Qt::CaseSensitive))
            return true;
    return false;
}
