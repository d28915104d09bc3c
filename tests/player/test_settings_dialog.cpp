// The settings dialog: loading and saving the store, Restore, Cancel and
// Apply, software decoding, the folder chooser, the pages, dragging and its
// limits, and the texts of the language table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <memory>
#include <vector>

#include "PlayerTestEnv.h"
#include "WJAppSettings.h"
#include "Widget_Settings.h"
#include "XmlLanguage.h"

namespace {

using wjplayertest::SendMouse;

// These are the exact style sheets of the two page buttons. Selected means white text and
// unselected means dark text, each over its own icon.
const char* const kBasicSelected =
    "font-size:13px;font-weight:bold;color:rgb(255, 255, 255);background-image:url(:/icons/gray1/basic.png);";
const char* const kBasicUnselected =
    "font-size:13px;font-weight:bold;color:rgb(40, 44, 75);background-image:url(:/icons/gray1/basic.png);";
const char* const kCaptureSelected =
    "font-size:13px;font-weight:bold;color:rgb(255, 255, 255);background-image:url(:/icons/gray1/capture2.png);";
const char* const kCaptureUnselected =
    "font-size:13px;font-weight:bold;color:rgb(40, 44, 75);background-image:url(:/icons/gray1/capture2.png);";

// Logs each number the dialog passes to the hardware-decode hook and returns it unchanged. This
// lets tests see whether a save called the hook and with what number.
std::vector<int> g_decodeCalls;
int RecordDecodeCall(int number)
{
    g_decodeCalls.push_back(number);
    return number;
}

// The folder chooser hook returns whatever g_chosenFolder holds and counts its runs. An empty
// string is what a cancelled choice returns.
QString g_chosenFolder;
int g_chooserRuns = 0;
QString ChooseTestFolder(QWidget*)
{
    ++g_chooserRuns;
    return g_chosenFolder;
}

// The dialog as its owner makes it: no parent, a frameless dialog on top.
class SettingsDialog : public ::testing::Test {
protected:
    // The hooks are static members of Widget_Settings, so they must be in place before any dialog
    // is built. The call log is cleared so each test sees only its own calls.
    void SetUp() override
    {
        Widget_Settings::s_setMaxHardwareDecodeNumber = &RecordDecodeCall;
        Widget_Settings::s_chooseFolder = &ChooseTestFolder;
        g_decodeCalls.clear();
    }
    // Resetting the pointer deletes any earlier dialog, which also ends that dialog's connection.
    // The new dialog is counted in refreshes for each refreshSettings it emits, and its window
    // flags match the ones the owner uses.
    void MakeDialog()
    {
        dialog.reset(new Widget_Settings());
        dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        QObject::connect(dialog.get(), &Widget_Settings::refreshSettings, [this] { ++refreshes; });
    }
    // The singleton store is shared by the dialog and the checks. The dialog loads its controls
    // from it and writes them back on OK or Apply.
    WJAppSettings* store = WJAppSettings::instance();
    std::unique_ptr<Widget_Settings> dialog;
    int refreshes = 0;
};

TEST_F(SettingsDialog, BuiltWithItsHooksAndDefaults)
{
    wjplayertest::UseNumberedLanguage();  // short texts: the page buttons keep their largest font
    MakeDialog();
    // The title frame and the page stack both span the full 560 width, at heights of 125 and 315.
    EXPECT_EQ(dialog->size(), QSize(560, 480));
    EXPECT_EQ(dialog->frame->objectName(), "TitleFrame");
    EXPECT_EQ(dialog->frame->size(), QSize(560, 125));
    EXPECT_EQ(dialog->stackedWidget->size(), QSize(560, 315));
    EXPECT_EQ(dialog->m_pLabTitle->objectName(), "TitleLab");
    // The title label is held to at most 200 pixels wide.
    EXPECT_LE(dialog->m_pLabTitle->maximumWidth(), 200);
    EXPECT_EQ(dialog->m_pBtnClose->objectName(), "ToolButton0");
    EXPECT_EQ(dialog->m_pBtnClose->styleSheet(), "background-image:url(:/icons/gray1/exit.png)");
    EXPECT_EQ(dialog->m_pEditPath->objectName(), "PathEdit");
    EXPECT_TRUE(dialog->m_pEditPath->isReadOnly());
    for (QWidget* w : std::vector<QWidget*>{dialog->m_pBtnRestore, dialog->m_pBtnOk, dialog->m_pBtnCancel,
                                            dialog->m_pBtnApply, dialog->m_pBtnBrowse})
        EXPECT_EQ(w->objectName(), "PushButton");
    for (QWidget* w : std::vector<QWidget*>{dialog->m_pBtnBasic, dialog->m_pBtnCapture})
        EXPECT_EQ(w->objectName(), "SettingBtn");
    // Page 0 is the basic page. Its button starts checked with the selected style, and the capture
    // button starts with the unselected one.
    EXPECT_EQ(dialog->stackedWidget->currentIndex(), 0);
    EXPECT_TRUE(dialog->m_pBtnBasic->isChecked());
    EXPECT_FALSE(dialog->m_pBtnCapture->isChecked());
    EXPECT_EQ(dialog->m_pBtnBasic->styleSheet(), kBasicSelected);
    EXPECT_EQ(dialog->m_pBtnCapture->styleSheet(), kCaptureUnselected);
    // Hardware decoding is chosen when a dialog is built.
    EXPECT_TRUE(dialog->m_pHardDecode->isChecked());
    // There is one capture format, PNG, and there are two modes, the second being "By Frame".
    EXPECT_EQ(dialog->m_pComFormat->count(), 1);
    EXPECT_EQ(dialog->m_pComFormat->itemText(0), "PNG");
    EXPECT_EQ(dialog->m_pComMode->count(), 2);
    EXPECT_EQ(dialog->m_pComMode->itemText(1), "By Frame");
    // Both boxes allow only 1 to 99, which is why stored values outside that range are clamped
    // when loaded.
    for (QSpinBox* box : {dialog->m_pSpinInterval, dialog->m_pSpinNumber}) {
        EXPECT_EQ(box->minimum(), 1);
        EXPECT_EQ(box->maximum(), 99);
    }
    dialog->show();
    // These capture controls stay hidden even after show(). Each is named on failure.
    for (QWidget* w : std::vector<QWidget*>{dialog->m_pLabCaptureSet, dialog->m_pLabMode, dialog->m_pComMode,
                                            dialog->m_pLabInterval, dialog->m_pSpinInterval, dialog->m_pLabSecond,
                                            dialog->m_pLabMaxCaptureNumber, dialog->m_pSpinNumber})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    // The stored defaults are loaded.
    EXPECT_TRUE(dialog->m_pRadSOTWP->isChecked());
    // The path edit shows the default picture folder under basePath.
    EXPECT_EQ(dialog->m_pEditPath->text(), QDir(WJAppSettings::basePath()).absoluteFilePath("picture"));
    EXPECT_FALSE(dialog->m_pChkSaveFile->isChecked());
}

TEST_F(SettingsDialog, WindowFlagLoadsItsButtonAndSavesItsValue)
{
    MakeDialog();
    struct Case {
        int stored;
        QRadioButton* Widget_Settings::*checked;
        int saved;
    };
    // Stored values 0, 1 and 2 check their own buttons. Any other value, such as 5 or -1, checks
    // m_pRadSOT, so saving then writes 2 over it.
    const Case cases[] = {
        {0, &Widget_Settings::m_pRadSOTWP, 0}, {1, &Widget_Settings::m_pRadNSOT, 1},
        {2, &Widget_Settings::m_pRadSOT, 2},   {5, &Widget_Settings::m_pRadSOT, 2},
        {-1, &Widget_Settings::m_pRadSOT, 2},
    };
    for (const Case& c : cases) {
        store->WindowFlag.setValue(c.stored);
        // InitParamter reloads the controls from the store without building a new dialog.
        dialog->InitParamter();
        EXPECT_TRUE(((*dialog).*c.checked)->isChecked()) << c.stored;
        // Each Apply saves and emits refreshSettings once, which makes 5 refreshes for 5 cases.
        dialog->m_pBtnApply->click();
        EXPECT_EQ(store->WindowFlag.value(), c.saved) << c.stored;
    }
    EXPECT_EQ(refreshes, 5);
}

TEST_F(SettingsDialog, OtherKeysLoadAndSave)
{
    // The values are stored before MakeDialog so that the constructor's load picks them up.
    store->SaveFileFlag.setValue(3);
    store->PicturePath.setValue("/stored/pictures");
    store->CaptureFormat.setValue(0);
    store->CaptureMode.setValue(1);
    // Interval 0 and number 150 are clamped by the boxes to 1 and 99, and those clamped values are
    // what OK then saves.
    store->CaptureInterval.setValue(0);  // below the box's range
    store->CaptureNumber.setValue(150);  // above it
    MakeDialog();
    // A stored SaveFileFlag of 3 shows the box checked. Saving writes 0 when it is unchecked and 1
    // when it is checked.
    EXPECT_TRUE(dialog->m_pChkSaveFile->isChecked());
    EXPECT_EQ(dialog->m_pEditPath->text(), "/stored/pictures");
    EXPECT_EQ(dialog->m_pComMode->currentIndex(), 1);
    EXPECT_EQ(dialog->m_pSpinInterval->value(), 1);
    EXPECT_EQ(dialog->m_pSpinNumber->value(), 99);

    dialog->show();
    dialog->m_pChkSaveFile->setChecked(false);
    // OK saves, emits refreshSettings once and hides the dialog.
    dialog->m_pBtnOk->click();
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(store->SaveFileFlag.value(), 0);
    EXPECT_EQ(store->PicturePath.value(), "/stored/pictures");
    EXPECT_EQ(store->CaptureMode.value(), 1);
    EXPECT_EQ(store->CaptureInterval.value(), 1);
    EXPECT_EQ(store->CaptureNumber.value(), 99);
    dialog->m_pChkSaveFile->setChecked(true);
    dialog->m_pBtnApply->click();
    EXPECT_EQ(store->SaveFileFlag.value(), 1);
    EXPECT_TRUE(g_decodeCalls.empty());  // hardware decoding: nothing called
}

TEST_F(SettingsDialog, RestoreChangesOnlyTheControlsUntilSaved)
{
    store->WindowFlag.setValue(2);
    store->PicturePath.setValue("/stored/pictures");
    store->SaveFileFlag.setValue(0);
    store->CaptureInterval.setValue(7);
    store->CaptureNumber.setValue(5);
    MakeDialog();
    dialog->show();
    // Restore fills the controls with defaults without writing the store. That means the default
    // picture path, save-file checked, m_pRadNSOT, interval 1 and number 99.
    dialog->m_pBtnRestore->click();
    const QString defaultPath = QDir(QDir::homePath()).absoluteFilePath("WJPlayerTest/picture");
    EXPECT_EQ(dialog->m_pEditPath->text(), defaultPath);
    EXPECT_TRUE(dialog->m_pChkSaveFile->isChecked());
    EXPECT_TRUE(dialog->m_pRadNSOT->isChecked());
    EXPECT_EQ(dialog->m_pSpinInterval->value(), 1);
    EXPECT_EQ(dialog->m_pSpinNumber->value(), 99);

    // Cancel hides the dialog without saving and without emitting refreshSettings.
    dialog->m_pBtnCancel->click();
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(store->WindowFlag.value(), 2);
    EXPECT_EQ(store->PicturePath.value(), "/stored/pictures");
    EXPECT_EQ(store->SaveFileFlag.value(), 0);
    EXPECT_EQ(store->CaptureInterval.value(), 7);
    EXPECT_EQ(store->CaptureNumber.value(), 5);
    // The next show displays the stored values again.
    dialog->InitParamter();
    dialog->show();
    EXPECT_TRUE(dialog->m_pRadSOT->isChecked());
    EXPECT_EQ(dialog->m_pEditPath->text(), "/stored/pictures");
    EXPECT_EQ(dialog->m_pSpinInterval->value(), 7);

    // The close button does not save either; Restore and OK do.
    dialog->m_pBtnRestore->click();
    // The close button hides the dialog and leaves the restored controls in place without saving
    // them.
    dialog->m_pBtnClose->click();
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(store->WindowFlag.value(), 2);
    dialog->show();
    // Showing again and pressing OK saves those restored controls. So WindowFlag becomes 1, with
    // the default path, save-file 1, interval 1 and number 99.
    dialog->m_pBtnOk->click();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(store->WindowFlag.value(), 1);
    EXPECT_EQ(store->PicturePath.value(), defaultPath);
    EXPECT_EQ(store->SaveFileFlag.value(), 1);
    EXPECT_EQ(store->CaptureInterval.value(), 1);
    EXPECT_EQ(store->CaptureNumber.value(), 99);
}

TEST_F(SettingsDialog, SoftwareDecodingCallsThePlayLibraryAtEverySave)
{
    MakeDialog();
    // With software decoding chosen, each Apply calls the hook with 0, giving one call per save.
    dialog->m_pSoftDecode->click();
    EXPECT_FALSE(dialog->m_pHardDecode->isChecked());
    dialog->m_pBtnApply->click();
    dialog->m_pBtnApply->click();
    EXPECT_EQ(g_decodeCalls, (std::vector<int>{0, 0}));
    // The choice survives a reload and is not stored.
    dialog->InitParamter();
    EXPECT_TRUE(dialog->m_pSoftDecode->isChecked());
    dialog->m_pHardDecode->click();
    EXPECT_FALSE(dialog->m_pSoftDecode->isChecked());
    // Back on hardware decoding, Apply and OK add no hook calls, yet each still emits
    // refreshSettings. That makes 2 plus 2 refreshes.
    dialog->m_pBtnApply->click();
    dialog->m_pBtnOk->click();
    EXPECT_EQ(g_decodeCalls.size(), 2u);
    EXPECT_EQ(refreshes, 4);
    // A new dialog (a new run) starts with hardware decoding.
    MakeDialog();
    EXPECT_TRUE(dialog->m_pHardDecode->isChecked());
}

TEST_F(SettingsDialog, BrowseTakesTheChosenFolder)
{
    store->PicturePath.setValue("/stored/pictures");
    MakeDialog();
    g_chosenFolder = "/chosen/folder";
    // Browse puts the chosen folder only in the edit; the store changes only when Apply is
    // pressed.
    dialog->m_pBtnBrowse->click();
    EXPECT_EQ(dialog->m_pEditPath->text(), "/chosen/folder");
    EXPECT_EQ(store->PicturePath.value(), "/stored/pictures");
    // An empty result leaves the edit unchanged, even though the chooser did run.
    g_chosenFolder.clear();  // cancelled
    dialog->m_pBtnBrowse->click();
    EXPECT_EQ(g_chooserRuns, 2);
    EXPECT_EQ(dialog->m_pEditPath->text(), "/chosen/folder");
    dialog->m_pBtnApply->click();
    EXPECT_EQ(store->PicturePath.value(), "/chosen/folder");
}

TEST_F(SettingsDialog, PageButtonsSwitchPagesAndStyles)
{
    wjplayertest::UseNumberedLanguage();  // short texts: the page buttons keep their largest font
    MakeDialog();
    struct Step {
        QToolButton* Widget_Settings::*button;
        int page;
    };
    // Clicking the selected page button again keeps it checked rather than unchecking it. Each
    // step checks the page index, both checked states and both style sheets.
    const Step steps[] = {
        {&Widget_Settings::m_pBtnCapture, 1},
        {&Widget_Settings::m_pBtnCapture, 1},  // a second click keeps it selected
        {&Widget_Settings::m_pBtnBasic, 0},
        {&Widget_Settings::m_pBtnBasic, 0},
        {&Widget_Settings::m_pBtnCapture, 1},
    };
    for (const Step& s : steps) {
        ((*dialog).*s.button)->click();
        const bool basic = s.page == 0;
        EXPECT_EQ(dialog->stackedWidget->currentIndex(), s.page);
        EXPECT_EQ(dialog->m_pBtnBasic->isChecked(), basic);
        EXPECT_EQ(dialog->m_pBtnCapture->isChecked(), !basic);
        EXPECT_EQ(dialog->m_pBtnBasic->styleSheet(), basic ? kBasicSelected : kBasicUnselected);
        EXPECT_EQ(dialog->m_pBtnCapture->styleSheet(), basic ? kCaptureUnselected : kCaptureSelected);
    }
    // The page survives hiding and reloading.
    dialog->m_pBtnCancel->click();
    dialog->InitParamter();
    EXPECT_EQ(dialog->stackedWidget->currentIndex(), 1);
}

TEST_F(SettingsDialog, MoveWindowKeepsTheCornerOnTheScreen)
{
    MakeDialog();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Requiring the available area to start at 0,0 lets the expected positions be written as plain
    // screen coordinates.
    ASSERT_EQ(area.topLeft(), QPoint(0, 0));
    QCursor::setPos(area.center());
    // right and bottom are the largest top-left coordinates MoveWindow allows, 3 pixels in from
    // the area's last pixel. For example, 100,100 moved by the area's width ends at right,100.
    const int right = area.right() - 3, bottom = area.bottom() - 3;
    struct Case {
        QPoint start, delta, end;
    };
    const Case cases[] = {
        {{100, 100}, {10, 20}, {110, 120}},
        {{100, 100}, {area.width(), 0}, {right, 100}},
        {{100, 100}, {0, area.height()}, {100, bottom}},
        {{100, 100}, {area.width(), area.height()}, {right, bottom}},
        {{right, bottom}, {0, 0}, {right, bottom}},  // the edges count as inside
        {{right - 1, 100}, {1, 0}, {right, 100}},
        {{right, 100}, {1, 0}, {right, 100}},
        {{100, 100}, {0, -500}, {100, 0}},
        {{100, 100}, {-500, 0}, {-400, 100}},  // nothing limits the left
        {{100, 100}, {-500, -500}, {-400, 0}},
        {{100, 100}, {area.width(), -500}, {right, 0}},
    };
    for (const Case& c : cases) {
        dialog->move(c.start);
        // The delta is added to the current position, and the result is then limited to the right
        // and bottom bounds and to y of at least 0. x has no lower bound, so 100 minus 500 gives
        // -400.
        dialog->MoveWindow(c.delta);
        EXPECT_EQ(dialog->pos(), c.end) << c.start.x() << "," << c.start.y() << " + " << c.delta.x() << ","
                                        << c.delta.y();
    }
}

TEST_F(SettingsDialog, DraggingWithTheLeftButtonMovesTheDialog)
{
    MakeDialog();
    dialog->show();
    dialog->move(100, 100);
    QCursor::setPos(400, 300);
    // A press on the title label reaches the dialog, which starts the drag;
    // none of the events is accepted.
    QWidget* label = dialog->m_pLabTitle;
    // The press at 300,200 starts the drag. The moves to 310,205 and 330,215 shift the dialog by
    // the total 30,15, from 100,100 to 130,115.
    EXPECT_FALSE(SendMouse(label, QEvent::MouseButtonPress, Qt::LeftButton, {300, 200}));
    EXPECT_FALSE(SendMouse(label, QEvent::MouseMove, Qt::LeftButton, {310, 205}));
    EXPECT_FALSE(SendMouse(label, QEvent::MouseMove, Qt::LeftButton, {330, 215}));
    EXPECT_EQ(dialog->pos(), QPoint(130, 115));
    EXPECT_FALSE(SendMouse(label, QEvent::MouseButtonRelease, Qt::LeftButton, {330, 215}));
    // After the release, a move with no button pressed leaves the dialog where it is.
    SendMouse(dialog.get(), QEvent::MouseMove, Qt::NoButton, {380, 260});
    EXPECT_EQ(dialog->pos(), QPoint(130, 115));
    // The right button does not drag.
    SendMouse(dialog.get(), QEvent::MouseButtonPress, Qt::RightButton, {380, 260});
    SendMouse(dialog.get(), QEvent::MouseMove, Qt::RightButton, {390, 270});
    EXPECT_EQ(dialog->pos(), QPoint(130, 115));
}

TEST_F(SettingsDialog, TextsComeFromTheLanguageTable)
{
    wjplayertest::UseNumberedLanguage();
    MakeDialog();
    struct Text {
        QString shown;
        int id;
    };
    // With the numbered language, each widget shows "#" followed by its ID. This pairs every
    // control with its text ID.
    const Text texts[] = {
        {dialog->m_pLabTitle->text(), 33},        {dialog->m_pBtnBasic->text(), 35},
        {dialog->m_pLabStick->text(), 36},        {dialog->m_pRadSOTWP->text(), 37},
        {dialog->m_pRadNSOT->text(), 38},         {dialog->m_pRadSOT->text(), 39},
        {dialog->m_pChkSaveFile->text(), 40},     {dialog->m_pBtnRestore->text(), 41},
        {dialog->m_pBtnOk->text(), 42},           {dialog->m_pBtnCancel->text(), 43},
        {dialog->m_pBtnApply->text(), 44},        {dialog->m_pLabOutPutSet->text(), 45},
        {dialog->m_pLabFormat->text(), 46},       {dialog->m_pLabPath->text(), 47},
        {dialog->m_pLabCaptureSet->text(), 48},   {dialog->m_pLabMode->text(), 49},
        {dialog->m_pLabInterval->text(), 50},     {dialog->m_pLabSecond->text(), 51},
        {dialog->m_pLabMaxCaptureNumber->text(), 52}, {dialog->m_pBtnCapture->text(), 53},
        {dialog->m_pBtnBrowse->text(), 56},       {dialog->m_pHardDecode->text(), 81},
        {dialog->m_pSoftDecode->text(), 82},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.shown, QString("#%1").arg(t.id));
    // A language switch sets them again (a language without a file: the
    // program's own English words).
    ReloadLanguage(QDir(QString::fromStdString(wjplayertest::Home().path())).filePath("missing.xml"));
    dialog->setUiText();
    EXPECT_EQ(dialog->m_pLabTitle->text(), "Settings");
}

TEST_F(SettingsDialog, Screenshots)
{
    QFile sheet(":/qss/gray1/Tellomar_gray1.qss");
    // The player's style sheet is used only when the resource exists and opens. Otherwise the
    // default style stays.
    if (sheet.exists() && sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The English texts that the build puts beside the player.
    const QString english = QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml");
    if (QFile::exists(english))
        InitXmlLanguage(english);
    else
        wjplayertest::UseNumberedLanguage();
    MakeDialog();
    dialog->show();
    // What each page shows: its texts, whole.
    wjplayertest::ExpectEveryTextShown(dialog.get(), "settings_basic", {dialog->m_pLabTitle->text()});
    dialog->m_pBtnCapture->click();
    wjplayertest::ExpectEveryTextShown(dialog.get(), "settings_capture", {"Format:", "Save to:"});
}

TEST_F(SettingsDialog, EveryLanguageShowsItsTextsWhole)
{
    const wjplayertest::PlayerStyle style;
    // Each language gets a newly built dialog. IDs 33, 42, 43, 44 and 53 must fit on the basic
    // page, and 46 and 56 on the capture page.
    for (const QString& language : wjplayertest::LanguageNames()) {
        wjplayertest::UseLanguage(language);
        MakeDialog();
        dialog->show();
        // The page and bottom buttons are the texts that were cut.
        wjplayertest::ExpectEveryTextShown(dialog.get(), "settings_basic_" + language,
                                           {LoadStringFromID(33), LoadStringFromID(42), LoadStringFromID(43),
                                            LoadStringFromID(44), LoadStringFromID(53)});
        dialog->m_pBtnCapture->click();
        wjplayertest::ExpectEveryTextShown(dialog.get(), "settings_capture_" + language,
                                           {LoadStringFromID(46), LoadStringFromID(56)});
        // A language switch of a running program fits them again.
        dialog->setUiText();
        wjplayertest::ExpectEveryTextShown(dialog.get(), "settings_capture_again_" + language);
        // The dialog is deleted before the next language, so the next one is built with that
        // language's texts.
        dialog.reset();
    }
    // Unloading the table keeps the last language from reaching later tests.
    UnInitXmlLanguage();
}

}  // namespace
