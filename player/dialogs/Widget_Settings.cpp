/*
 * Builds a frameless settings panel from a designer form and loads the stored options into its
 * controls. OK and Apply write them back, and Restore puts defaults into the controls. The panel
 * can be dragged by any part that leaves mouse events to it. Two static function pointers stand in
 * for the folder dialog and the decode-limit setter, so each can be replaced. Only the basic page
 * and the capture page's format and path are in use; the capture-mode controls are hidden.
 */
#include "Widget_Settings.h"

#include <QButtonGroup>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "ButtonText.h"
#include "WJAppSettings.h"
#include "WJPlay.h"
#include "FramelessMove.h"
#include "PlayerLog.h"
#include "XmlLanguage.h"
#include "ui_Widget_Settings.h"

namespace {

const char* const kBasicSelected =
    "font-size:13px;font-weight:bold;color:rgb(255, 255, 255);background-image:url(:/icons/gray1/basic.png);";
const char* const kBasicUnselected =
    "font-size:13px;font-weight:bold;color:rgb(40, 44, 75);background-image:url(:/icons/gray1/basic.png);";
const char* const kCaptureSelected =
    "font-size:13px;font-weight:bold;color:rgb(255, 255, 255);background-image:url(:/icons/gray1/capture2.png);";
const char* const kCaptureUnselected =
    "font-size:13px;font-weight:bold;color:rgb(40, 44, 75);background-image:url(:/icons/gray1/capture2.png);";
const char* const kCaptionStyle = "font-size:15px;font-weight:bold;color:rgb(65, 69, 100);";

}  // namespace

// OnBrowseBtnClicked calls through this pointer; by default it runs ChooseFolder.
Widget_Settings::FolderChooser Widget_Settings::s_chooseFolder = &Widget_Settings::ChooseFolder;
// Called by SaveAllParameters with 0 when software decoding is chosen; replaceable like
// s_chooseFolder.
Widget_Settings::DecodeNumberSetter Widget_Settings::s_setMaxHardwareDecodeNumber = &WJPlaySetMaxHardwareDecodeNumber;

Widget_Settings::Widget_Settings(QWidget* parent) : QFrame(parent)
{
    // setupUi parents every form widget to this frame, so the pointers copied below stay valid
    // after the local form is gone.
    Ui::Widget_Settings form;
    form.setupUi(this);
    frame = form.frame;
    m_pLabTitle = form.m_pLabTitle;
    m_pBtnClose = form.m_pBtnClose;
    m_pBtnBasic = form.m_pBtnBasic;
    m_pBtnCapture = form.m_pBtnCapture;
    stackedWidget = form.stackedWidget;
    page = form.page;
    m_pLabStick = form.m_pLabStick;
    groupBox = form.groupBox;
    m_pRadSOTWP = form.m_pRadSOTWP;
    m_pRadNSOT = form.m_pRadNSOT;
    m_pRadSOT = form.m_pRadSOT;
    m_pChkSaveFile = form.m_pChkSaveFile;
    m_pHardDecode = form.m_pHardDecode;
    m_pSoftDecode = form.m_pSoftDecode;
    page_2 = form.page_2;
    m_pLabOutPutSet = form.m_pLabOutPutSet;
    m_pLabFormat = form.m_pLabFormat;
    m_pComFormat = form.m_pComFormat;
    m_pLabPath = form.m_pLabPath;
    m_pEditPath = form.m_pEditPath;
    m_pBtnBrowse = form.m_pBtnBrowse;
    m_pLabCaptureSet = form.m_pLabCaptureSet;
    m_pLabMode = form.m_pLabMode;
    m_pComMode = form.m_pComMode;
    m_pLabInterval = form.m_pLabInterval;
    m_pSpinInterval = form.m_pSpinInterval;
    m_pLabSecond = form.m_pLabSecond;
    m_pLabMaxCaptureNumber = form.m_pLabMaxCaptureNumber;
    m_pSpinNumber = form.m_pSpinNumber;
    m_pBtnRestore = form.m_pBtnRestore;
    m_pBtnOk = form.m_pBtnOk;
    m_pBtnCancel = form.m_pBtnCancel;
    m_pBtnApply = form.m_pBtnApply;
    // Order matters: Init fills the combo boxes and spin ranges that InitParamter's stored values
    // index into or are clamped by. setUiText then sizes the buttons for the final texts, and the
    // signals are connected last.
    Init();
    InitParamter();
    setUiText();
    CreateConnection();
}

