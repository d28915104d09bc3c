// The title bar: the language menu from the stored mask, the title and logo
// of each edition, dragging and double-clicking the bar, the menu button's
// menus, the settings dialog and the About window it owns, and its texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <vector>

#include "PlayerTestEnv.h"
#include "WJAppSettings.h"
#include "Widget_About.h"
#include "Widget_Settings.h"
#include "Widget_TitleBar.h"
#include "XmlLanguage.h"

namespace {

using wjplayertest::SendMouse;

// Compared as a plain int against windowFlags() of both the settings dialog and the About window.
const int kDialogFlags = 0x40803;  // dialog, frameless, stays on top

// The test home folder of the shared player test environment, as a QString path.
QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

// The edition pictures of the tests: a 48 x 48 "window.png" and a 132 x 24
// "logo_small.png" in a folder of their own.
QString TestPictureFolder()
{
    // The static is set once, by the lambda, so the pictures are written only on the first call.
    // Later calls return the same folder, and its trailing slash lets file names be appended
    // directly.
    static const QString folder = [] {
        const QString dir = QDir(Home()).filePath("pictures/");
        QDir().mkpath(dir);
        // Each picture is filled with one colour; only its size matters, because the edition test
        // compares the logo pixmap's size with these.
        QImage window(48, 48, QImage::Format_ARGB32);
        window.fill(QColor(200, 40, 40));
        window.save(dir + "window.png");
        QImage logo(132, 24, QImage::Format_ARGB32);
        logo.fill(QColor(40, 40, 200));
        logo.save(dir + "logo_small.png");
        return dir;
    }();
    return folder;
}

// The settings object is one shared instance, so an edition flag set by an earlier test would stay
// set. Clearing every flag listed here lets each case set at most the one it names.
void ResetEditions()
{
    WJAppSettings* s = WJAppSettings::instance();
    for (bool* flag : {&s->m_bPelmore, &s->m_bQZ, &s->m_bMOSSGAP, &s->m_bYAK, &s->m_bTIVAN, &s->m_bGORMIC,
                       &s->m_bFENWIC, &s->m_bHALDRUMIN, &s->m_bCRANTOVEL, &s->m_bMivot, &s->m_bPLONKATER,
                       &s->m_bVELT, &s->m_bOLPIN, &s->m_bBREXIL})
        *flag = false;
}

// Each test starts from numbered texts, the test pictures and no edition. The language mask 0x49
// has bits 0, 3 and 6, and the current value 8 is bit 3, which gives three language entries with
// the second checked.
class TitleBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        wjplayertest::UseNumberedLanguage();
        // The bar loads its edition pictures from the folder this function returns, so the test's
        // 48 x 48 and 132 x 24 pictures are used instead of the player's.
        Widget_TitleBar::s_pictureFolder = &TestPictureFolder;
        ResetEditions();
        store->LanguageMask.setValue(0x49);
        store->LanguageCurrent.setValue(8);
    }
    // A bar with no parent, owned by the returned unique_ptr, so each case or test destroys its
    // own bar.
    std::unique_ptr<Widget_TitleBar> MakeBar() { return std::make_unique<Widget_TitleBar>(); }

    // Values written here before MakeBar are what the new bar reads for its menus and pictures.
    WJAppSettings* store = WJAppSettings::instance();
};

// Keeps the order of the actions, so a comparison also checks the order of the entries.
QStringList Texts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* a : actions)
        texts << a->text();
    return texts;
}

// An action counts as checked only when it is also checkable.
std::vector<bool> CheckStates(const QList<QAction*>& actions)
{
    std::vector<bool> states;
    for (const QAction* a : actions)
        states.push_back(a->isCheckable() && a->isChecked());
    return states;
}

