// The player's small widgets: the slider, the layout menu, the welcome page's
// drops, the full-screen control bar, the About window and the background.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>
#include <QUrl>

#include <vector>

#include "CustomWidget.h"
#include "PlayerTestEnv.h"
#include "Slider.h"
#include "WJAppSettings.h"
#include "Widget_About.h"
#include "Widget_ControlBar.h"
#include "Widget_LayoutMenu.h"
#include "Widget_Welcome.h"
#include "XmlLanguage.h"

namespace {

// Qt resource path of the compiled-in style sheet. When the resource is absent, ApplyStyleSheet
// leaves the application's style alone, and the tests run with Qt's default look.
const char* const kStyleSheet = ":/qss/gray1/Tellomar_gray1.qss";

// The application's style sheet, once the compiled-in one exists, so that
// screenshots show the real look.
void ApplyStyleSheet()
{
    // Both the existence check and the open must succeed; otherwise nothing is applied and no
    // error is raised.
    QFile file(kStyleSheet);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
}

// wjplayertest::Home()'s path as a QString, so it can be handed to QDir when building icon paths.
QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

// Sends a mouse event at local x (y 5) the way the window system would.
bool SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, int x)
{
    // y is fixed at 5 so the point lies inside the 20-pixel-high slider. Every widget given here
    // is top-level, so the local and window positions can be the same point.
    const QPointF local(x, 5);
    // A release reports no button still held; a press or move reports the given button as held, as
    // Qt does for real input.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, widget->mapToGlobal(local.toPoint()), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
    // Callers ignore the result; the tests judge by the widget's state and signals instead.
    return event.isAccepted();
}

// ------------------------------------------------------------------ Slider

TEST(Slider, ClicksAndDragsFollowThePointer)
{
    struct Step {
        QEvent::Type type;
        Qt::MouseButton button;
        int x;
    };
    // value is the slider value expected after all steps. pressed and released count the
    // mySliderPressed and mySliderReleased signals.
    struct Case {
        const char* what;
        bool enabled;
        std::vector<Step> steps;
        int value, pressed, released;
    };
    const QEvent::Type press = QEvent::MouseButtonPress, move = QEvent::MouseMove,
                       release = QEvent::MouseButtonRelease;
    // Moves carry the held button: Qt drops button-less moves of a slider
    // without mouse tracking before they reach it.
    const Case cases[] = {
        {"click at a quarter", true, {{press, Qt::LeftButton, 50}}, 2500, 1, 0},
        {"click and release", true, {{press, Qt::LeftButton, 50}, {release, Qt::LeftButton, 50}}, 2500, 1, 1},
        {"drag past the right end", true, {{press, Qt::LeftButton, 50}, {move, Qt::LeftButton, 300}}, 10000, 1, 0},
        {"drag past the left end", true, {{press, Qt::LeftButton, 150}, {move, Qt::LeftButton, -40}}, 0, 1, 0},
        {"drag then release", true,
         {{press, Qt::LeftButton, 20},
          {move, Qt::LeftButton, 300},
          {release, Qt::LeftButton, 300},
          {move, Qt::LeftButton, 100}},
         10000, 1, 1},
        {"move without a press", true, {{move, Qt::LeftButton, 150}}, 1000, 0, 0},
        {"right button", true, {{press, Qt::RightButton, 150}, {release, Qt::RightButton, 150}}, 1000, 0, 1},
        {"disabled", false,
         {{press, Qt::LeftButton, 50}, {move, Qt::LeftButton, 150}, {release, Qt::LeftButton, 150}}, 1000, 0, 0},
    };
    // A fresh slider per case, so no drag state or signal connection carries over. Worked example:
    // width 200 and range 0..10000, so a press at x 50 is expected to give 50/200 × 10000 = 2500.
    // Moves to 300 or -40 are expected to clamp to 10000 or 0.
    for (const Case& c : cases) {
        Slider slider(nullptr, Qt::Horizontal);
        slider.setRange(0, 10000);
        slider.resize(200, 20);
        // Starting at 1000 rather than 0 makes cases that must leave the value alone
        // distinguishable from a jump to the left end.
        slider.setValue(1000);
        // The disabled case expects the whole press, move and release to change nothing and emit
        // nothing.
        slider.setEnabled(c.enabled);
        int pressed = 0, released = 0;
        // The lambdas capture the counters by reference. They are safe only because the slider,
        // and with it the connection, dies at the end of each iteration.
        QObject::connect(&slider, &Slider::mySliderPressed, [&] { ++pressed; });
        QObject::connect(&slider, &Slider::mySliderReleased, [&] { ++released; });
        for (const Step& s : c.steps)
            SendMouse(&slider, s.type, s.button, s.x);
        EXPECT_EQ(slider.value(), c.value) << c.what;
        EXPECT_EQ(pressed, c.pressed) << c.what;
        EXPECT_EQ(released, c.released) << c.what;
    }
}

