/*
 * Builds one play-list row from a file path. The constructor reads the size from the file system,
 * then calls getVideoInfo, which opens the file through the adapter only long enough to read its
 * time range. The owning list renumbers m_index and calls refreshItemData, setUiText and
 * setSelectedColor. paintEvent turns the largest played time and the duration into a band width
 * through changeTimeToInt and ProgressBandWidth. Presses, double-clicks and the delete button
 * reach the list by index.
 */
#include "Widget_Record_Item_TitleBar.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstring>

#include "FileSearch.h"
#include "QWJAdapter.h"
#include "RecordFileItems.h"
#include "XmlLanguage.h"
#include "ui_Widget_Record_Item_TitleBar.h"
#include "PlayerLog.h"

namespace {

const int kUnreadableTextId = 78;
// About the width of a row (260 to 270): the band of an unplayed file is a
// few pixels wide, the band of a fully played one fills the row.
const int kBandSpan = 265;
const char kUnreadableStyle[] = "color:rgb(255, 0, 0);";

}  // namespace

// When parent is not a RecordFileItems, the cast leaves m_pParentList null, and presses,
// double-clicks and the delete button then reach no list.
Widget_Record_Item_TitleBar::Widget_Record_Item_TitleBar(QString path, QWidget* parent, int index)
    : QFrame(parent),
      m_pBtnDelete(nullptr),
      m_pLabFileName(nullptr),
      m_pParentList(qobject_cast<RecordFileItems*>(parent)),
      m_index(index),
      m_pUi(new Ui::Widget_Record_Item_TitleBar),
      m_bUnreadable(false)
{
    m_pUi->setupUi(this);
    m_pBtnDelete = m_pUi->m_pBtnDelete;
    m_pLabFileName = m_pUi->m_pLabFileName;
    m_pBtnDelete->setObjectName("BtnDelete");
    m_pUi->m_pLabFileLength->setObjectName("SizeLabel");
    m_pUi->m_pLabFileSize->setObjectName("SizeLabel");
    m_pUi->m_pLabIcon->setStyleSheet("border-image:url(:/icons/gray1/photo.png);");
    m_pBtnDelete->setStyleSheet("background-image:url(:/icons/gray1/close.png);");

    m_filePath = path;
    // Keeps the text after the last slash. A path with no slash stays whole, since lastIndexOf
    // gives -1 and mid(0) returns everything; "/v/a.mp4" gives "a.mp4".
    m_fileName = path.mid(path.lastIndexOf('/') + 1);
    m_pLabFileName->setText(ShortFileName(m_fileName));

    const qint64 size = QFileInfo(path).size();  // 0 for a missing file
    m_pUi->m_pLabFileSize->setText(CalculateFileSize(size > 0 ? static_cast<unsigned long long>(size) : 0));

    getVideoInfo();

    // The whole path: rows of two files of one name from two folders are
    // told apart.
    setToolTip(m_filePath);
    m_pBtnDelete->hide();
    setProperty("selected", false);
    connect(m_pBtnDelete, SIGNAL(clicked()), this, SLOT(OnDeleteBtnClicked()));
}

Widget_Record_Item_TitleBar::~Widget_Record_Item_TitleBar() { delete m_pUi; }

// The unit is chosen on the truncated quotient but printed rounded: 1048575 bytes give 1023.999,
// truncated to 1023, so KB is kept and "%.1f" prints "1024.0KB".
QString Widget_Record_Item_TitleBar::CalculateFileSize(unsigned long long size)
{
    const double x = static_cast<double>(size);
    if (size < 1024)
        return QString::asprintf("%.1fB", x);
    if (static_cast<unsigned long long>(x / 1024) < 1024)
        return QString::asprintf("%.1fKB", x / 1024);
    if (static_cast<unsigned long long>(x / 1048576) < 1024)
        return QString::asprintf("%.2fMB", x / 1048576);
    return QString::asprintf("%.2fGB", x / 1073741824);
}

QString Widget_Record_Item_TitleBar::ShortFileName(const QString& fileName)
{
    if (fileName.size() <= 20)
        return fileName;
    // A 25-character name "abcdefghijklmnopqrstuvwxy" becomes "abcdefgh...stuvwxy", 18 characters.
    return fileName.left(8) + "..." + fileName.right(7);
}

