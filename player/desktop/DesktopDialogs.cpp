/*
 * Wraps OpenPanel for callers that expect a sentinel on cancel. It also minimises a widget's
 * top-level window, and makes a parentless dialog transient for another widget's top-level native
 * window without reparenting it.
 */
#include "DesktopDialogs.h"

#include <QDebug>
#include <QWidget>
#include <QWindow>

#include "OpenPanel.h"
#include "PlayerLog.h"

namespace {

// Returned in place of paths when the panel yields nothing: as a one-element list for files, as
// the bare string for a folder.
const char* const kCancelled = "err";

}  // namespace

QStringList NSOpenFiles(QWidget* parent)
{
    const QStringList chosen = OpenPanel(OpenPanel::Files, parent).run();
    if (chosen.isEmpty())
        return QStringList{kCancelled};
    return chosen;
}

QString NSOpenDirectory(QWidget* parent)
{
    const QStringList chosen = OpenPanel(OpenPanel::Folder, parent).run();
    if (chosen.isEmpty())
        return kCancelled;
    const QString path = chosen.first();
    qCDebug(lcPlayer) << "strPath = " << path;
    return path;
}

void MiniMizedWindow(QWidget* widget)
{
    if (widget)
        widget->window()->showMinimized();
}

void KeepAboveOwner(QWidget* dialog, QWidget* owner)
{
    if (!dialog || !owner || !dialog->isWindow())
        return;
    QWidget* top = owner->window();
    // An owner inside the dialog itself would make the dialog transient for itself.
    if (top == dialog)
        return;
    // Transient for the owner's window (WM_TRANSIENT_FOR), without making
    // the owner the dialog's parent: the dialog keeps its own lifetime.
    dialog->winId();
    // winId() creates native windows that don't exist yet, so windowHandle() below has a QWindow
    // for both.
    top->winId();
    if (dialog->windowHandle() && top->windowHandle())
        dialog->windowHandle()->setTransientParent(top->windowHandle());
}
