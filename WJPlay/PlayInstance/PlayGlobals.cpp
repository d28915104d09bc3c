/*
 * Defines the library-wide application type, which starts at 0.
 */
#include "PlayGlobals.h"

int g_AppType = 0;
