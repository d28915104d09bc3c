/*
 * Maps one stored language value, a single bit from 1 to 64, to its XML string file and Qt's
 * translation file; some settings flags choose a variant XML file for a language.
 */
#include "StartupLanguage.h"

#include "WJAppSettings.h"

StartupLanguage StartupLanguage::ForValue(unsigned value, const WJAppSettings& s)
{
    // A value with no bit set or several bits set gives two empty paths. Values 4 and 64 give an
    // empty XML path when their flag is not set, but still name a Qt translation.
    switch (value) {
    case 1:
        return {s.m_bYAK ? "/Language/ENU_YAK.xml" : "/Language/ENU.xml", QString()};
    case 2:
        return {"/Language/CHS.xml", "/qt_zh_CN.qm"};
    case 4:
        return {s.m_bMOSSGAP ? "/Language/RUS_MOSSGAP.xml" : QString(), "/qt_ru.qm"};
    case 8:
        return {s.m_bFENWIC ? "/Language/GER_Fenwic.xml" : "/Language/GER.xml", "/qt_de.qm"};
    case 16:
        return {"/Language/CH-T.xml", QString()};
    case 32:
        return {"/Language/JAP.xml", QString()};
    case 64:
        return {s.m_bMivot ? "/Language/PTB_MIVOT.xml" : QString(), "/qt_pt.qm"};
    default:
        return {};
    }
}
