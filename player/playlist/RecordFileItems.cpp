#include "RecordFileItems.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include "DesktopShell.h"
#include "Model_MsgHelper.h"
#include "WJAppSettings.h"
#include "Widget_Record_Item_TitleBar.h"
#include "XmlLanguage.h"
#include "PlayerLog.h"

RecordFileItems::RecordFileItems(QWidget* parent)
    : QWidget(parent),
      m_pActPlay(nullptr),
      m_pLayout(nullptr),
      m_curIndex(-1),
      m_bPressOnItem(false),
      m_pMenu(nullptr),
      m_pActDeleteSelect(nullptr),
      m_pActDeleteAll(nullptr),
      m_pActOpenDir(nullptr)
{
    // The style sheet's background of the list needs this on a plain QWidget subclass.
    setAttribute(Qt::WA_StyledBackground, true);
    Init();
}

RecordFileItems::~RecordFileItems() = default;

void RecordFileItems::Init()
{
    if (m_pLayout)
        return;
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setSpacing(0);
    m_pLayout->setContentsMargins(1, 1, 1, 1);
    m_pLayout->addStretch(1);

    m_pActPlay = new QAction(this);
    m_pActDeleteSelect = new QAction(this);
    m_pActDeleteAll = new QAction(this);
    m_pActOpenDir = new QAction(this);
    updateLanguage();
    connect(m_pActDeleteSelect, SIGNAL(triggered()), this, SLOT(DeleteSelectItem()));
    connect(m_pActDeleteAll, SIGNAL(triggered()), this, SLOT(DeleteAll()));
    connect(m_pActOpenDir, SIGNAL(triggered()), this, SLOT(OpenFileDirector()));
    setAcceptDrops(true);
}

void RecordFileItems::addItem(QString path)
{
    const int index = m_itemList.size();
    auto* row = new Widget_Record_Item_TitleBar(path, this, index);
    m_pLayout->insertWidget(index, row);  // before the stretch
    m_itemList.append(row);
    // A search under way hides a new row that does not match it.
    if (!Matches(row, m_searchText))
        row->hide();
    row->CreatePixmap();
}

void RecordFileItems::addItems(QStringList paths)
{
    for (const QString& path : paths)
        addItem(path);
}

void RecordFileItems::deleteItem(int index)
{
    if (!isRow(index))
        return;
    QPointer<Widget_Record_Item_TitleBar> row = m_itemList.at(index);
    emit DeleteFileRequest(index);
    if (!row || !m_itemList.removeOne(row))
        return;  // a receiver removed it already
    m_pLayout->removeWidget(row);
    row->hide();
    // The row may be the one whose delete button is being clicked: it goes
    // once that click has been handled.
    row->deleteLater();
    if (m_curIndex >= index)
        --m_curIndex;
}

void RecordFileItems::DeleteBtnClicked(int index)
{
    if (!isRow(index))
        return;
    for (Widget_Record_Item_TitleBar* row : m_itemList)
        if (row->m_index > index)
            --row->m_index;
    deleteItem(index);
}

void RecordFileItems::DeleteAll()
{
    const int count = m_itemList.size();
    for (int i = 0; i < count; ++i)
        deleteItem(0);
}

void RecordFileItems::DeleteSelectItem()
{
    if (isRow(m_curIndex))
        DeleteBtnClicked(m_curIndex);
}

void RecordFileItems::OpenFileDirector()
{
    if (!isRow(m_curIndex))
        return;
    // The path goes to the file browser as one argument, never through a
    // command shell. Backslashes are kept: they are part of a Linux file name.
    const QString path = m_itemList.at(m_curIndex)->m_filePath;
    qCDebug(lcPlayer) << "reveal" << path;
    DesktopShell::revealInFileBrowser(path);
}

bool RecordFileItems::Matches(const Widget_Record_Item_TitleBar* row, const QString& text)
{
    return text.isEmpty() || row->m_fileName.contains(text, Qt::CaseInsensitive);
}

void RecordFileItems::SearchFileByName(QString text)
{
    m_searchText = text;
    for (Widget_Record_Item_TitleBar* row : m_itemList)
        row->setVisible(Matches(row, text));
}

void RecordFileItems::SingleClickedItem(int index)
{
    // Every other highlighted row loses its highlight, also when the main
    // window has made another row current in between.
    for (int i = 0; i < m_itemList.size(); ++i)
        if (i != index && m_itemList.at(i)->property("selected").toBool())
            m_itemList.at(i)->setSelectedColor(0);
    m_curIndex = index;
}

void RecordFileItems::SelectRow(int index)
{
    if (!isRow(index))
        return;
    if (!m_itemList.at(index)->property("selected").toBool())
        m_itemList.at(index)->setSelectedColor(-1);
    SingleClickedItem(index);
}

void RecordFileItems::refreshFileItemData()
{
    for (Widget_Record_Item_TitleBar* row : m_itemList)
        row->refreshItemData();
}

void RecordFileItems::updateLanguage()
{
    m_pActPlay->setText(LoadStringFromID(64));
    m_pActDeleteSelect->setText(LoadStringFromID(70));
    m_pActDeleteAll->setText(LoadStringFromID(71));
    m_pActOpenDir->setText(LoadStringFromID(72));
    for (Widget_Record_Item_TitleBar* row : m_itemList)
        row->setUiText();
}

void RecordFileItems::DoubleClickedItem(int index) { emit PlayRecordRequest(index); }

void RecordFileItems::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void RecordFileItems::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data)
        return;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return;  // a row dropped back onto the list carries text only
    // The files are only read: a source must never take the drop for a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        qCDebug(lcPlayer) << "fileName =" << path;
        if (path.isEmpty())
            return;
        if (!WJAppSettings::instance()->isAcceptedFile(path)) {
            Msg() << LoadStringFromID(kTextKindNotOpened, path.mid(path.lastIndexOf('/') + 1));
            return;
        }
        // Listed already: the same path. A file of the same name from another
        // folder is another file.
        bool listed = false;
        for (const Widget_Record_Item_TitleBar* row : m_itemList)
            listed = listed || row->m_filePath == path;
        if (listed)
            continue;
        addItem(path);
        emit dropFileToList(path);
    }
}

void RecordFileItems::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Hidden rows (search) keep their old geometry: they do not count.
        m_bPressOnItem = false;
        for (const Widget_Record_Item_TitleBar* row : m_itemList)
            m_bPressOnItem = m_bPressOnItem || (!row->isHidden() && row->geometry().contains(event->pos()));
    }
    event->ignore();
}

void RecordFileItems::contextMenuEvent(QContextMenuEvent* event)
{
    m_pActPlay->setEnabled(m_bPressOnItem);
    m_pActDeleteSelect->setEnabled(m_bPressOnItem);
    m_pActOpenDir->setEnabled(m_bPressOnItem);
    m_pActDeleteAll->setEnabled(true);

    // One menu per request, gone again when it closes (the actions stay).
    QPointer<QMenu> menu = new QMenu(this);
    m_pMenu = menu;
    menu->addAction(m_pActPlay);
    menu->addAction(m_pActDeleteSelect);
    menu->addAction(m_pActDeleteAll);
    menu->addAction(m_pActOpenDir);
    menu->exec(mapToGlobal(event->pos()));
    delete menu;
    m_pMenu = nullptr;
}