// ------------------------------------------------------------ Layout menu

TEST(LayoutMenu, ButtonsEmitTheGridSide)
{
    Widget_LayoutMenu menu;
    // Only the window-type bits are compared, so extra hint flags on the menu do not fail the
    // check.
    EXPECT_EQ(menu.windowFlags() & Qt::WindowType_Mask, Qt::Popup);
    EXPECT_EQ(menu.objectName(), "Widget_LayoutMenu");
    EXPECT_EQ(menu.size(), QSize(250, 60));
    // The checks below rely on findChildren returning the buttons in the same order as pictures,
    // from 1x1 to 4x4.
    const QList<QToolButton*> buttons = menu.findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 4);
    std::vector<int> emitted;
    QObject::connect(&menu, &Widget_LayoutMenu::currentIndexChanged, [&](int n) { emitted.push_back(n); });
    const char* const pictures[] = {"1x1", "2x2", "3x3", "4x4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i]->objectName(), "LayoutButton");
        EXPECT_EQ(buttons[i]->styleSheet(), QString("background-image:url(:/icons/gray1/%1.png)").arg(pictures[i]));
        EXPECT_EQ(buttons[i]->size(), QSize(17, 17));
    }
    // The signal carries the grid side, one more than the button's index. Button 2 emits 3; then
    // buttons 0, 3 and 1 emit 1, 4 and 2.
    buttons[2]->click();
    EXPECT_EQ(emitted, std::vector<int>{3});
    buttons[0]->click();
    buttons[3]->click();
    buttons[1]->click();
    EXPECT_EQ(emitted, (std::vector<int>{3, 1, 4, 2}));
}

// ---------------------------------------------------------- Welcome page

