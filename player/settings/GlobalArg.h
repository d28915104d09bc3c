#ifndef GLOBALARG_H
#define GLOBALARG_H
#include <QString>

// Three program-wide strings that start-up fills: the company name of the
// settings, the executable's complete base name and the settings file's
// full path. Each is created empty on first use and lives until exit.
class GlobalArg {
public:
    static QString* companyName();
    static QString* programName();
    static QString* settingConfigPath();
};

#endif