void Widget_Settings::Init()
{
    setFixedSize(560, 480);
    frame->setObjectName("TitleFrame");
    m_pLabTitle->setObjectName("TitleLab");
    m_pLabTitle->setMaximumWidth(200);
    m_pBtnClose->setObjectName("ToolButton0");
    m_pBtnClose->setStyleSheet("background-image:url(:/icons/gray1/exit.png)");
    m_pBtnBasic->setObjectName("SettingBtn");
    m_pBtnCapture->setObjectName("SettingBtn");
    m_pBtnBasic->setCheckable(true);
    m_pBtnCapture->setCheckable(true);
    m_pLabStick->setStyleSheet(kCaptionStyle);
    m_pLabOutPutSet->setStyleSheet(kCaptionStyle);
    m_pEditPath->setObjectName("PathEdit");
    // Read-only: the path changes only through Browse, Restore or the stored value.
    m_pEditPath->setReadOnly(true);
    for (QPushButton* button : {m_pBtnRestore, m_pBtnOk, m_pBtnCancel, m_pBtnApply, m_pBtnBrowse})
        button->setObjectName("PushButton");

    // A single format item, so index 0 is PNG.
    m_pComFormat->clear();
    m_pComFormat->addItem("PNG");
    m_pComFormat->setCurrentIndex(0);
    m_pComMode->clear();
    m_pComMode->addItem("By Time");
    m_pComMode->addItem("By Frame");
    m_pComMode->setCurrentIndex(0);
    // QSpinBox clamps setValue into these bounds, so stored interval and count values outside
    // 1..99 come back as 1 or 99 and are saved that way.
    m_pSpinInterval->setRange(1, 99);
    m_pSpinNumber->setRange(1, 99);

    // Capture by time or by frame is not offered.
    for (QWidget* hidden : std::initializer_list<QWidget*>{m_pLabCaptureSet, m_pLabMode, m_pComMode, m_pLabInterval,
                                                           m_pSpinInterval, m_pLabSecond, m_pLabMaxCaptureNumber,
                                                           m_pSpinNumber})
        hidden->hide();

    // Ids 0 and 1 in an exclusive group: only one decode button is checked at a time.
    m_pGroupDecode = new QButtonGroup(this);
    m_pGroupDecode->addButton(m_pHardDecode, 0);
    m_pGroupDecode->addButton(m_pSoftDecode, 1);

    SelectPage(0);
    // Always starts on hardware: InitParamter reads no stored decode choice.
    m_pHardDecode->setChecked(true);
}

void Widget_Settings::InitParamter()
{
    WJAppSettings* settings = WJAppSettings::instance();
    // Stored 0 and 1 pick the first two buttons; any other value, 2 or out of range, picks the
    // third, the same mapping SaveAllParameters writes back.
    switch (settings->WindowFlag.value()) {
    case 0:
        m_pRadSOTWP->setChecked(true);
        break;
    case 1:
        m_pRadNSOT->setChecked(true);
        break;
    default:
        m_pRadSOT->setChecked(true);
        break;
    }
    m_pEditPath->setText(settings->PicturePath.value());
    m_pChkSaveFile->setChecked(settings->SaveFileFlag.value() != 0);
    m_pComFormat->setCurrentIndex(settings->CaptureFormat.value());
    m_pComMode->setCurrentIndex(settings->CaptureMode.value());
    m_pSpinInterval->setValue(settings->CaptureInterval.value());
    m_pSpinNumber->setValue(settings->CaptureNumber.value());
}

