#ifndef WJAPPSETTINGS_H
#define WJAPPSETTINGS_H
#include <QString>

#include "WJAppSettingItem.h"

// The player's settings: one typed item per key, the customer edition chosen
// by the company name, and the picture and video folders in the user's home.
class WJAppSettings {
public:
    static WJAppSettings* instance();

    static QString fileName();
    // Writes pending changes and reads the file again.
    static void sync();

    // Selects the edition whose name equals `company` exactly (at most one
    // flag is set) and keeps the three values.
    void InitCampany(const QString& company, const QString& version, bool alarmSound);

    // The base folder: the program's name in the user's home.
    static QString basePath();

    // Customer editions, in the order of their company names.
    bool m_bPelmore = false;
    bool m_bQZ = false;
    bool m_bMOSSGAP = false;
    bool m_bYAK = false;
    bool m_bTIVAN = false;
    bool m_bGORMIC = false;
    bool m_bFENWIC = false;
    bool m_bHALDRUMIN = false;
    bool m_bCRANTOVEL = false;
    bool m_bMivot = false;
    bool m_bPLONKATER = false;
    bool m_bVELT = false;
    bool m_bOLPIN = false;
    bool m_bBREXIL = false;

    QString m_strCompany;
    QString m_strVersion;
    bool m_bAlarmSound = false;

    WJAppSettingItem<quint32> LanguageMask;     // bit i: the language of text ID i + 2 is offered
    WJAppSettingItem<quint32> LanguageCurrent;  // 1, 2, 4, 8, 16, 32, 64; 0 none
    WJAppSettingItem<qint32> WindowFlag;        // 0 on top while playing, 1 never, 2 always
    WJAppSettingItem<qint32> PlayMode;          // 0 single, 1 list, 2 single loop, 3 list loop
    WJAppSettingItem<qint32> SaveFileFlag;      // nonzero: keep the play list
    WJAppSettingItem<qint32> CaptureFormat;
    WJAppSettingItem<qint32> CaptureMode;
    WJAppSettingItem<qint32> CaptureInterval;
    WJAppSettingItem<qint32> CaptureNumber;
    WJAppSettingItem<QString> PicturePath;  // root of the snapshots
    WJAppSettingItem<QString> VideoPath;    // root of the recordings

    // The accepted file texts of folder scans and drops (a path is accepted
    // when it contains one of them anywhere).
    QStringList acceptedExtensions() const;
    bool isAcceptedFile(const QString& path) const;

private:
    WJAppSettings();
};

#endif
