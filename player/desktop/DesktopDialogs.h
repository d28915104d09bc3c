#ifndef DESKTOPDIALOGS_H
#define DESKTOPDIALOGS_H
// The desktop's open panel for files and folders, minimising the frameless
// main window through the window system, and the player's own dialogs kept
// above the window they belong to.
#include <QString>
#include <QStringList>

class QWidget;

// The files the user chose (several of the edition's types, in the panel's
// order), or ["err"] when the panel was cancelled. The panel lies above the
// window of `parent`.
QStringList NSOpenFiles(QWidget* parent = nullptr);
// The folder the user chose, or "err" when the panel was cancelled.
QString NSOpenDirectory(QWidget* parent = nullptr);
// Minimises the top-level window that holds the widget (nothing for null).
void MiniMizedWindow(QWidget* widget);
// Makes the top-level `dialog` (a window without a parent widget) belong to
// the window of `owner` before it is shown: a window manager keeps it above
// that window, also where that window stays on top of the others.
void KeepAboveOwner(QWidget* dialog, QWidget* owner);

#endif
