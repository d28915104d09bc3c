/*
 * Fills and shows the device panel of a recorded file. setFileInfo turns a WJPlayGetFileInfoParam
 * record into label texts, and setTime refreshes only the begin time as play goes on. The close
 * button hides the panel and unchecks the linked action. toDateTime formats a microsecond count
 * that FileSearch::changeQuint64ToTime has turned into a QDateTime.
 */
#include "FileInfoFrame.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstring>

#include "FileSearch.h"
#include "ui_FileInfoFrame.h"

namespace {

// A text field of the record: up to its first zero byte, at most its size.
template <size_t N>
QString FieldText(const char (&field)[N])
{
    // The record's char arrays need not end in a zero byte, so memchr looks only within the N
    // bytes. For example, a 6-byte field holding "ab", a zero and "xyz" gives "ab", and a field
    // with no zero byte gives all 6 bytes.
    const void* end = std::memchr(field, 0, N);
    const int length = end ? static_cast<int>(static_cast<const char*>(end) - field) : static_cast<int>(N);
    return QString::fromUtf8(field, length);
}

}  // namespace

// The form is set up before anything else; every later line reaches the widgets through m_pUi,
// which the destructor deletes.
FileInfoFrame::FileInfoFrame(QWidget* parent) : QFrame(parent), m_pActLinked(nullptr), m_pUi(new Ui::FileInfoFrame)
{
    m_pUi->setupUi(this);
    // The form's frame-count rows are hidden, so only the five device fields show.
    m_pUi->m_pFrameCount->hide();
    m_pUi->m_pFrameCountInfo->hide();
    m_pUi->m_pFrameTitle->setObjectName(QStringLiteral("FileInfoFrameTitle"));
    m_pUi->m_pFrameTitle->setStyleSheet(QStringLiteral("background-color:rgb(36, 46, 97)"));
    setStyleSheet(QStringLiteral("background-color:rgb(66, 70, 100)"));
    m_pUi->m_pBtnClose->setObjectName(QStringLiteral("ToolButton0"));
    m_pUi->m_pBtnClose->setStyleSheet(QStringLiteral("background-image:url(:/icons/gray1/exit.png)"));
    connect(m_pUi->m_pBtnClose, SIGNAL(clicked()), this, SLOT(OnExitClicked()));
    setUiText();
}

FileInfoFrame::~FileInfoFrame() { delete m_pUi; }

void FileInfoFrame::setLinkedAction(QAction* action) { m_pActLinked = action; }

QAction* FileInfoFrame::linkedAction() const { return m_pActLinked; }

void FileInfoFrame::setFileInfo(WJPlayGetFileInfoParam record)
{
    // FieldText bounds each text by its field's array size.
    m_pUi->m_pMacInfo->setText(FieldText(record.dev_mac));
    m_pUi->m_pDeviceSNInfo->setText(FieldText(record.dev_serial));
    // Channels are shown counted from 1.
    m_pUi->m_pChannelInfo->setText(QString::number(static_cast<quint64>(record.channel) + 1));
    m_pUi->m_pBeginTimeInfo->setText(toDateTime(record.begin));
    m_pUi->m_pDeviceTypeInfo->setText(FieldText(record.dev_type));
}

void FileInfoFrame::setTime(unsigned long long time) { m_pUi->m_pBeginTimeInfo->setText(toDateTime(time)); }

void FileInfoFrame::setUiText()
{
    m_pUi->m_pTitle->setText(QStringLiteral("WaterMark"));
    m_pUi->m_pMac->setText(QStringLiteral("Mac"));
    m_pUi->m_pDeviceSN->setText(QStringLiteral("SN"));
    m_pUi->m_pChannel->setText(QStringLiteral("Channel"));
    m_pUi->m_pBeginTime->setText(QStringLiteral("GTime"));
    m_pUi->m_pDeviceType->setText(QStringLiteral("DeviceType"));
}

void FileInfoFrame::OnExitClicked()
{
    // With no linked action set, the button only hides the panel.
    if (m_pActLinked)
        m_pActLinked->setChecked(false);
    hide();
}

QString toDateTime(unsigned long long microseconds)
{
    // Date parts are printed with %d and time parts with %02d, so a time of 9 h 5 min 3 s prints
    // as 09:05:03 while a month of 3 prints as 3.
    const QDateTime utc = FileSearch::changeQuint64ToTime(microseconds);
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%d-%d-%d %02d:%02d:%02d", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}
