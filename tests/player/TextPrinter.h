#pragma once
// Texts in failure messages are shown as text, not as the bytes of a QString.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
