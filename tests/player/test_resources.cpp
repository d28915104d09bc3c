// The compiled-in resources (style sheet and pictures), the style sheet's
// button states and object-name hooks, and the edition pictures beside the
// executable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PlayerTestEnv.h"

namespace {

// The style sheet's resource path. ReadStyleSheet opens it and ApplyStyleSheet installs its text
// on the whole application, so every widget made afterwards in this test process is styled by it.
const char* const kStyleSheet = ":/qss/gray1/Tellomar_gray1.qss";

// The pictures that the widgets and the style sheet name.
const QStringList kIcons = {
    "sound_off", "play", "max_normal", "openFile", "slow", "max_max", "fullScreen", "min", "singleFoward",
    "leftFrame", "capture2", "zoom", "record", "close", "photo", "open", "layout", "groove", "singleBack",
    "background", "addpage", "subpage", "add", "search", "fast", "1x1", "playall", "stopall", "2x2", "stick2",
    "stick0", "stick1", "basic", "cursor", "3x3", "titleBackground", "title", "playMode", "stop", "clear",
    "rightFrame", "4x4", "openDir", "capture", "menu", "pause", "sound_on", "exit", "show", "hide"};

// The button states the style sheet gives distinct pictures. MakeButton turns each one into a
// widget flag, and StateName labels failures with it.
enum class State { Normal, Hover, Pressed, Checked, Disabled };

// Gives the text for a state in test messages. Every enumerator returns inside the switch, so the
// trailing "?" is reached only for a value outside the enum.
const char* StateName(State s)
{
    switch (s) {
    case State::Normal: return "normal";
    case State::Hover: return "hover";
    case State::Pressed: return "pressed";
    case State::Checked: return "checked";
    case State::Disabled: return "disabled";
    }
    return "?";
}

// One state of a family, paired with the vertical offset into the picture strip that the button
// shows while in that state.
struct StateRow {
    State state;
    int row;  // the picture row shown at the button's top
};

// A button family as the style sheet defines it: the object name, the
// picture's size, the button's size, and the picture row each state shows.
struct Family {
    const char* objectName;
    int pictureWidth;
    int pictureHeight;
    int buttonWidth;
    int buttonHeight;
    // Only the listed states are checked. ButtonsShowTheirStatesRowsOfTheStrip compares a grab
    // against every row listed here, and the contact sheet lays the buttons out in this order.
    std::vector<StateRow> states;
};

// Worked example: a ToolButton0 picture is 24 by 72 inside a 26 by 26 button. Window centres it at
// x = (26-24)/2 = 1. Normal shows picture rows 0 to 25 and hover shows rows from 24. Pressed
// starts at row 48 and would run to row 73, past the strip's end, so its last two rows are
// background.
const Family kToolButton0{"ToolButton0", 24, 72, 26, 26,
                          {{State::Normal, 0}, {State::Hover, 24}, {State::Pressed, 48}}};
// kToolButton and kToolButton1 share one geometry. Their windows start at 2, 28 and 54, a step of
// 26 that equals the button's height, and 54 + 26 = 80 is the strip's height.
const Family kToolButton{"ToolButton", 26, 80, 26, 26, {{State::Normal, 2}, {State::Hover, 28}, {State::Pressed, 54}}};
const Family kToolButton1{"ToolButton1", 26, 80, 26, 26,
                          {{State::Normal, 2}, {State::Hover, 28}, {State::Pressed, 54}}};
// Each ToolButton2 window is 26 rows, so the disabled window from row 79 ends exactly at row 105,
// the strip's end.
const Family kToolButton2{"ToolButton2", 26, 105, 26, 26,
                          {{State::Normal, 1}, {State::Hover, 27}, {State::Pressed, 53}, {State::Disabled, 79}}};
// This family shares ToolButton2's object name but is a 28 by 27 button over a 28 by 106 strip.
// MakeButton fixes each button to its family's size, so the stick pictures are grabbed at 28 by
// 27.
const Family kToolButton2Stick{"ToolButton2", 28, 106, 28, 27,
                               {{State::Normal, 1}, {State::Hover, 27}, {State::Pressed, 53}, {State::Disabled, 79}}};
// Here checked takes the place of pressed, and MakeButton makes the button checkable before
// checking it. The disabled window from row 80 ends at row 106.
const Family kToolButton3{"ToolButton3", 26, 106, 26, 26,
                          {{State::Normal, 2}, {State::Hover, 28}, {State::Checked, 54}, {State::Disabled, 80}}};
// Play buttons step 50 rows per state from row 2: 2, 52, 102. The last window ends at 102 + 50 =
// 152, the strip's height.
const Family kPlayButton{"PlayButton", 50, 152, 50, 50,
                         {{State::Normal, 2}, {State::Hover, 52}, {State::Pressed, 102}}};
// A step of 45 from row 2 gives 2, 47 and 92, and 92 + 45 = 137, the strip's height.
const Family kSearchBtn{"SearchBtn", 45, 137, 45, 45, {{State::Normal, 2}, {State::Hover, 47}, {State::Checked, 92}}};
// The steps here are 21 and 20, with 22-row windows, so adjacent states' windows overlap by a row
// or two. The pressed window covers rows 41 to 62, the strip's last row.
const Family kBtnDelete{"BtnDelete", 22, 63, 22, 22, {{State::Normal, 0}, {State::Hover, 21}, {State::Pressed, 41}}};
// A step of 17 from row 0 gives 0, 17 and 34, and 34 + 17 = 51.
const Family kLayoutButton{"LayoutButton", 17, 51, 17, 17,
                           {{State::Normal, 0}, {State::Hover, 17}, {State::Checked, 34}}};
// The wide and narrow OpenFile families share the object name and the 42-row step. They differ
// only in width, and each button is as wide as its picture, so Window adds no offset.
const Family kOpenFileWide{"OpenFile", 123, 126, 123, 42,
                           {{State::Normal, 0}, {State::Hover, 42}, {State::Pressed, 84}}};
const Family kOpenFileNarrow{"OpenFile", 33, 126, 33, 42,
                             {{State::Normal, 0}, {State::Hover, 42}, {State::Pressed, 84}}};
// Square 80-pixel windows start at rows 0, 80 and 160 of a 240-row strip.
// ButtonsShowTheirStatesRowsOfTheStrip and the contact sheet make one button per listed state from
// it.
const Family kSettingBtn{"SettingBtn", 80, 240, 80, 80,
                         {{State::Normal, 0}, {State::Hover, 80}, {State::Checked, 160}}};

// Links a picture's base name to the family whose geometry its strip must match. Several pictures
// point at the same family.
struct ButtonPicture {
    const char* name;
    const Family* family;
};

// Every button picture with the family of the buttons that show it.
const ButtonPicture kButtonPictures[] = {
    {"menu", &kToolButton0},        {"min", &kToolButton0},         {"exit", &kToolButton0},
    {"max_normal", &kToolButton0},  {"max_max", &kToolButton0},     {"sound_off", &kToolButton},
    {"sound_on", &kToolButton},     {"show", &kToolButton},         {"hide", &kToolButton},
    {"add", &kToolButton1},         {"clear", &kToolButton1},       {"playMode", &kToolButton1},
    {"stop", &kToolButton2},        {"singleBack", &kToolButton2},  {"singleFoward", &kToolButton2},
    {"fast", &kToolButton2},        {"slow", &kToolButton2},        {"playall", &kToolButton2},
    {"stopall", &kToolButton2},     {"fullScreen", &kToolButton2},  {"capture", &kToolButton2},
    {"layout", &kToolButton2},      {"open", &kToolButton2},        {"stick0", &kToolButton2Stick},
    {"stick1", &kToolButton2Stick}, {"stick2", &kToolButton2Stick}, {"zoom", &kToolButton3},
    {"record", &kToolButton3},      {"play", &kPlayButton},         {"pause", &kPlayButton},
    {"search", &kSearchBtn},        {"close", &kBtnDelete},         {"1x1", &kLayoutButton},
    {"2x2", &kLayoutButton},        {"3x3", &kLayoutButton},        {"4x4", &kLayoutButton},
    {"openFile", &kOpenFileWide},   {"openDir", &kOpenFileNarrow},  {"basic", &kSettingBtn},
    {"capture2", &kSettingBtn},
};

// Builds the gray1 icon path used both to load pictures and inside the url() of each button's own
// style sheet.
QString IconPath(const QString& name) { return ":/icons/gray1/" + name + ".png"; }

// Converting to ARGB32 gives every picture the same pixel layout for Difference and pixel reads. A
// missing resource gives a null image.
QImage LoadIcon(const QString& name) { return QImage(IconPath(name)).convertToFormat(QImage::Format_ARGB32); }

// Returns an empty string when the resource cannot be opened. ApplyStyleSheet and
// HoldExactlyTheNamedPicturesAndTheStyleSheet treat that as a failure.
QString ReadStyleSheet()
{
    QFile file(kStyleSheet);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// In a void helper, ASSERT_FALSE returns only from this helper. The calling test carries on, with
// the application keeping its previous sheet.
void ApplyStyleSheet()
{
    const QString sheet = ReadStyleSheet();
    ASSERT_FALSE(sheet.isEmpty());
    qApp->setStyleSheet(sheet);
}

// Polishing first puts the sheet's rules in force before grab renders the widget. The pixel is
// read in the widget's own coordinates.
QColor PixelAt(QWidget* widget, int x, int y)
{
    widget->ensurePolished();
    return widget->grab().toImage().pixelColor(x, y);
}

// The mean difference per channel of two images of one size.
double Difference(const QImage& a, const QImage& b)
{
    // Both images become ARGB32 so each scanline can be read as a QRgb array. Alpha is left out of
    // the sum.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    // A size mismatch gives 1e9, far above the largest real mean of 255. It therefore fails every
    // threshold and never wins a best-match search.
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // Worked example: two 26 by 26 images that differ only by 255 in red at one pixel give 255 /
    // (3 × 676) ≈ 0.126.
    return sum / (3.0 * x.width() * x.height());
}

// The picture rows a button shows at a time, from the given row on, over
// the given background.
QImage Window(const QImage& picture, int row, int width, int height, const QColor& background = Qt::transparent)
{
    // The picture is centred horizontally: a 24-wide strip in a 26-wide window lands at x = 1, and
    // a 28-wide strip in a 28-wide window at x = 0. y = -row lifts the state's rows to the top,
    // and rows beyond the strip keep the background.
    QImage window(width, height, QImage::Format_ARGB32);
    window.fill(background);
    QPainter p(&window);
    p.drawImage(QPoint((width - picture.width()) / 2, -row), picture);
    return window;
}

// A button of the family showing the picture (none for an empty name) in a
// state; hover is the under-mouse flag, as the offscreen platform has no
// pointer.
std::unique_ptr<QToolButton> MakeButton(const Family& f, const QString& picture, State state)
{
    // The object name selects the family's rules in the application sheet. The button's own sheet
    // sets only the background image, which is none for an empty name so that Expected can grab
    // the plain background.
    auto button = std::make_unique<QToolButton>();
    button->setObjectName(f.objectName);
    button->setFixedSize(f.buttonWidth, f.buttonHeight);
    button->setStyleSheet(picture.isEmpty() ? QString("background-image:none")
                                            : "background-image:url(" + IconPath(picture) + ")");
    switch (state) {
    case State::Normal: break;
    // Hover is faked with the flag and pressed with setDown. Checked needs setCheckable first,
    // because setChecked does nothing on a button that isn't checkable.
    case State::Hover: button->setAttribute(Qt::WA_UnderMouse, true); break;
    case State::Pressed: button->setDown(true); break;
    case State::Checked:
        button->setCheckable(true);
        button->setChecked(true);
        break;
    case State::Disabled: button->setEnabled(false); break;
    }
    // Polished before returning, so the caller's grab already shows the sheet's rules.
    button->ensurePolished();
    return button;
}

// What a button of the family shows in a state: its background with the
// state's rows of the picture over it.
QImage Expected(const Family& f, const QString& picture, State state, int row)
{
    // The plain button is grabbed in the same state, so any state-dependent background or border
    // is part of the expectation. Only the picture rows vary with the row argument.
    QImage image = MakeButton(f, QString(), state)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter p(&image);
    p.drawImage(0, 0, Window(LoadIcon(picture), row, f.buttonWidth, f.buttonHeight));
    return image;
}

// Collects the warnings that Qt reports while the object lives.
class WarningLog {
public:
    // Keeps the previous handler so the destructor can restore it. Messages go to a
    // function-static list shared by every log and never cleared, so a later log also sees earlier
    // messages.
    WarningLog() { m_previous = qInstallMessageHandler(&WarningLog::Handle); }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Only warnings and worse are kept. Debug and info messages are dropped here and never
        // reach the previous handler.
        if (type != QtDebugMsg && type != QtInfoMsg)
            Messages() << message;
    }
    QtMessageHandler m_previous = nullptr;
};

TEST(Resources, HoldExactlyTheNamedPicturesAndTheStyleSheet)
{
    QSet<QString> found;
    // QDirIterator is used without its subdirectories flag here, so only the directory's top level
    // is read.
    for (QDirIterator it(":/icons/gray1"); it.hasNext();)
        found.insert(QFileInfo(it.next()).fileName());
    QSet<QString> expected;
    for (const QString& name : kIcons)
        expected.insert(name + ".png");
    // Guards kIcons against duplicates: a QSet collapses repeats, which would leave fewer than 50
    // names.
    EXPECT_EQ(expected.size(), 50);
    // Set equality catches both missing pictures and extra ones in the resources.
    EXPECT_EQ(found, expected);
    for (const QString& name : kIcons)
        EXPECT_FALSE(QImage(IconPath(name)).isNull()) << name.toStdString();
    for (const char* path : {":/qss/gray1/search.png", ":/qss/gray1/handle.png"})
        EXPECT_FALSE(QImage(path).isNull()) << path;
    EXPECT_EQ(QImage(":/qss/gray1/handle.png").size(), QSize(10, 10));
    EXPECT_FALSE(ReadStyleSheet().isEmpty());
}

TEST(Resources, ButtonPicturesAreStripsOfTheirFamilysStates)
{
    for (const ButtonPicture& b : kButtonPictures) {
        SCOPED_TRACE(b.name);
        const Family& f = *b.family;
        const QImage picture = LoadIcon(b.name);
        // The exact size keeps every listed state's window within the strip the family describes.
        ASSERT_EQ(picture.size(), QSize(f.pictureWidth, f.pictureHeight));
        // Every state shows something on the window's red, and no two
        // states look alike there.
        const QColor red(90, 0, 18);
        QImage empty(f.buttonWidth, f.buttonHeight, QImage::Format_ARGB32);
        empty.fill(red);
        std::vector<QImage> windows;
        for (const StateRow& s : f.states) {
            windows.push_back(Window(picture, s.row, f.buttonWidth, f.buttonHeight, red));
            // A mean difference above 2.0 from the plain red window means the state actually draws
            // something visible.
            EXPECT_GT(Difference(windows.back(), empty), 2.0) << StateName(s.state);
        }
        for (size_t i = 0; i < windows.size(); ++i)
            for (size_t j = i + 1; j < windows.size(); ++j)
                EXPECT_GT(Difference(windows[i], windows[j]), 2.0)
                    << StateName(f.states[i].state) << " vs " << StateName(f.states[j].state);
    }
}

TEST(StyleSheet, ParsesAndNamesOnlyExistingPictures)
{
    const QString sheet = ReadStyleSheet();
    QRegularExpression url("url\\(([^)]*)\\)");
    int urls = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++urls) {
        const QString path = it.next().captured(1).trimmed();
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
    // More than five urls must be found, so an empty or unreadable sheet fails here as well as
    // through its images.
    EXPECT_GT(urls, 5);

    // The log starts before the sheet is applied, so warnings from setStyleSheet, polishing and
    // painting are all collected.
    WarningLog log;
    ApplyStyleSheet();
    // Widgets of every styled kind, polished and painted.
    QFrame root;
    root.setObjectName("ControlBar");
    auto* grid = new QGridLayout(&root);
    const char* names[] = {"ToolButton", "ToolButton0", "ToolButtonMax", "ToolButton1", "ToolButton2",
                           "ToolButton3", "PlayButton",  "SearchBtn",     "BtnDelete",   "OpenFile",
                           "LayoutButton", "SettingBtn"};
    int column = 0;
    for (const char* name : names) {
        auto* button = new QToolButton(&root);
        button->setObjectName(name);
        button->setStyleSheet("background-image:url(:/icons/gray1/stop.png)");
        grid->addWidget(button, 0, column++);
    }
    auto* menu = new QMenu(&root);
    menu->addAction("entry")->setCheckable(true);
    // Grabbing polishes and paints the frame with its buttons and the separate popup menu, so
    // sheet parts that Qt only reports then are reported within this test.
    root.grab();
    menu->grab();
    for (const QString& message : WarningLog::Messages())
        EXPECT_FALSE(message.contains("Could not parse")) << message.toStdString();
}

// Each button picture, on a button of its family in each of the family's
// states, shows that state's rows and no other state's.
TEST(StyleSheet, ButtonsShowTheirStatesRowsOfTheStrip)
{
    ApplyStyleSheet();
    for (const ButtonPicture& b : kButtonPictures) {
        const Family& f = *b.family;
        for (const StateRow& shown : f.states) {
            SCOPED_TRACE(std::string(b.name) + " " + StateName(shown.state));
            const QImage grabbed = MakeButton(f, b.name, shown.state)->grab().toImage();
            ASSERT_EQ(grabbed.size(), QSize(f.buttonWidth, f.buttonHeight));
            double best = 1e9;
            State bestState = State::Normal;
            for (const StateRow& candidate : f.states) {
                // Expected keeps the shown state's background and swaps only the row. The nearest
                // candidate therefore names the strip rows the sheet actually displayed.
                const double d = Difference(grabbed, Expected(f, b.name, shown.state, candidate.row));
                if (d < best) {
                    best = d;
                    bestState = candidate.state;
                }
            }
            // Two checks must both pass: the closest candidate must be the shown state itself, and
            // the match must be near-exact, under 0.5 per channel on average.
            EXPECT_STREQ(StateName(bestState), StateName(shown.state));
            EXPECT_LT(best, 0.5);
        }
    }
}

// The maximise button changes its picture with its check state.
TEST(StyleSheet, MaximiseButtonShowsTheRestorePictureWhenChecked)
{
    ApplyStyleSheet();
    QToolButton button;
    // ToolButtonMax has no entry in kButtonPictures. Its pictures come from the application sheet
    // alone, so no per-button background image is set.
    button.setObjectName("ToolButtonMax");
    button.setFixedSize(26, 26);
    button.setCheckable(true);
    button.ensurePolished();
    const QImage unchecked = button.grab().toImage();
    button.setChecked(true);
    const QImage checked = button.grab().toImage();
    // The expected background is a ToolButton0 button with no picture. Only row 0 of max_normal
    // and max_max is compared.
    auto background = MakeButton(kToolButton0, QString(), State::Normal);
    QImage expectNormal = background->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage expectMax = expectNormal;
    {
        QPainter p(&expectNormal);
        p.drawImage(0, 0, Window(LoadIcon("max_normal"), 0, 26, 26));
        QPainter q(&expectMax);
        q.drawImage(0, 0, Window(LoadIcon("max_max"), 0, 26, 26));
    }
    EXPECT_LT(Difference(unchecked, expectNormal), 0.5);
    EXPECT_LT(Difference(checked, expectMax), 0.5);
}

TEST(StyleSheet, StylesWidgetsByObjectName)
{
    ApplyStyleSheet();
    struct Case {
        const char* objectName;
        QWidget* widget;
        QPoint at;
        QColor colour;
    };
    const QImage leftFrame = LoadIcon("leftFrame");
    QFrame controlBar, about, search, left;
    QStackedWidget stack;
    QPushButton push;
    QMenu menu;
    menu.addAction("entry");
    // Each colour is sampled at a point inside the widget. FrameLeft expects the leftFrame
    // picture's own pixel at the same point, and the menu has no object name, so its colour comes
    // from rules that don't name it.
    const Case cases[] = {
        {"ControlBar", &controlBar, {100, 40}, QColor(90, 0, 18)},
        {"AboutWidget", &about, {100, 40}, QColor(90, 0, 18)},
        {"SearchWidget", &search, {100, 40}, Qt::white},
        {"mainStacedWidget", &stack, {100, 40}, QColor(0, 12, 17)},
        {"FrameLeft", &left, {135, 22}, leftFrame.pixelColor(135, 22)},
        {"PushButton", &push, {6, 15}, QColor(90, 0, 18)},
        {"", &menu, {4, 2}, QColor(56, 4, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectName);
        if (*c.objectName)
            c.widget->setObjectName(c.objectName);
        // Sizes are chosen so each sample point lies inside the widget. The menu keeps its own
        // size and is sampled at (4, 2).
        if (c.widget == &left)
            c.widget->setFixedSize(270, 45);
        else if (c.widget == &push)
            c.widget->setFixedSize(80, 30);
        else if (c.widget != &menu)
            c.widget->setFixedSize(200, 80);
        EXPECT_EQ(PixelAt(c.widget, c.at.x(), c.at.y()).rgb(), c.colour.rgb());
    }

    struct FontCase {
        const char* objectName;
        int pixelSize;
        bool bold;
    };
    // Each label is polished before its font is read, so the font comes from the sheet's rules for
    // its object name.
    for (const FontCase& c : {FontCase{"SizeLabel", 11, false}, FontCase{"TitleLab", 16, true},
                              FontCase{"anyLabel", 13, true}}) {
        SCOPED_TRACE(c.objectName);
        QLabel label("text");
        label.setObjectName(c.objectName);
        label.ensurePolished();
        EXPECT_EQ(label.font().pixelSize(), c.pixelSize);
        EXPECT_EQ(label.font().bold(), c.bold);
    }
    // A tool button with no object name checks the sheet's default pixel size and family for that
    // kind.
    QToolButton button;
    button.ensurePolished();
    EXPECT_EQ(button.font().pixelSize(), 12);
    EXPECT_EQ(button.font().family(), "Arial");
}

TEST(EditionPictures, LieBesideTheExecutable)
{
    // The directory comes from the WJ_PLAYER_BIN_DIR macro. Both edition pictures must exist there
    // and load.
    const QDir bin(WJ_PLAYER_BIN_DIR);
    const QImage icon(bin.filePath("window.png"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_GE(icon.width(), 48);
    EXPECT_EQ(icon.width(), icon.height());
    const QImage logo(bin.filePath("logo_small.png"));
    ASSERT_FALSE(logo.isNull());
    // The logo must be more than twice as wide as it is high.
    EXPECT_GT(logo.width(), 2 * logo.height());
    EXPECT_LE(logo.height(), 30);  // the title bar is 30 pixels high
}

// For review: every picture on the window's red (small ones doubled), and every family's button
// in each state under the style sheet.
TEST(ContactSheet, SavesThePicturesAndTheButtonStates)
{
    ApplyStyleSheet();
    QStringList all;
    for (const QString& name : kIcons)
        all << IconPath(name);
    all << ":/qss/gray1/search.png" << ":/qss/gray1/handle.png";
    const int sheetWidth = 1200;
    // The canvas is 4000 rows high. Anything drawn below that is clipped, and the saved image is
    // cropped to y + 70.
    QImage sheet(sheetWidth, 4000, QImage::Format_ARGB32);
    sheet.fill(QColor(90, 0, 18));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    int x = 10, y = 10, rowHeight = 0;
    for (const QString& path : all) {
        // Small pictures twice their size, pixel for pixel; large ones reduced.
        QImage picture(path);
        // Worked example: a 50 by 50 icon becomes 100 by 100, a 400-wide picture shrinks to 300,
        // and a 200-wide one stays as it is.
        if (picture.width() > 300)
            picture = picture.scaledToWidth(300, Qt::SmoothTransformation);
        else if (picture.width() <= 140)
            picture = picture.scaled(picture.size() * 2);
        const int w = std::max(picture.width(), 80);
        // Wraps when the next cell would pass the right margin. Each cell takes at least 80 pixels
        // plus a 14-pixel gap, and rows are spaced by the tallest picture plus 24 for captions.
        if (x + w > sheetWidth - 10) {
            x = 10;
            y += rowHeight + 24;
            rowHeight = 0;
        }
        p.drawImage(x, y, picture);
        p.drawText(x, y + picture.height() + 14, QFileInfo(path).completeBaseName());
        x += w + 14;
        rowHeight = std::max(rowHeight, picture.height());
    }
    const QDir bin(WJ_PLAYER_BIN_DIR);
    y += rowHeight + 30;
    p.drawImage(10, y, QImage(bin.filePath("window.png")));
    p.drawImage(80, y, QImage(bin.filePath("logo_small.png")));
    p.end();
    QLabel pictures;
    // Converted to a pixmap only after cropping, so the label is sized to the drawn area.
    const QPixmap sheetPixmap = QPixmap::fromImage(sheet.copy(0, 0, sheetWidth, y + 70));
    pictures.setPixmap(sheetPixmap);
    pictures.resize(sheetPixmap.size());
    EXPECT_FALSE(wjplayertest::SaveScreenshot(&pictures, "resources_pictures").isEmpty());

    QFrame states;
    states.setObjectName("ControlBar");
    auto* grid = new QGridLayout(&states);
    int row = 0;
    for (const ButtonPicture& b : kButtonPictures) {
        auto* label = new QLabel(b.name, &states);
        // Two pictures share each grid row. Even ones start at column 0 and odd ones at column 6,
        // and their state buttons follow in columns 1–4 or 7–10, so the halves never collide.
        grid->addWidget(label, row / 2, (row % 2) * 6);
        int column = 1;
        for (const StateRow& s : b.family->states) {
            // release gives up the unique_ptr, and setParent makes the frame delete the button.
            QToolButton* button = MakeButton(*b.family, b.name, s.state).release();
            button->setParent(&states);
            // Text is added only to the openFile and SettingBtn buttons, so those families also
            // show how they draw text.
            if (QString(b.name) == "openFile")
                button->setText("Open File");
            if (b.family == &kSettingBtn)
                button->setText("Basic");
            grid->addWidget(button, row / 2, (row % 2) * 6 + column++);
        }
        ++row;
    }
    states.resize(states.sizeHint());
    EXPECT_FALSE(wjplayertest::SaveScreenshot(&states, "resources_button_states").isEmpty());
}

}  // namespace