TEST_F(TitleBar, LanguageMenuFollowsTheStoredMask)
{
    struct Case {
        quint32 mask;
        quint32 current;
        QStringList texts;
        std::vector<bool> checked;
    };
    // Bit i of the mask gives an entry with text #(i+2): bits 0, 3 and 6 give #2, #5 and #8, and
    // bit 31 gives #33. An entry is checked only when current equals its bit exactly: 8 checks the
    // second, while 3 (bits 0 and 1) checks none.
    const std::vector<Case> cases = {
        {0, 1, {}, {}},
        {0x49, 8, {"#2", "#5", "#8"}, {false, true, false}},  // English, German, Portuguese
        {0x49, 3, {"#2", "#5", "#8"}, {false, false, false}},  // a current value of two bits
        {0x80000001u, 0x80000000u, {"#2", "#33"}, {false, true}},  // bit 31 is examined too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        store->LanguageMask.setValue(c.mask);
        store->LanguageCurrent.setValue(c.current);
        auto bar = MakeBar();
        EXPECT_EQ(Texts(bar->m_languageActions), c.texts);
        // The submenu holds exactly the language actions, in the same order, and the Language
        // entry opens that submenu.
        EXPECT_EQ(bar->m_pMenuLanguage->actions(), bar->m_languageActions);
        EXPECT_EQ(CheckStates(bar->m_languageActions), c.checked);
        EXPECT_EQ(bar->m_pActLanguage->menu(), bar->m_pMenuLanguage);
        // These three entry texts are the same whatever the mask is.
        EXPECT_EQ(bar->m_pActLanguage->text(), "#32");
        EXPECT_EQ(bar->m_pActShowSettings->text(), "#33");
        EXPECT_EQ(bar->m_pActShowAbout->text(), "#34");
    }
}

TEST_F(TitleBar, ChoosingALanguageChecksItAloneAndReportsItsPosition)
{
    auto bar = MakeBar();
    std::vector<int> requests;
    // The signal carries the entry's index in m_languageActions, not its mask bit: Portuguese, bit
    // 6, reports 2.
    QObject::connect(bar.get(), &Widget_TitleBar::ChangeLanguageRequest, [&](int i) { requests.push_back(i); });
    ASSERT_EQ(bar->m_languageActions.size(), 3);

    bar->m_languageActions[2]->trigger();  // Portuguese, through the submenu's triggered(QAction*)
    EXPECT_EQ(requests, std::vector<int>{2});
    EXPECT_EQ(CheckStates(bar->m_languageActions), (std::vector<bool>{false, false, true}));

    bar->m_languageActions[0]->trigger();
    EXPECT_EQ(requests, (std::vector<int>{2, 0}));
    EXPECT_EQ(CheckStates(bar->m_languageActions), (std::vector<bool>{true, false, false}));

    // An action that is not a language entry reports -1 and leaves every entry unchecked.
    QAction stranger(nullptr);
    bar->ChangeLanguage(&stranger);
    EXPECT_EQ(requests.back(), -1);
    EXPECT_EQ(CheckStates(bar->m_languageActions), (std::vector<bool>{false, false, false}));
}