void Widget_Record_Item_TitleBar::getVideoInfo()
{
    PlayPreviewParam display = {nullptr, nullptr, 0x140};
    QWJLocalRecordPlayParam request;
    std::memset(&request, 0, sizeof(request));
    request.receiver = this;
    request.context = this;
    qCDebug(lcPlayer) << "param.fileName =" << m_filePath;

    // A path is never cut short (a shortened path could name another file):
    // a long one goes whole to the call beside the request. One the system
    // cannot have makes the row unreadable, as any file that cannot be
    // measured; it is said when the file is played.
    void* handle = nullptr;
    QByteArray utf8;
    const char* longPath = nullptr;
    // If pathToRequest fails, handle stays null and the row is marked unreadable below. When it
    // sets longPath, the path-taking start call is used; otherwise the call that reads
    // request.path is used.
    if (FileSearch::pathToRequest(m_filePath, request.path, static_cast<int>(sizeof(request.path)), &longPath,
                                  utf8, FileSearch::RefuseQuietly))
        handle = longPath ? QWJAdapterStartLocalPlayHandleOfPath(0, &display, &request, longPath)
                          : QWJAdapterStartLocalPlayHandle(0, &display, &request);

    unsigned long long begin = 0;
    unsigned long long end = 0;
    bool measured = false;
    // The range counts only when the query returns 0 and end is not before begin. The handle is
    // stopped whether or not the query worked.
    if (handle) {
        measured = QWJAdapterGetPlayTimeRange(handle, static_cast<unsigned long>(request.port), begin, end) == 0 &&
                   end >= begin;
        qCDebug(lcPlayer) << "m_beginTime =" << begin << "m_endTime" << end;
        QWJAdapterStopLocalPlayHandle(handle);
    }

    if (measured) {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        // The difference is in microseconds: 3723500000 gives 3723 s, shown as "01:02:03".
        changeTimeToHMS(end - begin, hours, minutes, seconds);
        m_duration = QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds);
        m_pUi->m_pLabFileLength->setText(m_duration);
        m_bUnreadable = false;
    } else {
        // An empty m_duration makes changeTimeToInt give 0, so paintEvent sees a zero total.
        m_bUnreadable = true;
        m_duration.clear();
        m_pUi->m_pLabFileLength->setStyleSheet(kUnreadableStyle);
        setUiText();
    }
}

void Widget_Record_Item_TitleBar::setUiText()
{
    if (m_bUnreadable)
        m_pUi->m_pLabFileLength->setText(LoadStringFromID(kUnreadableTextId));
}

void Widget_Record_Item_TitleBar::setSelectedColor(int value)
{
    setProperty("selected", value == -1);
    // The style sheet reads the property when the widget is polished, so the new highlight shows
    // only after an unpolish and a polish.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void Widget_Record_Item_TitleBar::refreshItemData()
{
    if (m_bUnreadable)
        return;
    // The sort leaves m_playTimes in order, so last() is the largest time here and in paintEvent
    // until the list is written again.
    if (!m_playTimes.isEmpty()) {
        // By time, so that "100:00:00" comes after "99:59:59".
        std::stable_sort(m_playTimes.begin(), m_playTimes.end(), [](const QString& a, const QString& b) {
            return changeTimeToInt(a) < changeTimeToInt(b);
        });
        m_pUi->m_pLabFileLength->setText(m_playTimes.last() + "/" + m_duration);
    } else {
        m_pUi->m_pLabFileLength->setText(m_duration);
    }
    update();
}

// The picture is taken when this is called, so later changes to the row do not show in it.
void Widget_Record_Item_TitleBar::CreatePixmap() { m_dragPixmap = grab(); }

void Widget_Record_Item_TitleBar::showBar() { m_pBtnDelete->show(); }

void Widget_Record_Item_TitleBar::hideBar() { m_pBtnDelete->hide(); }

void Widget_Record_Item_TitleBar::setDefaultToolTip() {}

void Widget_Record_Item_TitleBar::changeTimeToHMS(unsigned long long microseconds, int& hours, int& minutes,
                                                  int& seconds)
{
    // Drops the part below a second. Hours are capped at INT_MAX; minutes and seconds stay within
    // 0 to 59. For example, 3723 s give 1, 2 and 3.
    const unsigned long long whole = microseconds / 1000000ull;
    hours = static_cast<int>(std::min<unsigned long long>(whole / 3600, INT_MAX));
    minutes = static_cast<int>(whole % 3600 / 60);
    seconds = static_cast<int>(whole % 60);
}

int Widget_Record_Item_TitleBar::changeTimeToInt(QString text)
{
    // An empty text splits into one part and gives 0. Parts past the third are ignored, a part
    // that is not a number counts as 0, and the sum is kept within 0 to INT_MAX. "01:02:03" gives
    // 3723.
    const QStringList parts = text.split(':');
    if (parts.size() < 3)
        return 0;
    const long long total = parts.at(0).toLongLong() * 3600 + parts.at(1).toLongLong() * 60 + parts.at(2).toLongLong();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(total, INT_MAX)));
}

