/*
 * Splits the kept list's bytes at each newline, cuts each line at its first NUL and decodes it in
 * the local 8-bit encoding. It keeps each line whose decoded text is not empty, with its newline
 * removed.
 */
#include "KeptPlayList.h"

QStringList ParseKeptPlayList(const QByteArray& bytes)
{
    QStringList entries;
    int at = 0;
    while (at < bytes.size()) {
        const int newline = bytes.indexOf('\n', at);
        const int end = newline < 0 ? bytes.size() : newline + 1;
        QByteArray line = bytes.mid(at, end - at);
        at = end;
        const int zero = line.indexOf('\0');
        if (zero >= 0)
            line.truncate(zero);
        QString text = QString::fromLocal8Bit(line);
        if (!text.isEmpty()) {
            text.remove('\n');
            entries.append(text);
        }
    }
    return entries;
}
