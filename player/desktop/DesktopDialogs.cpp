#include "DesktopDialogs.h"

#include <QDebug>
#include <QWidget>

#include "OpenPanel.h"
#include "PlayerLog.h"

namespace {

const char* const kCancelled = "err";

}  // namespace

QStringList NSOpenFiles()
{
    const QStringList chosen = OpenPanel(OpenPanel::Files).run();
    if (chosen.isEmpty())
        return QStringList{kCancelled};
    return chosen;
}

QString NSOpenDirectory()
{
    const QStringList chosen = OpenPanel(OpenPanel::Folder).run();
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
