#ifndef DESKTOPDIALOGS_H
#define DESKTOPDIALOGS_H
// The desktop's open panel for files and folders, and minimising the
// frameless main window through the window system.
#include <QString>
#include <QStringList>

class QWidget;

// The files the user chose (several of the edition's types, in the panel's
// order), or ["err"] when the panel was cancelled.
QStringList NSOpenFiles();
// The folder the user chose, or "err" when the panel was cancelled.
QString NSOpenDirectory();
// Minimises the top-level window that holds the widget (nothing for null).
void MiniMizedWindow(QWidget* widget);

#endif
