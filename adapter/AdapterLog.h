#pragma once
// The adapter's own diagnostic lines: off unless asked for, for example with
// QT_LOGGING_RULES="wj.adapter.debug=true". Warnings and errors always show.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAdapter)