TEST(WelcomePage, DropsOfAcceptedFiles)
{
    // edition is a pointer to a bool member of the settings singleton. It is set to true only for
    // its own case and cleared afterwards, so each case starts with no edition set.
    struct Case {
        const char* what;
        bool WJAppSettings::*edition;  // null: no edition
        QStringList urls;              // local files; empty: a text drop
        QString text;
        QString emitted;  // empty: nothing
    };
    // Only the first URL decides: "first refused" emits nothing although b.264 would pass.
    // Matching is case-sensitive (.WF is refused), and the extension may appear anywhere in the
    // path.
    const Case cases[] = {
        {"three files, first accepted", nullptr, {"/r/a.wf", "/r/b.264", "/r/c.avi"}, "", "/r/a.wf"},
        {"three files, first refused", nullptr, {"/r/a.265", "/r/b.264", "/r/c.avi"}, "", ""},
        {"play-list row", nullptr, {}, "/r/clip one.avi", "/r/clip one.avi"},
        {"empty text", nullptr, {}, "", ""},
        {"extension 265", nullptr, {"/r/a.265"}, "", ""},
        {"extension anywhere in the path", nullptr, {"/r/clip.264.bak"}, "", "/r/clip.264.bak"},
        {"case matters", nullptr, {"/r/a.WF"}, "", ""},
        {"YAK own", &WJAppSettings::m_bYAK, {"/r/a.Qyak"}, "", "/r/a.Qyak"},
        {"YAK refuses .wf", &WJAppSettings::m_bYAK, {"/r/a.wf"}, "", ""},
        {"TIVAN own", &WJAppSettings::m_bTIVAN, {"/r/a.tf"}, "", "/r/a.tf"},
        {"PLONKATER own", &WJAppSettings::m_bPLONKATER, {"/r/a.PKF"}, "", "/r/a.PKF"},
        {"PLONKATER .wf", &WJAppSettings::m_bPLONKATER, {}, "/r/a.wf", "/r/a.wf"},
        {"no edition refuses .tf", nullptr, {"/r/a.tf"}, "", ""},
    };
    // The settings object is shared by every test in the process, which is why each edition flag
    // is switched back off.
    WJAppSettings* settings = WJAppSettings::instance();
    Widget_Welcome page;
    EXPECT_TRUE(page.acceptDrops());
    for (const Case& c : cases) {
        if (c.edition)
            settings->*c.edition = true;
        QStringList emitted;
        // The connection is dropped at the end of each case. Left connected, a later signal would
        // write to an emitted list that no longer exists.
        const auto connection =
            QObject::connect(&page, &Widget_Welcome::DropFileToWelcome, [&](const QString& f) { emitted << f; });
        QMimeData data;
        // With no URLs the drop carries plain text, as a dragged play-list row does; the text
        // itself is taken as the path.
        if (c.urls.isEmpty()) {
            data.setText(c.text);
        } else {
            QList<QUrl> urls;
            for (const QString& path : c.urls)
                urls << QUrl::fromLocalFile(path);
            data.setUrls(urls);
        }
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Acceptance is cleared before sending, so the check below sees only what the page's own
        // handler decided.
        enter.ignore();
        QCoreApplication::sendEvent(&page, &enter);
        // The enter event is accepted for every case, refused files included; filtering happens
        // only at the drop. The offered Copy|Move is narrowed to Copy.
        EXPECT_TRUE(enter.isAccepted()) << c.what;
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << c.what;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &drop);
        // A drop emits at most one path: the expected one, or none when c.emitted is empty.
        EXPECT_EQ(emitted, c.emitted.isEmpty() ? QStringList() : QStringList{c.emitted}) << c.what;
        QObject::disconnect(connection);
        if (c.edition)
            settings->*c.edition = false;
    }
}

// ------------------------------------------------------------ Control bar

