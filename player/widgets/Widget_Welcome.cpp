/*
 * Lets the welcome page take dropped files. Every drag is accepted, and the drop takes the first
 * URL as a local path, or the plain text when there is no URL. The file is emitted if the settings
 * accept it; otherwise a message names it.
 */
#include "Widget_Welcome.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "Model_MsgHelper.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"

Widget_Welcome::Widget_Welcome(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void Widget_Welcome::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void Widget_Welcome::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data)
        return;
    QString file;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        file = data->text();  // a play-list row carries its full path as text
    else
        file = urls.first().toLocalFile();
    // A URL that is not a local file gives an empty path, and the drop is then ignored.
    if (file.isEmpty())
        return;
    if (WJAppSettings::instance()->isAcceptedFile(file))
        emit DropFileToWelcome(file);
    else
        Msg() << LoadStringFromID(kTextKindNotOpened, QFileInfo(file).fileName());
}
