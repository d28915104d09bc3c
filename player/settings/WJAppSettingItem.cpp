/*
 * Builds the shared INI settings object once, even when first calls race; the path is read only
 * then, so it must be set before any first call.
 */
#include "WJAppSettingItem.h"

#include <memory>
#include <mutex>

#include "GlobalArg.h"

QSettings* WJAppSettingItemBase::settings()
{
    static std::unique_ptr<QSettings> shared;
    static std::once_flag once;
    std::call_once(once, [] { shared.reset(new QSettings(*GlobalArg::settingConfigPath(), QSettings::IniFormat)); });
    return shared.get();
}
