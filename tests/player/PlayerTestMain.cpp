// The main of every player test: a QApplication on the offscreen platform
// (or on the virtual display for the window tests) with a home folder and a
// settings file of its own, and a test failure for every connection that
// names a signal or slot that does not exist.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMap>
#include <QTextDocument>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "GlobalArg.h"
#include "Picture_label.h"
#include "PlayerTestEnv.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "WJAppSettingItem.h"
#include "XmlLanguage.h"

namespace {

// Holds the handler that was installed before ours, so that messages other than debug ones still
// reach it; main sets it just after the QApplication is built.
QtMessageHandler g_previous = nullptr;

// Any message that names a missing signal or slot, or any QObject::connect warning, becomes a
// gtest failure of the running test. Debug messages are then dropped, and every other type is
// forwarded to the previous handler.
void FailOnBadConnections(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains("No such signal") || message.contains("No such slot") ||
        message.contains("QObject::connect"))
        ADD_FAILURE() << "Qt: " << message.toStdString();
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, message);
}

}  // namespace

namespace wjplayertest {

// Function-local static: the temporary folder is made on first use, which is in main before HOME
// is set, and it lives until the program exits. Every helper below roots its files there.
wjkit::TempDir& Home()
{
    static wjkit::TempDir home;
    return home;
}

// main hands this path to GlobalArg::settingConfigPath, so the settings file lies in the temporary
// home.
QString SettingsPath() { return QDir(QString::fromStdString(Home().path())).filePath("wjplayertestEx.ini"); }

// Clears the values in memory and syncs so the empty state is written. It then deletes the file,
// so the next test starts with no settings file at all.
void FreshSettings()
{
    QSettings* settings = WJAppSettingItemBase::settings();
    settings->clear();
    settings->sync();
    QFile::remove(SettingsPath());
}

// Writes a language file whose strings 0 to 99 read "#0" to "#99", so a test can tell which id a
// widget shows. For example, id 7 becomes "<string>#7</string>".
void UseNumberedLanguage()
{
    const QString path = QDir(QString::fromStdString(Home().path())).filePath("numbered.xml");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language>\n";
        for (int id = 0; id < 100; ++id)
            xml += "  <string>#" + QByteArray::number(id) + "</string>\n";
        xml += "</language>\n";
        file.write(xml);
    }
    file.close();
    InitXmlLanguage(path);
}

const QStringList& LanguageNames()
{
    static const QStringList names = {"ENU", "GER", "RUS_MOSSGAP", "PTB_MIVOT", "CHS", "CH-T", "JAP"};
    return names;
}

void UseLanguage(const QString& name)
{
    // Resolves to WJ_SCREENSHOT_DIR/../bin/Language/<name>.xml, where the name is one of
    // LanguageNames.
    InitXmlLanguage(QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath(name + ".xml"));
}

PlayerStyle::PlayerStyle()
{
    // The gray style sheet applies for the object's lifetime; if the resource cannot be opened,
    // the style is left as it was. The destructor clears the whole style sheet.
    QFile sheet(":/qss/gray1/Tellomar_gray1.qss");
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

PlayerStyle::~PlayerStyle() { qApp->setStyleSheet(QString()); }

// Returns the saved file's path, or an empty string when the folder cannot be made or the grab
// cannot be saved.
QString SaveScreenshot(QWidget* widget, const QString& name)
{
    QDir dir(WJ_SCREENSHOT_DIR);
    if (!dir.mkpath("."))
        return QString();
    const QString path = dir.filePath(name + ".png");
    return widget->grab().save(path) ? path : QString();
}

std::vector<ShownText> TextsOnPicture(QWidget* root, const QImage& picture)
{
    std::vector<ShownText> texts;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // Maps widget coordinates to picture pixels. For example, a root 400 wide grabbed into an
    // image 800 wide gives a scale of 2. A root of zero width falls back to 1.
    const qreal scale = root->width() > 0 ? qreal(image.width()) / root->width() : 1;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root))
            continue;
        ShownText shown;
        shown.name = widget->objectName();
        QRect place;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Rich text is skipped because what it displays differs from text().
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
                continue;
            shown.text = label->text();
            place = label->contentsRect();
            // A word-wrapping label counts as whole. Otherwise the text's advance must fit the
            // content width minus the margin on both sides.
            shown.whole = label->wordWrap() ||
                          label->fontMetrics().horizontalAdvance(shown.text) <= place.width() - 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() || button->text() == "...")
                continue;
            shown.text = button->text();
            place = button->rect();
            // A button counts as whole when its size hint's width fits its actual width.
            shown.whole = button->sizeHint().width() <= button->width();
        } else {
            continue;
        }
        // The ground is the commonest colour of the place; ink is far from it.
        const QRect inPicture(QPoint(widget->mapTo(root, place.topLeft())) * scale, place.size() * scale);
        // Clipped to the image, so a widget partly outside the grab counts only its visible
        // pixels.
        const QRect area = inPicture.intersected(image.rect());
        QMap<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[image.pixel(x, y)];
        // The ground is the most frequent colour. On a tie the smaller key wins, because QMap
        // iterates in key order and only a strictly larger count replaces the current one.
        QRgb ground = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                ground = it.key();
            }
        // The text counts as inked when any colour lies more than 90 from the ground, summed over
        // red, green and blue. For example, ground (240,240,240) against (200,200,200) gives 120,
        // which is inked. An empty area checks no colour at all.
        for (auto it = counts.cbegin(); it != counts.cend() && !shown.inked; ++it)
            shown.inked = std::abs(qRed(it.key()) - qRed(ground)) + std::abs(qGreen(it.key()) - qGreen(ground)) +
                              std::abs(qBlue(it.key()) - qBlue(ground)) >
                          90;
        texts.push_back(shown);
    }
    return texts;
}

