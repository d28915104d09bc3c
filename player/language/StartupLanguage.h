#ifndef STARTUPLANGUAGE_H
#define STARTUPLANGUAGE_H
#include <QString>

class WJAppSettings;

// The files of the stored language value at start-up: the XML string file
// (relative to the executable's folder, empty for none) and Qt's own
// translation file (in the executable's folder, empty for none).
struct StartupLanguage {
    QString xmlPath;
    QString qtTranslation;

    static StartupLanguage ForValue(unsigned value, const WJAppSettings& settings);
};

#endif
