// The message sink, its notices and the label that reveals a notice's file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "DesktopShell.h"
#include "FakeOpener.h"
#include "Model_MsgHelper.h"
#include "Picture_label.h"
#include "PlayerTestEnv.h"
#include "Widget_Popup.h"
#include "XmlLanguage.h"

namespace {

QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

QList<Widget_Popup*> Notices()
{
    QList<Widget_Popup*> notices;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<Widget_Popup*>(w))
            notices << popup;
    return notices;
}

QTimer* CloseTimer(Widget_Popup* popup) { return popup->findChild<QTimer*>(); }

// Runs the close timer's time-out at once instead of waiting for it.
void FireCloseTimer(Widget_Popup* popup)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(CloseTimer(popup), "timeout"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Closes the notices an earlier test left open (their timers run only in
// an event loop).
void CloseNotices()
{
    for (Widget_Popup* popup : Notices())
        popup->closeResponse();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A left-button press on the widget; true when something accepted it.
bool Press(QWidget* widget)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    return press.isAccepted();
}

TEST(MsgSink, MsgIsTheLiveSink)
{
    CloseNotices();
    EXPECT_EQ(Msg(), nullptr);
    {
        Model_MsgHelper sink;
        EXPECT_EQ(Msg(), &sink);
        EXPECT_EQ(&(sink << QString("a")), &sink);
        EXPECT_EQ(Msg() << QString("b"), &sink);
        EXPECT_EQ(Notices().size(), 2);
    }
    EXPECT_EQ(Msg(), nullptr);
    // Without a sink a message goes to the log only.
    Msg() << QString("c");
    EXPECT_EQ(Notices().size(), 2);
}

TEST(MsgSink, PlainNoticeAtTheBottomRight)
{
    CloseNotices();
    Model_MsgHelper sink;
    const QString text = "<b>Capture Failed</b> & <a href=\"x\">more</a>";
    Msg() << text;
    const QList<Widget_Popup*> notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    Widget_Popup* popup = notices[0];
    EXPECT_EQ(popup->objectName(), "PopupWidget");
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->windowType(), Qt::ToolTip);
    EXPECT_EQ(popup->size(), QSize(200, 150));
    EXPECT_EQ(popup->sizeHint(), QSize(200, 150));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(popup->pos(), QPoint(area.x() + area.width() - 200 - 1, area.y() + area.height() - 150));
    // A message is shown as it is, never read as markup (a word too wide
    // for a line gets places to break, nothing else).
    auto* label = popup->findChild<Picture_label*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(QString(label->text()).remove(QChar(0x200B)), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label->textInteractionFlags(),
              Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

TEST(MsgSink, TwoNoticesLieAtOnePlaceAndEachClosesByItsOwnTimer)
{
    CloseNotices();
    Model_MsgHelper sink;
    Msg() << QString("first");
    Msg() << QString("second");
    QList<Widget_Popup*> notices = Notices();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->pos(), notices[1]->pos());
    QPointer<Widget_Popup> a = notices[0];
    QPointer<Widget_Popup> b = notices[1];
    for (Widget_Popup* popup : notices) {
        QTimer* timer = CloseTimer(popup);
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 3000);
        EXPECT_GT(timer->remainingTime(), 2000);
    }
    FireCloseTimer(a);
    EXPECT_TRUE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_TRUE(b->isVisible());
    FireCloseTimer(b);
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(Notices().isEmpty());
}

TEST(MsgSink, TheMouseOverANoticeKeepsItOpen)
{
    CloseNotices();
    Model_MsgHelper sink;
    Msg() << QString("stay");
    ASSERT_EQ(Notices().size(), 1);
    Widget_Popup* popup = Notices()[0];
    QTimer* timer = CloseTimer(popup);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(popup, &enter);
    EXPECT_FALSE(timer->isActive());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(popup, &leave);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_GT(timer->remainingTime(), 2000);
}

TEST(MsgSink, NothingForAnEmptyTextOrAnUnknownKind)
{
    CloseNotices();
    Model_MsgHelper sink;
    Msg() << QString();
    sink.Popup(QString(), 1);
    sink.Popup("/p/a.png", 5);
    sink.Popup("/p/a.png", -1);
    sink.Popup("/p/a.png", 4);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Notices().isEmpty());

    Widget_Popup popup;
    EXPECT_FALSE(popup.setText("x", 4));
    EXPECT_FALSE(CloseTimer(&popup)->isActive());
    EXPECT_TRUE(popup.setText("x", 3));
    EXPECT_TRUE(CloseTimer(&popup)->isActive());
}