TEST_F(TitleBar, TitleAndLogoOfEachEdition)
{
    struct Case {
        const char* name;
        bool WJAppSettings::*flag;
        QString title;
        bool titleShown;
        QSize logo;  // empty: no logo
        bool leadingSpace;
    };
    // QZ's 48 x 48 window picture is scaled to 30 x 30. The three logo editions show
    // logo_small.png at its own 132 x 24 and hide the title, and only PLONKATER adds a leading
    // spacer. GORMIC changes only the title, and YAK looks plain here.
    const std::vector<Case> cases = {
        {"plain", nullptr, "WJPlayerTest", true, QSize(), false},
        {"QZ", &WJAppSettings::m_bQZ, "WJPlayerTest", true, QSize(30, 30), false},  // 48 x 48 fitted into the bar
        {"GORMIC", &WJAppSettings::m_bGORMIC, "Gormic Video Player", true, QSize(), false},
        {"PLONKATER", &WJAppSettings::m_bPLONKATER, "WJPlayerTest", false, QSize(132, 24), true},
        {"OLPIN", &WJAppSettings::m_bOLPIN, "WJPlayerTest", false, QSize(132, 24), false},
        {"BREXIL", &WJAppSettings::m_bBREXIL, "WJPlayerTest", false, QSize(132, 24), false},
        {"YAK", &WJAppSettings::m_bYAK, "WJPlayerTest", true, QSize(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEditions();
        if (c.flag)
            store->*c.flag = true;
        auto bar = MakeBar();
        EXPECT_EQ(bar->objectName(), "widget_titlebar");
        // The height of 30 and the title width of 300 hold for every edition.
        EXPECT_EQ(bar->height(), 30);
        EXPECT_EQ(bar->m_pLabTitle->objectName(), "TitleLabel");
        EXPECT_EQ(bar->m_pLabTitle->width(), 300);
        EXPECT_EQ(bar->m_pLabTitle->text(), c.title);
        EXPECT_EQ(bar->m_pLabTitle->isHidden(), !c.titleShown);
        EXPECT_EQ(bar->m_pLabLogo->isHidden(), c.logo.isEmpty());
        EXPECT_EQ(bar->m_pLabLogo->pixmap(Qt::ReturnByValue).size(), c.logo.isEmpty() ? QSize(0, 0) : c.logo);

        // Left to right: [16] logo 10 title 10 stretch menu min max close.
        QHBoxLayout* layout = bar->m_pLayoutBar;
        // The leading spacer shifts every later index by one, so 9 items become 10. Index first +
        // 4 is the stretch and is not checked.
        const int first = c.leadingSpace ? 1 : 0;
        ASSERT_EQ(layout->count(), first + 9);
        if (c.leadingSpace) {
            EXPECT_EQ(layout->itemAt(0)->spacerItem()->sizeHint().width(), 16);
        }
        EXPECT_EQ(layout->itemAt(first)->widget(), bar->m_pLabLogo);
        EXPECT_EQ(layout->itemAt(first + 1)->spacerItem()->sizeHint().width(), 10);
        EXPECT_EQ(layout->itemAt(first + 2)->widget(), bar->m_pLabTitle);
        EXPECT_EQ(layout->itemAt(first + 3)->spacerItem()->sizeHint().width(), 10);
        EXPECT_EQ(layout->itemAt(first + 5)->widget(), bar->m_pBtnMenu);
        EXPECT_EQ(layout->itemAt(first + 6)->widget(), bar->m_pBtnMin);
        EXPECT_EQ(layout->itemAt(first + 7)->widget(), bar->m_pBtnMax);
        EXPECT_EQ(layout->itemAt(first + 8)->widget(), bar->m_pBtnClose);
    }
}

TEST_F(TitleBar, ButtonsCarryTheirPictures)
{
    auto bar = MakeBar();
    struct Case {
        QToolButton* button;
        const char* name;
        const char* style;
    };
    // The max button alone has an empty style sheet and is checkable; all four buttons are 26 x
    // 26.
    for (const Case& c : {Case{bar->m_pBtnMenu, "ToolButton0", "background-image:url(:/icons/gray1/menu.png)"},
                          Case{bar->m_pBtnMin, "ToolButton0", "background-image:url(:/icons/gray1/min.png)"},
                          Case{bar->m_pBtnMax, "ToolButtonMax", ""},
                          Case{bar->m_pBtnClose, "ToolButton0", "background-image:url(:/icons/gray1/exit.png)"}}) {
        EXPECT_EQ(c.button->objectName(), c.name);
        EXPECT_EQ(c.button->styleSheet(), c.style);
        EXPECT_EQ(c.button->size(), QSize(26, 26));
    }
    EXPECT_TRUE(bar->m_pBtnMax->isCheckable());
    EXPECT_FALSE(bar->m_pBtnMax->isChecked());
}

TEST_F(TitleBar, DraggingTheBarMovesTheWindowByEachOffset)
{
    QWidget window;
    window.setGeometry(200, 150, 600, 100);
    auto* bar = new Widget_TitleBar(&window);
    bar->setGeometry(0, 0, 600, 30);
    std::vector<QPoint> offsets;
    // The slot moves the window as the bar's owner would. Each offset is measured from the
    // previous mouse position, not from the press: moves to +2,+1 and then +5,+3 give (2,1) and
    // then (3,2).
    QObject::connect(bar, &Widget_TitleBar::moveWindowRequest, [&](QPoint offset) {
        offsets.push_back(offset);
        window.move(window.pos() + offset);
    });
    const QPoint start = window.pos();
    const QPoint grip(300, 160);

    EXPECT_FALSE(SendMouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, grip));
    EXPECT_FALSE(SendMouse(bar, QEvent::MouseMove, Qt::LeftButton, grip + QPoint(2, 1)));
    EXPECT_FALSE(SendMouse(bar, QEvent::MouseMove, Qt::LeftButton, grip + QPoint(5, 3)));
    EXPECT_FALSE(SendMouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, grip + QPoint(5, 3)));
    EXPECT_EQ(offsets, (std::vector<QPoint>{QPoint(2, 1), QPoint(3, 2)}));
    EXPECT_EQ(window.pos(), start + QPoint(5, 3));

    // After the release, and under another button, moves move nothing.
    SendMouse(bar, QEvent::MouseMove, Qt::NoButton, grip + QPoint(40, 40));
    SendMouse(bar, QEvent::MouseButtonPress, Qt::RightButton, grip);
    SendMouse(bar, QEvent::MouseMove, Qt::RightButton, grip + QPoint(7, 7));
    // Neither the button-less move after the release nor the right-button drag adds an offset.
    EXPECT_EQ(offsets.size(), 2u);
    EXPECT_EQ(window.pos(), start + QPoint(5, 3));
}