TEST(ControlBar, ControlsNamesAndHidingOnLeave)
{
    // The real style sheet is applied so the screenshot below shows the control bar's real look.
    ApplyStyleSheet();
    Widget_ControlBar bar;
    EXPECT_EQ(bar.objectName(), "ControlBar");
    EXPECT_TRUE(bar.hasMouseTracking());
    struct Button {
        QToolButton* button;
        const char* name;
        const char* picture;
        bool checkable;
        int side;
    };
    // Five transport buttons share the ToolButton2 style at 26 pixels. Play is the only 50-pixel
    // button, and play and sound are the only checkable ones.
    const Button buttons[] = {
        {bar.m_pBtnCBStop, "ToolButton2", "stop", false, 26},
        {bar.m_pBtnCBSingleBack, "ToolButton2", "singleBack", false, 26},
        {bar.m_pBtnCBSingleFoward, "ToolButton2", "singleFoward", false, 26},
        {bar.m_pBtnCBFast, "ToolButton2", "fast", false, 26},
        {bar.m_pBtnCBSlow, "ToolButton2", "slow", false, 26},
        {bar.m_pBtnCBPlay, "PlayButton", "play", true, 50},
        {bar.m_pBtnCBSound, "ToolButton", "sound_off", true, 26},
    };
    for (const Button& b : buttons) {
        EXPECT_EQ(b.button->objectName(), b.name) << b.picture;
        EXPECT_EQ(b.button->styleSheet(), QString("background-image:url(:/icons/gray1/%1.png)").arg(b.picture));
        EXPECT_EQ(b.button->isCheckable(), b.checkable) << b.picture;
        EXPECT_FALSE(b.button->isChecked()) << b.picture;
        // Equal minimum and maximum sizes mean each button is fixed square at its side length.
        EXPECT_EQ(b.button->minimumSize(), QSize(b.side, b.side)) << b.picture;
        EXPECT_EQ(b.button->maximumSize(), QSize(b.side, b.side)) << b.picture;
    }
    EXPECT_EQ(bar.m_pSlCBTime->minimum(), 0);
    // The time slider uses the same 0..10000 range as the Slider test, so its clicks map by the
    // same proportion.
    EXPECT_EQ(bar.m_pSlCBTime->maximum(), 10000);
    EXPECT_EQ(bar.m_pSlCBSound->maximum(), 100);
    EXPECT_EQ(bar.m_pSlCBSound->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar.m_pLabCBStatus->maximumSize(), QSize(30, 30));

    bar.resize(800, 80);
    bar.show();
    EXPECT_EQ(bar.height(), 80);
    // Sample texts and slider values are filled in so the screenshot shows a bar in use; the check
    // only expects a non-empty result.
    bar.label->setText("00:01:02");
    bar.label_2->setText("01:00:00");
    bar.m_pSlCBTime->setValue(3000);
    bar.m_pSlCBSound->setValue(60);
    bar.m_pLabCBStatus->setText("x2");
    EXPECT_FALSE(wjplayertest::SaveScreenshot(&bar, "control_bar").isEmpty());

    // Moving inside and entering keep it; the mouse leaving hides it, and the
    // event goes on to the bar's own handling.
    QEvent enter(QEvent::Enter);
    // Entering and then moving at x 400 must leave the bar shown. Only the Leave event hides it.
    QCoreApplication::sendEvent(&bar, &enter);
    SendMouse(&bar, QEvent::MouseMove, Qt::NoButton, 400);
    EXPECT_TRUE(bar.isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bar, &leave);
    EXPECT_TRUE(bar.isHidden());
    bar.show();
    EXPECT_TRUE(bar.isVisible());  // shown again by its owner on the next movement
}

// ----------------------------------------------------------- About window