void ExpectEveryTextShown(QWidget* widget, const QString& name, const QStringList& mustShow)
{
    const QString path = SaveScreenshot(widget, name);
    // An ASSERT failure returns from this void function, so the checks below need a saved,
    // readable picture.
    ASSERT_FALSE(path.isEmpty()) << name.toStdString();
    const QImage picture(path);
    ASSERT_FALSE(picture.isNull()) << name.toStdString();
    const std::vector<ShownText> texts = TextsOnPicture(widget, picture);
    EXPECT_FALSE(texts.empty()) << name.toStdString();
    QStringList shown;
    for (const ShownText& t : texts) {
        EXPECT_TRUE(t.inked) << name.toStdString() << ": " << t.name.toStdString() << " \"" << t.text.toStdString()
                             << "\" is not on the picture";
        EXPECT_TRUE(t.whole) << name.toStdString() << ": " << t.name.toStdString() << " \"" << t.text.toStdString()
                             << "\" is cut";
        shown << t.text;
    }
    // Each required text must equal one shown text exactly; substrings do not count.
    for (const QString& text : mustShow)
        EXPECT_TRUE(shown.contains(text)) << name.toStdString() << ": \"" << text.toStdString()
                                          << "\" not shown; shown: " << shown.join(" | ").toStdString();
}

QStringList NoticeTexts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PopupWidget" && w->isVisible())
            if (auto* label = w->findChild<Picture_label*>())
                texts << QString(label->text()).remove(QChar(0x200B));
    return texts;
}

}  // namespace wjplayertest

int main(int argc, char** argv)
{
    // First, while the program has a single thread.
    if (!wjkit::EnterSmallDiskWhenAsked())
        return wjkit::kNoSmallDisk;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests returns before any environment change or QApplication is made.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Copied so that options can be appended before QApplication reads them.
    std::vector<char*> args(argv, argv + argc);
#ifdef WJ_PLAYER_TEST_ON_DISPLAY
    // Asked by a test: as a player started with "-display" and no DISPLAY.
    std::string display = "-display";
    // Kept alive in main's scope, because args holds pointers into these buffers for the
    // QApplication's whole life.
    std::string displayName = wjkit::TestDisplayName();
    const bool displayOption = std::getenv("WJ_TEST_DISPLAY_OPTION") != nullptr;
    if (!wjkit::UseTestDisplay()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (displayOption) {
            args.push_back(&display[0]);
            args.push_back(&displayName[0]);
            // With DISPLAY unset, only the -display option can name the display.
            unsetenv("DISPLAY");
        }
    }
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    // The user's home and the settings beside the "executable" are temporary.
    setenv("HOME", wjplayertest::Home().path().c_str(), 1);
    // Together with HOME, this keeps every runtime file inside the temporary home.
    setenv("XDG_RUNTIME_DIR", wjplayertest::Home().path().c_str(), 1);
    *GlobalArg::programName() = "WJPlayerTest";
    *GlobalArg::settingConfigPath() = wjplayertest::SettingsPath();
    // As the player: sixteen native surfaces must not turn their siblings native.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // The count excludes the null pushed next, which ends the argument array as argv
    // conventionally does.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
    // Installed after QApplication exists, so that the handler is active for every test.
    g_previous = qInstallMessageHandler(FailOnBadConnections);
    return RUN_ALL_TESTS();
}
