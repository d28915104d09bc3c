/*
 * Defines the lcAdapter category, whose default threshold passes only warnings and above.
 */
#include "AdapterLog.h"

Q_LOGGING_CATEGORY(lcAdapter, "wj.adapter", QtWarningMsg)