QString WriteIcon()
{
    // A 64×64 solid image is saved under a folder whose name contains a space, and mkpath creates
    // that folder first. The path is returned for the About window to load.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(20, 160, 90));
    const QString path = QDir(Home()).filePath("icon dir/window.png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(image.save(path));
    return path;
}

TEST(AboutWindow, IconVersionAndNotice)
{
    ApplyStyleSheet();
    // With the numbered language, text 77 reads "#77". The version line is that text followed by
    // the version: "#77" + "2.3.4" gives "#772.3.4".
    wjplayertest::UseNumberedLanguage();
    WJAppSettings::instance()->m_strVersion = "2.3.4";
    Widget_About about(nullptr, WriteIcon());
    EXPECT_EQ(about.objectName(), "AboutWidget");
    EXPECT_EQ(about.size(), QSize(400, 300));
    EXPECT_EQ(about.m_pLabIcon->pixmap(Qt::ReturnByValue).size(), QSize(64, 64));
    EXPECT_TRUE(about.m_pLabIcon->hasScaledContents());
    EXPECT_EQ(about.m_pLabVersion->text(), "#772.3.4");
    const QStringList notice = about.m_pLabelInfo->text().split('\n');
    ASSERT_EQ(notice.size(), 3);
    // The notice has exactly three lines: the running Qt version with "(qt.io)", the company's
    // name, then the licence.
    EXPECT_TRUE(notice[0].contains(QT_VERSION_STR)) << notice[0].toStdString();
    EXPECT_TRUE(notice[0].contains("(qt.io)"));
    EXPECT_TRUE(notice[1].contains("The Qt Company Ltd."));
    EXPECT_TRUE(notice[2].contains("GNU LGPLv3"));
    EXPECT_EQ(about.m_pBtnClose->objectName(), "ToolButton0");
    EXPECT_EQ(about.m_pBtnClose->styleSheet(), "background-image:url(:/icons/gray1/exit.png)");

    // The version line is set once.
    InitXmlLanguage(QDir(Home()).filePath("missing.xml"));
    WJAppSettings::instance()->m_strVersion = "9";
    EXPECT_EQ(about.m_pLabVersion->text(), "#772.3.4");

    about.show();
    EXPECT_FALSE(wjplayertest::SaveScreenshot(&about, "about_window").isEmpty());
    // The English file is optional. Without it, only the numbered-language screenshot is taken.
    const QString english = QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml");
    if (QFile::exists(english)) {
        InitXmlLanguage(english);
        WJAppSettings::instance()->m_strVersion = "1.0.0";
        Widget_About look(nullptr, QDir(Home()).filePath("icon dir/window.png"));
        look.show();
        EXPECT_FALSE(wjplayertest::SaveScreenshot(&look, "about_window_english").isEmpty());
    }
    about.m_pBtnClose->click();
    EXPECT_TRUE(about.isHidden());
}

TEST(AboutWindow, WithoutIconOrLanguageShowsTheVersionInEnglish)
{
    // With no language loaded, the version line falls back to "Version " plus the version that
    // InitCampany stored.
    UnInitXmlLanguage();
    WJAppSettings::instance()->InitCampany("tellomar", "1.0.0", false);
    EXPECT_EQ(Widget_About::IconPath(), QCoreApplication::applicationDirPath() + "/window.png");
    // An icon path in a folder that does not exist gives an empty pixmap, not a failure.
    Widget_About about(nullptr, QDir(Home()).filePath("no such folder/window.png"));
    EXPECT_TRUE(about.m_pLabIcon->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(about.m_pLabVersion->text(), "Version 1.0.0");
    // The window of the program reads the executable's folder.
    Widget_About real;
    EXPECT_EQ(real.m_pLabVersion->text(), "Version 1.0.0");
    // The default-constructed window loads IconPath(), so its pixmap is present exactly when that
    // file exists beside the executable.
    EXPECT_EQ(!real.m_pLabIcon->pixmap(Qt::ReturnByValue).isNull(), QFile::exists(Widget_About::IconPath()));
}

TEST(AboutWindow, EveryLanguageShowsTheVersionLineWhole)
{
    const wjplayertest::PlayerStyle style;
    WJAppSettings::instance()->m_strVersion = "1.0.0";
    for (const QString& language : wjplayertest::LanguageNames()) {
        wjplayertest::UseLanguage(language);
        Widget_About about(nullptr, QDir(Home()).filePath("icon dir/window.png"));
        about.show();
        // Each language's string 77 followed by the version must be drawn in full in that
        // language's About window.
        wjplayertest::ExpectEveryTextShown(&about, "about_window_" + language, {LoadStringFromID(77) + "1.0.0"});
    }
    // The language is unloaded so later tests start without one.
    UnInitXmlLanguage();
}

// ------------------------------------------------------------- Background

TEST(Background, PictureStretchedOverTheWholeWidget)
{
    const QImage picture(":/icons/gray1/background.png");
    // The test is skipped rather than failed when the resource image is not built in.
    if (picture.isNull())
        GTEST_SKIP() << "the compiled-in pictures are not built";
    // A wide size and a tall size together show that the picture is stretched without keeping its
    // aspect ratio.
    for (const QSize size : {QSize(300, 60), QSize(90, 400)}) {
        CustomWidget widget;
        widget.resize(size);
        const QImage shot = widget.grab().toImage();
        ASSERT_EQ(shot.size(), size);
        // The expected pixels come from scaling the source picture the same way and converting it
        // to the grab's format, so colours compare directly.
        const QImage expected =
            picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(shot.format());
        // Corners and centre match the stretched picture.
        const int w = size.width(), h = size.height();
        // The four corners are taken one pixel inside the edges, plus the centre. A tolerance of
        // 40 per channel allows for smoothing differences between the two scalings.
        const QPoint points[] = {{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}, {w / 2, h / 2}};
        for (const QPoint p : points) {
            const QColor a = shot.pixelColor(p), b = expected.pixelColor(p);
            EXPECT_NEAR(a.red(), b.red(), 40) << size.width() << "x" << size.height();
            EXPECT_NEAR(a.green(), b.green(), 40);
            EXPECT_NEAR(a.blue(), b.blue(), 40);
        }
    }
}

}  // namespace