void Widget_Settings::setUiText()
{
    m_pLabTitle->setText(LoadStringFromID(33));
    m_pBtnBasic->setText(LoadStringFromID(35));
    m_pLabStick->setText(LoadStringFromID(36));
    m_pRadSOTWP->setText(LoadStringFromID(37));
    m_pRadNSOT->setText(LoadStringFromID(38));
    m_pRadSOT->setText(LoadStringFromID(39));
    m_pChkSaveFile->setText(LoadStringFromID(40));
    m_pBtnRestore->setText(LoadStringFromID(41));
    m_pBtnOk->setText(LoadStringFromID(42));
    m_pBtnCancel->setText(LoadStringFromID(43));
    m_pBtnApply->setText(LoadStringFromID(44));
    m_pLabOutPutSet->setText(LoadStringFromID(45));
    m_pLabFormat->setText(LoadStringFromID(46));
    m_pLabPath->setText(LoadStringFromID(47));
    m_pLabCaptureSet->setText(LoadStringFromID(48));
    m_pLabMode->setText(LoadStringFromID(49));
    m_pLabInterval->setText(LoadStringFromID(50));
    m_pLabSecond->setText(LoadStringFromID(51));
    m_pLabMaxCaptureNumber->setText(LoadStringFromID(52));
    m_pBtnCapture->setText(LoadStringFromID(53));
    m_pBtnBrowse->setText(LoadStringFromID(56));
    m_pHardDecode->setText(LoadStringFromID(81));
    m_pSoftDecode->setText(LoadStringFromID(82));
    // Every language's texts whole: the buttons of the bottom row grow from
    // their 80 pixels where a text needs it, the page buttons fit theirs.
    for (QPushButton* button : {m_pBtnOk, m_pBtnCancel, m_pBtnApply})
        ButtonText::FitWidth(button, 80);
    // Refits the page buttons to their new texts without changing the shown page.
    SelectPage(stackedWidget->currentIndex());
}

void Widget_Settings::CreateConnection()
{
    connect(m_pBtnBasic, SIGNAL(clicked()), this, SLOT(OnBasicBtnClicked()));
    connect(m_pBtnCapture, SIGNAL(clicked()), this, SLOT(OnCaptureBtnClicked()));
    connect(m_pBtnOk, SIGNAL(clicked()), this, SLOT(OnOkBtnClicked()));
    connect(m_pBtnCancel, SIGNAL(clicked()), this, SLOT(OnCancelBtnClicked()));
    connect(m_pBtnApply, SIGNAL(clicked()), this, SLOT(OnApplyBtnClicked()));
    connect(m_pBtnRestore, SIGNAL(clicked()), this, SLOT(OnRestoreBtnClicked()));
    connect(m_pBtnBrowse, SIGNAL(clicked()), this, SLOT(OnBrowseBtnClicked()));
    connect(m_pBtnClose, SIGNAL(clicked()), this, SLOT(OnExitClicked()));
}

void Widget_Settings::SelectPage(int page)
{
    // Any page but 0 selects the capture page, e.g. SelectPage(5) shows page 1.
    const bool basic = page == 0;
    stackedWidget->setCurrentIndex(basic ? 0 : 1);
    // The checkable page buttons act as tabs: the shown page's button is checked, the other
    // unchecked.
    m_pBtnBasic->setChecked(basic);
    m_pBtnCapture->setChecked(!basic);
    // The page buttons are pictures 80 wide: a text too long for them is
    // drawn smaller (13 px is the sheets' size).
    ButtonText::FitSize(m_pBtnBasic, basic ? kBasicSelected : kBasicUnselected, 13);
    // The selected and unselected sheets differ only in text colour; each button keeps its own
    // background picture.
    ButtonText::FitSize(m_pBtnCapture, basic ? kCaptureUnselected : kCaptureSelected, 13);
}

void Widget_Settings::OnBasicBtnClicked() { SelectPage(0); }

void Widget_Settings::OnCaptureBtnClicked() { SelectPage(1); }