TEST_F(TitleBar, DoubleClickTogglesMaximiseAndAsksTheWindow)
{
    auto bar = MakeBar();
    int requests = 0;
    QObject::connect(bar.get(), &Widget_TitleBar::maxWindowRequest, [&] { ++requests; });
    int clicks = 0;  // the owner's maximise slot hangs on clicked(); a double-click must not click
    QObject::connect(bar->m_pBtnMax, &QToolButton::clicked, [&] { ++clicks; });

    // The double-click toggles the max button with either mouse button: the left one checks it,
    // the right one unchecks it, and each asks the window once.
    EXPECT_FALSE(SendMouse(bar.get(), QEvent::MouseButtonDblClick, Qt::LeftButton, bar->mapToGlobal(QPoint(50, 5))));
    EXPECT_TRUE(bar->m_pBtnMax->isChecked());
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(SendMouse(bar.get(), QEvent::MouseButtonDblClick, Qt::RightButton, bar->mapToGlobal(QPoint(50, 5))));
    EXPECT_FALSE(bar->m_pBtnMax->isChecked());
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(clicks, 0);
}

TEST_F(TitleBar, EachMenuClickShowsANewMenuBelowTheButtonAndDropsTheOldOne)
{
    QWidget window;
    window.setGeometry(40, 60, 700, 100);
    auto* bar = new Widget_TitleBar(&window);
    bar->setGeometry(0, 0, 700, 30);
    window.show();
    // Counted before the first click, so the one popup left at the end can be counted on top.
    const int ownMenus = bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size();  // the submenu

    std::vector<QPointer<QMenu>> shown;
    // Each click replaces m_pMenuPopup and deletes the previous one. The QPointers of the first
    // two clicks therefore turn null, and only one popup child remains.
    for (int click = 0; click < 3; ++click) {
        bar->m_pBtnMenu->click();
        ASSERT_NE(bar->m_pMenuPopup, nullptr);
        shown.emplace_back(bar->m_pMenuPopup);
        EXPECT_TRUE(bar->m_pMenuPopup->isVisible());
        EXPECT_EQ(bar->m_pMenuPopup->parent(), bar);
        // The popup opens at the button's top-left on screen, 26 pixels lower, which is the
        // button's height.
        EXPECT_EQ(bar->m_pMenuPopup->pos(), bar->m_pBtnMenu->mapToGlobal(QPoint(0, 0)) + QPoint(0, 26));
        EXPECT_EQ(bar->m_pMenuPopup->actions(),
                  (QList<QAction*>{bar->m_pActLanguage, bar->m_pActShowSettings, bar->m_pActShowAbout}));
    }
    EXPECT_TRUE(shown[0].isNull());
    EXPECT_TRUE(shown[1].isNull());
    EXPECT_FALSE(shown[2].isNull());
    EXPECT_EQ(bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), ownMenus + 1);
    // The shared entries and the language submenu outlive the menus.
    EXPECT_EQ(bar->m_pActLanguage->menu(), bar->m_pMenuLanguage);
    EXPECT_EQ(bar->m_pMenuLanguage->actions().size(), 3);
}