TEST(MsgSink, AFileNoticeIsAnEscapedGreenLinkToTheWholePath)
{
    CloseNotices();
    Model_MsgHelper sink;
    const QString paths[] = {
        "/p/a.png",
        Home() + "/picture/20240305/a_very_long_camera_name_of_the_front_door_512_20240305140709_001.png",
        "/p/<b>bold</b>/x&amp;y/\"q\" 'a'/<img src=x>.png",
    };
    const QFontMetrics metrics(QGuiApplication::font());
    for (const QString& path : paths) {
        for (int kind = 1; kind <= 3; ++kind) {
            Widget_Popup popup;
            ASSERT_TRUE(popup.setText(path, kind));
            auto* label = popup.findChild<Picture_label*>();
            EXPECT_EQ(label->textFormat(), Qt::RichText);
            const QString html = label->text();
            EXPECT_TRUE(html.startsWith("<a style=\"color:green;\" href = \"")) << html.toStdString();
            EXPECT_TRUE(html.endsWith("</a>"));
            // What a rich-text reader makes of it: one link to the whole
            // path, showing the path elided to 160 pixels, nothing else.
            const QString elided = metrics.elidedText(path, Qt::ElideRight, 160);
            QTextDocument document;
            document.setHtml(html);
            EXPECT_EQ(document.toPlainText(), elided) << html.toStdString();
            EXPECT_EQ(document.blockCount(), 1);
            int fragments = 0;
            for (QTextBlock::iterator it = document.begin().begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                EXPECT_TRUE(format.isAnchor());
                EXPECT_EQ(format.anchorHref(), path);
                EXPECT_FALSE(format.font().bold());
                ++fragments;
            }
            EXPECT_EQ(fragments, 1) << html.toStdString();
            EXPECT_FALSE(html.contains("<img")) << html.toStdString();
        }
    }
    // The long path shows its beginning with an ellipsis.
    const QString longElided = metrics.elidedText(paths[1], Qt::ElideRight, 160);
    EXPECT_LT(longElided.size(), paths[1].size());
    EXPECT_TRUE(paths[1].startsWith(longElided.left(longElided.size() - 1)));
}

TEST(MsgSink, APressOnTheTextRevealsTheFile)
{
    CloseNotices();
    // No session bus: the folder goes to the open program, as one argument,
    // backslashes kept (they are part of a Linux file name).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FakeOpener opener;
    for (const QString& name : {QString("it's a \"folder\" $(x)"), QString("back\\slash")}) {
        const QString folder = Home() + "/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/a b.png";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();

        Model_MsgHelper sink;
        sink.Popup(path, 1);
        const QList<Widget_Popup*> notices = Notices();
        ASSERT_EQ(notices.size(), 1);
        QPointer<Widget_Popup> notice = notices[0];
        Press(notice->findChild<Picture_label*>());
        EXPECT_EQ(opener.takeCall(), QStringList{folder}) << name.toStdString();
        delete notice.data();
    }
}

TEST(PictureLabel, EveryPressIsReportedAndPassedOn)
{
    Picture_label label;
    label.setText("x");
    int reports = 0;
    QObject::connect(&label, &Picture_label::openFileReq, [&reports] { ++reports; });
    for (int i = 1; i <= 2; ++i) {
        EXPECT_FALSE(Press(&label));
        EXPECT_EQ(reports, i);
    }
}

