/*
 * Keeps one process-wide timing settings object and restores every field to its default.
 */
#include "WJTiming.h"

WJTimingSettings& wj_timing()
{
    static WJTimingSettings settings;
    return settings;
}

void wj_timing_reset()
{
    WJTimingSettings& s = wj_timing();
// Each store takes the default from the same list that declared the field.
#define WJ_TIMING_RESET(name, def) s.name.store(def);
    WJ_TIMING_FIELDS(WJ_TIMING_RESET)
#undef WJ_TIMING_RESET
}