void Widget_Settings::SaveAllParameters()
{
    WJAppSettings* settings = WJAppSettings::instance();
    // Inverse of the mapping InitParamter reads: first radio 0, second 1, third 2.
    if (m_pRadSOTWP->isChecked())
        settings->WindowFlag.setValue(0);
    else if (m_pRadNSOT->isChecked())
        settings->WindowFlag.setValue(1);
    else
        settings->WindowFlag.setValue(2);
    // Every value is written even if unchanged; refreshSettings is emitted only after all of them,
    // so listeners see the whole set.
    settings->PicturePath.setValue(m_pEditPath->text());
    settings->SaveFileFlag.setValue(m_pChkSaveFile->isChecked() ? 1 : 0);
    settings->CaptureFormat.setValue(m_pComFormat->currentIndex());
    settings->CaptureMode.setValue(m_pComMode->currentIndex());
    settings->CaptureInterval.setValue(m_pSpinInterval->value());
    settings->CaptureNumber.setValue(m_pSpinNumber->value());

    // Software decoding lasts for this run only: each start decodes in
    // hardware where it can.
    if (m_pSoftDecode->isChecked()) {
        qCDebug(lcPlayer, "123456789");
        // Only the software choice calls the setter; with hardware checked, a limit set earlier in
        // the run is left alone.
        s_setMaxHardwareDecodeNumber(0);
    }
    emit refreshSettings();
}

void Widget_Settings::OnOkBtnClicked()
{
    // Saves before hiding. Cancel and the close button hide without saving, and the edits stay in
    // the controls for the next showing.
    SaveAllParameters();
    hide();
}

void Widget_Settings::OnCancelBtnClicked() { hide(); }

void Widget_Settings::OnApplyBtnClicked() { SaveAllParameters(); }

// Changes only the controls; nothing is stored until OK or Apply, and the decode choice and shown
// page are left as they are.
void Widget_Settings::SetDefaultValue()
{
    // E.g. a base path B gives B/picture, made absolute by QDir.
    m_pEditPath->setText(QDir(WJAppSettings::basePath()).absoluteFilePath("picture"));
    m_pChkSaveFile->setChecked(true);
    m_pRadNSOT->setChecked(true);
    m_pComFormat->setCurrentIndex(0);
    m_pComMode->setCurrentIndex(0);
    m_pSpinInterval->setValue(1);
    m_pSpinNumber->setValue(100);  // the box's bound makes it 99
}

void Widget_Settings::OnRestoreBtnClicked() { SetDefaultValue(); }

QString Widget_Settings::ChooseFolder(QWidget* parent)
{
    // Transient for the settings window: above it, also where a window
    // manager keeps the settings (or the player) on top.
    QFileDialog dialog(parent ? parent->window() : nullptr, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    // An accepted directory dialog normally yields one entry; an empty list is treated like a
    // cancel.
    if (chosen.isEmpty())
        return QString();
    // Makes the result absolute against the current directory if the dialog returned a relative
    // path.
    return QFileInfo(chosen.first()).absoluteFilePath();
}

void Widget_Settings::OnBrowseBtnClicked()
{
    // An empty result (cancel) keeps the current path; unlike NSOpenDirectory there is no sentinel
    // string.
    const QString folder = s_chooseFolder(this);
    if (!folder.isEmpty())
        m_pEditPath->setText(folder);
}

void Widget_Settings::OnExitClicked() { hide(); }

void Widget_Settings::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a drag; the global cursor position is kept, so moving the window
    // doesn't shift the reference point.
    if (event->button() == Qt::LeftButton) {
        m_lastPos = event->globalPos();
        m_bDragging = true;
    }
    // Ignored so the press still propagates to the parent widget as well.
    event->ignore();
}

void Widget_Settings::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        const QPoint pos = event->globalPos();
        // Moves by the cursor's travel since the last event: cursor from (300,200) to (310,195)
        // moves the window by (10,-5), then FramelessMoveTarget clamps the result.
        MoveWindow(pos - m_lastPos);
        // Follows the raw cursor even when the move was clamped, so the clamped part of the drag
        // is not made up later.
        m_lastPos = pos;
    }
    event->ignore();
}

void Widget_Settings::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button leaves a left-button drag going.
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
    event->ignore();
}

// The target is clamped to the available area of the screen under the cursor before the move.
void Widget_Settings::MoveWindow(const QPoint& delta) { move(FramelessMoveTarget(this, pos() + delta)); }