TEST(MsgSink, ANoticeOfALongPathShowsItWhole)
{
    const wjplayertest::PlayerStyle style;
    CloseNotices();
    Model_MsgHelper sink;
    // A path of an export folder, one of its names longer than a line.
    const QString path = "/media/usb/export/" + QString(120, 'n') + "/front_door_camera_2024/" + QString(60, 'c') +
                         "/" + QString(80, 'd') + ".mp4";
    const QString text = "Cannot play " + path;
    Msg() << text;
    const QList<Widget_Popup*> notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    Widget_Popup* popup = notices.first();
    QLabel* label = popup->findChild<QLabel*>();
    // The text is the message, with places to break added only.
    EXPECT_EQ(QString(label->text()).remove(QChar(0x200B)), text);
    // Every piece between places to break lies within a line, every line
    // within the notice, and the notice on the screen.
    const QFontMetrics metrics(label->font());
    for (const QString& word : label->text().split(QRegularExpression("[ \\x{200B}]")))
        EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width()) << word.toStdString();
    EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height());
    EXPECT_EQ(popup->width(), 200);
    EXPECT_GT(popup->height(), 150);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed(popup->pos(), popup->size());
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    wjplayertest::ExpectEveryTextShown(popup, QString("notice_long_path"));
    popup->closeResponse();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(MsgSink, ANoticeNeverGrowsBeyondTheScreen)
{
    const wjplayertest::PlayerStyle style;
    CloseNotices();
    Model_MsgHelper sink;
    // Texts that wrapped would be far taller than the screen: a path as long
    // as the system's limit and more, and a long message of short words.
    QString path = "/media/usb";
    while (path.size() < 4200)
        path += "/" + QString(200, 'd');
    path += "/front_door.mp4";
    QStringList words;
    for (int i = 0; i < 3000; ++i)
        words << QString("word%1").arg(i);
    const QString texts[] = {"Path too long: " + path, words.join(' ')};
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QString& text : texts) {
        Msg() << text;
        const QList<Widget_Popup*> notices = Notices();
        ASSERT_EQ(notices.size(), 1);
        Widget_Popup* popup = notices.first();
        QLabel* label = popup->findChild<QLabel*>();
        // On the screen, and every line of the text in the notice.
        const QRect placed(popup->pos(), popup->size());
        EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                           << placed.height();
        EXPECT_EQ(popup->width(), 200);
        EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height());
        // Its beginning and its end are shown, the middle gives way.
        const QString shown = QString(label->text()).remove(QChar(0x200B));
        EXPECT_TRUE(shown.startsWith(text.left(40))) << shown.left(60).toStdString();
        EXPECT_TRUE(shown.endsWith(text.right(20))) << shown.right(40).toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LT(shown.size(), text.size());
        wjplayertest::ExpectEveryTextShown(popup, QString("notice_taller_than_the_screen"));
        popup->closeResponse();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(MsgSink, EveryLanguagesFailureNoticesShowWhole)
{
    const wjplayertest::PlayerStyle style;
    CloseNotices();
    Model_MsgHelper sink;
    for (const QString& language : wjplayertest::LanguageNames()) {
        wjplayertest::UseLanguage(language);
        for (int id : {int(kTextCannotPlay), int(kTextKindNotOpened), int(kTextFileNotFound), int(kTextCaptureFailed)}) {
            Msg() << (id == kTextCaptureFailed ? LoadStringFromID(id) : LoadStringFromID(id, "door_2024.mkv"));
            const QList<Widget_Popup*> notices = Notices();
            ASSERT_EQ(notices.size(), 1);
            Widget_Popup* popup = notices.first();
            QLabel* label = popup->findChild<QLabel*>();
            // Wrapped within the notice: every word in its width (Chinese and
            // Japanese break between any two letters), all lines in its height.
            const QFontMetrics metrics(label->font());
            for (const QString& word : label->text().split(' ')) {
                const bool breaksAnywhere = std::any_of(word.begin(), word.end(), [](QChar c) { return c.unicode() >= 0x3000; });
                if (!breaksAnywhere) {
                    EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width())
                        << language.toStdString() << " " << id << ": " << word.toStdString();
                }
            }
            EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height())
                << language.toStdString() << " " << id;
            wjplayertest::ExpectEveryTextShown(popup, QString("notice_%1_%2").arg(language).arg(id));
            popup->closeResponse();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    UnInitXmlLanguage();
}

}  // namespace
