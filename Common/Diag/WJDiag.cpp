#include "WJDiag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool wj_diag_enabled()
{
    // Read once, on first use: the environment is not read again while
    // other threads may change it.
    static const bool enabled = [] {
        const char* value = std::getenv("WJ_DIAG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void wj_diag_printf(const char* format, ...)
{
    if (!wj_diag_enabled())
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
