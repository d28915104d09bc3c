/*
 * Each accessor returns a pointer to its own function-local string, so callers write through it.
 */
#include "GlobalArg.h"

QString* GlobalArg::companyName()
{
    static QString text;
    return &text;
}

QString* GlobalArg::programName()
{
    static QString text;
    return &text;
}

QString* GlobalArg::settingConfigPath()
{
    static QString text;
    return &text;
}