int Widget_Record_Item_TitleBar::ProgressBandWidth(int rowWidth, int played, int total)
{
    // A clip shorter than a second (or of unknown length) has no progress to show.
    double fraction = total > 0 ? static_cast<double>(played) / total : 0.0;
    fraction = std::max(0.0, std::min(fraction, 1.0));
    // Take a row 270 wide: 1800 of 3600 s gives 270 - 132 = 138, nothing played gives 5, and all
    // played gives 270. A row narrower than 265 with nothing played goes negative and is clamped
    // to 0.
    const int width = rowWidth - static_cast<int>((1.0 - fraction) * kBandSpan);
    return std::max(0, std::min(width, rowWidth));
}

void Widget_Record_Item_TitleBar::OnDeleteBtnClicked()
{
    // The list renumbers the later rows before it removes this one, so their m_index values keep
    // matching their places.
    if (m_pParentList)
        m_pParentList->DeleteBtnClicked(m_index);
}

void Widget_Record_Item_TitleBar::itemClickedResponse(QListWidgetItem* item) { Q_UNUSED(item); }

void Widget_Record_Item_TitleBar::mousePressEvent(QMouseEvent* event)
{
    // The row highlights itself first; SingleClickedItem then clears every other highlighted row
    // and makes this one current.
    setSelectedColor(-1);
    if (m_pParentList)
        m_pParentList->SingleClickedItem(m_index);
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->pos();
        event->accept();
    } else {
        // The list sees the press too (its context menu needs it).
        event->ignore();
    }
}

void Widget_Record_Item_TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // A drag starts once the left button is held and the Manhattan distance from the press
    // position reaches the platform's start distance.
    if ((event->buttons() & Qt::LeftButton) &&
        (event->pos() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // A video window or the welcome page reads the text as the file to play.
        QMimeData* data = new QMimeData;
        data->setText(m_filePath);
        // The QDrag takes ownership of the mime data. exec returns when the drop is over.
        QDrag* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->setPixmap(m_dragPixmap);
        drag->setHotSpot(QPoint(20, 13));
        drag->exec(Qt::MoveAction);
    }
    event->ignore();
}

void Widget_Record_Item_TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only the left button plays; the list then emits PlayRecordRequest with this row's index.
    if (event->button() == Qt::LeftButton && m_pParentList)
        m_pParentList->DoubleClickedItem(m_index);
}

void Widget_Record_Item_TitleBar::enterEvent(QEvent* event)
{
    showBar();
    QFrame::enterEvent(event);
}

void Widget_Record_Item_TitleBar::leaveEvent(QEvent* event)
{
    hideBar();
    QFrame::leaveEvent(event);
}

void Widget_Record_Item_TitleBar::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_playTimes.isEmpty())
        return;
    // Both times are in seconds; an unreadable row has an empty duration, so its total is 0.
    const int total = changeTimeToInt(m_duration);
    const int played = changeTimeToInt(m_playTimes.last());
    const int bandWidth = ProgressBandWidth(width(), played, total);
    if (bandWidth <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPixmap band(":/icons/gray1/titleBackground.png");
    // The band picture is loaded on each paint and stretched over the band width and the full row
    // height, on top of what QFrame drew.
    painter.drawPixmap(QRect(0, 0, bandWidth, height()), band, band.rect());
}