TEST_F(TitleBar, SettingsDialogIsMadeOnceAndReloadedAtEveryShow)
{
    auto bar = MakeBar();
    // The dialog does not exist until settings are first shown.
    EXPECT_EQ(bar->m_pSettingsDlg, nullptr);
    int refreshes = 0;
    QObject::connect(bar.get(), &Widget_TitleBar::refreshSettings, [&] { ++refreshes; });

    // WindowFlag 1 shows as m_pRadNSOT checked and 2 as m_pRadSOT. The value is read again at each
    // show, not only when the dialog is made.
    store->WindowFlag.setValue(1);
    bar->m_pActShowSettings->trigger();
    Widget_Settings* dialog = bar->m_pSettingsDlg;
    ASSERT_NE(dialog, nullptr);
    // The dialog has no parent, so it is a window of its own.
    EXPECT_EQ(dialog->parent(), nullptr);
    EXPECT_EQ(int(dialog->windowFlags()), kDialogFlags);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->m_pRadNSOT->isChecked());
    EXPECT_EQ(dialog->m_pLabTitle->text(), "#33");

    dialog->hide();
    store->WindowFlag.setValue(2);
    bar->ShowSettingsWindow();
    EXPECT_EQ(bar->m_pSettingsDlg, dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->m_pRadSOT->isChecked());

    // The dialog's refresh reaches the bar's owner once, however often it was shown.
    dialog->m_pBtnApply->click();
    EXPECT_EQ(refreshes, 1);

    // A language switch reaches the dialog through the bar (a language
    // without a file: the program's own English words).
    InitXmlLanguage(QDir(Home()).filePath("missing.xml"));
    bar->SetUiText();
    EXPECT_EQ(dialog->m_pLabTitle->text(), "Settings");
    EXPECT_EQ(bar->m_pActShowSettings->text(), "Settings");
    EXPECT_EQ(Texts(bar->m_languageActions), (QStringList{"English", "Deutsch", QString::fromUtf8("Português")}));
    // Numbered texts are put back so later tests see #n texts again. The bar and the dialog only
    // take them up through another SetUiText call.
    wjplayertest::UseNumberedLanguage();
    bar->SetUiText();
    EXPECT_EQ(Texts(bar->m_languageActions), (QStringList{"#2", "#5", "#8"}));
    EXPECT_EQ(dialog->m_pLabTitle->text(), "#33");
}

TEST_F(TitleBar, AboutWindowIsMadeWithTheBarAndShownFromTheMenu)
{
    // Unlike the settings dialog, the About window exists as soon as the bar is made, hidden.
    // Triggering the entry shows that same object.
    auto bar = MakeBar();
    Widget_About* about = bar->m_pAboutDlg;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->parent(), nullptr);
    EXPECT_EQ(int(about->windowFlags()), kDialogFlags);
    EXPECT_FALSE(about->isVisible());
    bar->m_pActShowAbout->trigger();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(bar->m_pAboutDlg, about);
}

TEST_F(TitleBar, Screenshot)
{
    // The style sheet and the English file are used only when they exist, so without them the
    // screenshots are taken with default styling and numbered texts.
    QFile sheet(":/qss/gray1/Tellomar_gray1.qss");
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    const QString english = QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml");
    if (QFile::exists(english))
        InitXmlLanguage(english);
#ifdef WJ_PLAYER_BIN_DIR
    // The real edition pictures from the player's binary folder, when that folder is configured.
    Widget_TitleBar::s_pictureFolder = [] { return QStringLiteral(WJ_PLAYER_BIN_DIR "/"); };
#endif
    for (const char* edition : {"plain", "QZ", "PLONKATER"}) {
        ResetEditions();
        // The edition name is compared, so each round sets exactly one flag or, for "plain", none.
        store->m_bQZ = QByteArray(edition) == "QZ";
        store->m_bPLONKATER = QByteArray(edition) == "PLONKATER";
        // A fresh window for each round; its child bar is destroyed with it at the end of the loop
        // body.
        QWidget window;
        window.resize(960, 30);
        auto* bar = new Widget_TitleBar(&window);
        bar->setGeometry(0, 0, 960, 30);
        window.show();
        if (QByteArray(edition) == "plain") {
            bar->m_pBtnMenu->click();
            EXPECT_FALSE(wjplayertest::SaveScreenshot(bar->m_pMenuPopup, "title_bar_menu").isEmpty());
        }
        EXPECT_FALSE(wjplayertest::SaveScreenshot(bar, QString("title_bar_") + edition).isEmpty());
    }
}

}  // namespace
