#pragma once
// The kept play list: the paths of the last session's play list, one a line
// in the local 8-bit encoding, written at exit and read at the next start.
#include <QByteArray>
#include <QStringList>

// The entries of the list's bytes: every line, however long, up to its first
// NUL, without its line ends.
QStringList ParseKeptPlayList(const QByteArray& bytes);
