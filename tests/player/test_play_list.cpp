// The play list: its rows' texts (size, name, duration measured through the
// adapter on generated recordings), played times and the progress band,
// deleting with renumbering, drops filtered by the edition, search,
// selection, the context menu, dragging a row, and revealing a file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <ostream>
#include <vector>

#include "FakeOpener.h"
#include "FrameBuilder.h"
#include "PlayerTestEnv.h"
#include "QWJAdapter.h"
#include "RecordFileItems.h"
#include "RecordPlayList.h"
#include "WJAppSettings.h"
#include "Widget_Record_Item_TitleBar.h"
#include "XmlLanguage.h"

// Readable texts in failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
void PrintTo(const QStringList& texts, std::ostream* os) { *os << texts.join("\", \"").toStdString(); }

namespace {

using Row = Widget_Record_Item_TitleBar;

const unsigned long long kT0 = 1700000000000000ull;

QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

// A file of `size` bytes (sparse) under the home folder, its folders made.
QString MakeFile(const QString& relative, qint64 size = 0)
{
    const QString path = Home() + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.resize(size);
        file.close();
    }
    return path;
}

// A private recording of `frames` frames of the ramp fixture, 25 a second
// from kT0, with a key frame every 25th; the last frame moved to kT0 + lastUs
// when lastUs is set. The recording's time range runs from its first key
// frame to its last frame.
QString MakeClip(const QString& relative, size_t frames, unsigned long long lastUs = 0)
{
    const QString path = MakeFile(relative);
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = kT0;
    std::vector<std::vector<uint8_t>> data = wjkit::VideoFramesOf(wjkit::FixturePath("ramp.h264"), plan);
    data.resize(frames);
    if (lastUs) {
        auto* head = reinterpret_cast<__WJ_FRAME_S__*>(data.back().data());
        head->Time = kT0 + lastUs;
        head->Pts = lastUs;
    }
    return wjkit::WriteRecording(path.toStdString(), data) ? path : QString();
}

// The length and the size label share the object name "SizeLabel", in this order.
QLabel* LengthLabel(Row* row) { return row->findChildren<QLabel*>("SizeLabel").value(0); }
QLabel* SizeLabel(Row* row) { return row->findChildren<QLabel*>("SizeLabel").value(1); }

void SendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, to->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// A drag that enters the target and drops there, proposing a move; the
// action the target took (IgnoreAction when it refused the drop).
Qt::DropAction Drop(QWidget* target, QMimeData* data)
{
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &event);
    delete data;
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
}

QMimeData* Urls(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << (p.startsWith("http") ? QUrl(p) : QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

QStringList Names(const RecordFileItems& list)
{
    QStringList names;
    for (const Row* row : list.m_itemList)
        names << row->m_fileName;
    return names;
}

void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The play list as the main window holds it: 270 pixels wide, its rows made
// from `paths`, shown.
RecordFileItems* ShowList(RecordPlayList& area, const QStringList& paths)
{
    area.setFixedSize(270, 400);
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(true);
    area.setWidget(new RecordFileItems);
    RecordFileItems* list = area.recordFileItem();
    list->addItems(paths);
    area.show();
    QCoreApplication::sendPostedEvents();
    return list;
}

// Every row measures its file through the adapter, which starts the play
// library on first use; each test releases it again.
class PlayList : public ::testing::Test {
protected:
    void SetUp() override { wjplayertest::UseNumberedLanguage(); }
    void TearDown() override
    {
        RunDeferredDeletes();
        if (g_WJInited == 0)
            QWJAdapterRelease();
    }
};

TEST(PlayListTexts, SizesNamesAndTimes)
{
    const struct {
        unsigned long long bytes;
        const char* text;
    } sizes[] = {
        {0, "0.0B"},           {1023, "1023.0B"},      {1024, "1.0KB"},
        {1536, "1.5KB"},       {1048575, "1024.0KB"},  {1048576, "1.00MB"},
        {1073741823, "1024.00MB"}, {3ull << 30, "3.00GB"}, {5ull << 40, "5120.00GB"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(Row::CalculateFileSize(c.bytes), c.text) << c.bytes;

    const struct {
        const char* name;
        const char* shown;
    } names[] = {
        {"a.wf", "a.wf"},
        {"abcdefghijklmnop.wf", "abcdefghijklmnop.wf"},
        {"abcdefghijklmnopq.wf", "abcdefghijklmnopq.wf"},  // 20 characters: whole
        {"abcdefghijklmnopqr.wf", "abcdefgh...opqr.wf"},   // 21: the first 8, "..." and the last 7
        {"20240305_cam01_channel02.mp4", "20240305...l02.mp4"},
    };
    for (const auto& c : names)
        EXPECT_EQ(Row::ShortFileName(c.name), c.shown) << c.name;

    const struct {
        unsigned long long us;
        int h, m, s;
    } hms[] = {
        {0, 0, 0, 0}, {999999, 0, 0, 0}, {3725900000ull, 1, 2, 5}, {360000000000ull, 100, 0, 0},
        {~0ull, INT_MAX, 1, 49},  // absurd spans do not wrap into negative hours
    };
    for (const auto& c : hms) {
        int h = -1, m = -1, s = -1;
        Row::changeTimeToHMS(c.us, h, m, s);
        EXPECT_EQ(h, c.h) << c.us;
        EXPECT_EQ(m, c.m) << c.us;
        EXPECT_EQ(s, c.s) << c.us;
    }

    const struct {
        const char* text;
        int seconds;
    } ints[] = {
        {"00:00:00", 0}, {"01:02:05", 3725}, {"100:00:00", 360000}, {"00:05:00:99", 300},
        {"", 0},         {"05:00", 0},       {"garbage", 0},
    };
    for (const auto& c : ints)
        EXPECT_EQ(Row::changeTimeToInt(c.text), c.seconds) << c.text;
}

TEST_F(PlayList, AFileOfAPathOverThreeHundredBytesIsMeasured)
{
    // Exported to a folder deep on a disk: the path is longer than the
    // adapter's path fields, and the file is read whole all the same.
    const QString deep = "export/" + QString(100, 'n') + "/" + QString(100, 'a') + "/" + QString(100, 's') + "/ramp.wf";
    const QString clip = MakeClip(deep, 100);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_GT(clip.toUtf8().size(), 300);
    RecordPlayList area;
    RecordFileItems* list = new RecordFileItems;
    area.setWidget(list);
    list->addItems({clip});
    ASSERT_EQ(list->m_itemList.size(), 1);
    Row* row = list->m_itemList[0];
    EXPECT_FALSE(row->m_bUnreadable);
    EXPECT_EQ(LengthLabel(row)->text(), "00:00:03");
}

TEST_F(PlayList, RowsShowTheirFileItsSizeAndItsMeasuredDuration)
{
    const QString fourSeconds = MakeClip("clips/ramp.wf", 100);
    // Its second key frame 3725.9 s after the first.
    const QString hourLong = MakeClip("clips/a_rather_long_clip_name.wf", 26, 3725900000ull);
    ASSERT_FALSE(fourSeconds.isEmpty());
    ASSERT_FALSE(hourLong.isEmpty());
    const QString big = MakeFile("clips/big.wf", 3ll << 30);  // sparse, and no recording
    const QString missing = Home() + "/clips/missing.wf";
    const QString tooLong = Home() + "/" + QString(300, 'x') + ".wf";

    RecordPlayList area;
    RecordFileItems* list = new RecordFileItems;
    area.setWidget(list);
    ASSERT_EQ(area.recordFileItem(), list);
    list->addItems({fourSeconds, hourLong, big, missing, tooLong});
    ASSERT_EQ(list->m_itemList.size(), 5);

    struct Want {
        const char* name;
        const char* length;
        bool unreadable;
    };
    const Want want[] = {
        {"ramp.wf", "00:00:03", false},  // 100 frames, the last at 3.96 s
        {"a_rather...name.wf", "01:02:05", false},
        {"big.wf", "#78", true},
        {"missing.wf", "#78", true},
        {"xxxxxxxx...xxxx.wf", "#78", true},  // never opened under a shortened path
    };
    for (int i = 0; i < 5; ++i) {
        Row* row = list->m_itemList[i];
        SCOPED_TRACE(row->m_filePath.toStdString());
        EXPECT_EQ(row->m_index, i);
        EXPECT_EQ(row->m_pParentList, list);
        EXPECT_EQ(row->parentWidget(), list);
        EXPECT_EQ(list->m_pLayout->indexOf(row), i);
        EXPECT_EQ(row->m_pLabFileName->text(), want[i].name);
        EXPECT_EQ(row->toolTip(), row->m_filePath);
        EXPECT_EQ(LengthLabel(row)->text(), want[i].length);
        EXPECT_EQ(row->m_bUnreadable, want[i].unreadable);
        EXPECT_EQ(LengthLabel(row)->styleSheet(), want[i].unreadable ? "color:rgb(255, 0, 0);" : "");
        EXPECT_EQ(row->m_duration.isEmpty(), want[i].unreadable);
        EXPECT_TRUE(row->m_pBtnDelete->isHidden());
        EXPECT_EQ(row->m_pBtnDelete->objectName(), "BtnDelete");
        EXPECT_EQ(row->property("selected"), QVariant(false));
        EXPECT_FALSE(row->m_dragPixmap.isNull());
        EXPECT_EQ(row->minimumSize(), QSize(260, 70));
        EXPECT_EQ(row->maximumSize(), QSize(270, 70));
    }
    EXPECT_EQ(list->m_itemList[1]->m_fileName, "a_rather_long_clip_name.wf");
    EXPECT_EQ(SizeLabel(list->m_itemList[2])->text(), "3.00GB");
    EXPECT_EQ(SizeLabel(list->m_itemList[3])->text(), "0.0B");
    EXPECT_EQ(list->m_pLayout->count(), 6);  // the rows and the stretch

    // A language switch reaches the menu and the unreadable notice.
    const QString other = Home() + "/other.xml";
    QFile xml(other);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    QByteArray text = "<language>";
    for (int id = 0; id < 80; ++id)
        text += "<string>L" + QByteArray::number(id) + "</string>";
    xml.write(text + "</language>");
    xml.close();
    ReloadLanguage(other);
    list->updateLanguage();
    EXPECT_EQ(LengthLabel(list->m_itemList[2])->text(), "L78");
    EXPECT_EQ(LengthLabel(list->m_itemList[0])->text(), "00:00:03");
    EXPECT_EQ(list->m_pActPlay->text(), "L64");
    EXPECT_EQ(list->m_pActOpenDir->text(), "L72");
}

TEST_F(PlayList, PlayedTimesAndTheProgressBand)
{
    const QString shortClip = MakeClip("band/short.wf", 5);  // under a second: no length
    const QString hourLong = MakeClip("band/long.wf", 26, 3725900000ull);
    RecordFileItems list;
    list.addItems({shortClip, hourLong, Home() + "/band/missing.wf"});
    Row* brief = list.m_itemList[0];
    Row* longRow = list.m_itemList[1];
    Row* unreadable = list.m_itemList[2];
    EXPECT_EQ(brief->m_duration, "00:00:00");

    // Two windows hold the file: the larger time is shown.
    longRow->m_playTimes = QStringList{"00:05:00", "00:00:10"};
    list.refreshFileItemData();
    EXPECT_EQ(LengthLabel(longRow)->text(), "00:05:00/01:02:05");
    longRow->m_playTimes = QStringList{"100:00:00", "99:59:59"};
    list.refreshFileItemData();
    EXPECT_EQ(LengthLabel(longRow)->text(), "100:00:00/01:02:05");
    longRow->m_playTimes.clear();
    list.refreshFileItemData();
    EXPECT_EQ(LengthLabel(longRow)->text(), "01:02:05");
    unreadable->m_playTimes = QStringList{"00:00:01"};
    list.refreshFileItemData();
    EXPECT_EQ(LengthLabel(unreadable)->text(), "#78");

    const struct {
        int rowWidth, played, total, band;
    } bands[] = {
        {268, 0, 600, 3},    {268, 300, 600, 136}, {268, 600, 600, 268}, {268, 300, 3725, 25},
        {268, 900, 600, 268},  // never wider than the row
        {268, 0, 0, 3},        // no duration: no progress, and no division by it
        {268, 5, 0, 3},        {260, 0, 600, 0},     {268, -5, 600, 3},
    };
    for (const auto& c : bands)
        EXPECT_EQ(Row::ProgressBandWidth(c.rowWidth, c.played, c.total), c.band)
            << c.rowWidth << " " << c.played << "/" << c.total;

    // Painting rows whose duration is zero or unknown while they have played times.
    brief->m_playTimes = QStringList{"00:00:00"};
    unreadable->m_playTimes = QStringList{"00:00:01"};
    longRow->m_playTimes = QStringList{"00:31:02"};
    for (Row* row : {brief, unreadable, longRow}) {
        row->resize(268, 70);
        EXPECT_FALSE(row->grab().isNull());
    }
}

TEST_F(PlayList, DeletingRenumbersTheRowsAndAnnouncesEachRemovalFirst)
{
    RecordFileItems list;
    for (const char* name : {"r0.wf", "r1.wf", "r2.wf", "r3.wf", "r4.wf"})
        list.addItem(Home() + "/del/" + name);
    QList<int> announced;
    QList<int> rowsWhenAnnounced;
    QObject::connect(&list, &RecordFileItems::DeleteFileRequest, [&](int index) {
        announced << index;
        rowsWhenAnnounced << list.m_itemList.size();
    });

    // Row 2 of 5 goes while row 4 is current: the same file stays current.
    SendMouse(list.m_itemList[4], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(list.m_curIndex, 4);
    list.DeleteBtnClicked(2);
    EXPECT_EQ(announced, QList<int>{2});
    EXPECT_EQ(rowsWhenAnnounced, QList<int>{5});
    EXPECT_EQ(Names(list), (QStringList{"r0.wf", "r1.wf", "r3.wf", "r4.wf"}));
    for (int i = 0; i < list.m_itemList.size(); ++i) {
        EXPECT_EQ(list.m_itemList[i]->m_index, i);
        EXPECT_EQ(list.m_pLayout->indexOf(list.m_itemList[i]), i);
    }
    EXPECT_EQ(list.m_curIndex, 3);
    EXPECT_EQ(list.m_itemList[3]->m_fileName, "r4.wf");
    EXPECT_EQ(list.m_pLayout->count(), 5);

    // The row's own delete button: the row goes once the click is handled.
    QPointer<Row> r1 = list.m_itemList[1];
    r1->m_pBtnDelete->click();
    EXPECT_EQ(announced.last(), 1);
    EXPECT_EQ(Names(list), (QStringList{"r0.wf", "r3.wf", "r4.wf"}));
    EXPECT_EQ(list.m_itemList[2]->m_index, 2);
    EXPECT_EQ(list.m_curIndex, 2);
    RunDeferredDeletes();
    EXPECT_TRUE(r1.isNull());

    // Indices outside the list, or no current row, change nothing.
    announced.clear();
    list.deleteItem(-1);
    list.deleteItem(3);
    list.DeleteBtnClicked(-1);
    list.DeleteBtnClicked(7);
    list.m_curIndex = -1;
    list.DeleteSelectItem();
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(Names(list), (QStringList{"r0.wf", "r3.wf", "r4.wf"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.m_itemList[i]->m_index, i);

    // Deleting the current first row leaves no current row.
    list.m_curIndex = 0;
    list.DeleteSelectItem();
    EXPECT_EQ(announced, QList<int>{0});
    EXPECT_EQ(list.m_curIndex, -1);
    EXPECT_EQ(Names(list), (QStringList{"r3.wf", "r4.wf"}));

    // Deleting everything announces row 0 once per row.
    list.addItem(Home() + "/del/r5.wf");
    list.m_curIndex = 2;
    announced.clear();
    list.DeleteAll();
    EXPECT_EQ(announced, (QList<int>{0, 0, 0}));
    EXPECT_TRUE(list.m_itemList.isEmpty());
    EXPECT_EQ(list.m_curIndex, -1);
    EXPECT_EQ(list.m_pLayout->count(), 1);
    RunDeferredDeletes();
    EXPECT_TRUE(list.findChildren<Row*>().isEmpty());
}

TEST_F(PlayList, DropsTakeTheEditionsFilesOnce)
{
    RecordFileItems list;
    QStringList added;
    QObject::connect(&list, &RecordFileItems::dropFileToList, [&](const QString& file) { added << file; });

    // Entering is accepted with the proposed action, whatever it carries.
    auto* text = new QMimeData;
    text->setText("anything");
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    delete text;

    const QString d = Home() + "/drop";
    // The first file that is not the edition's ends the drop. Files are
    // only read: the source is never told they were moved.
    EXPECT_EQ(Drop(&list, Urls({d + "/a.avi", d + "/b.txt", d + "/c.mp4"})), Qt::CopyAction);
    EXPECT_EQ(added, QStringList{d + "/a.avi"});
    // A URL that is no local file ends it too.
    Drop(&list, Urls({d + "/x/e.264", "http://example.invalid/f.wf", d + "/g.wf"}));
    EXPECT_EQ(added.last(), d + "/x/e.264");
    // A listed path counts as listed; a file of a listed name from another
    // folder is another file, and case matters.
    Drop(&list, Urls({d + "/y/a.avi", d + "/a.avi", d + "/y/A.avi", d + "/y/a.avi", d + "/y/h.265", d + "/i.wf"}));
    EXPECT_EQ(added, (QStringList{d + "/a.avi", d + "/x/e.264", d + "/y/a.avi", d + "/y/A.avi"}));
    // A row dropped back onto the list carries text only.
    auto* rowDrag = new QMimeData;
    rowDrag->setText(d + "/z.wf");
    Drop(&list, rowDrag);
    EXPECT_EQ(Names(list), (QStringList{"a.avi", "e.264", "a.avi", "A.avi"}));
    EXPECT_EQ(list.m_itemList.size(), added.size());
    // The two rows of one name are told apart by their tips.
    EXPECT_EQ(list.m_itemList.at(0)->toolTip(), d + "/a.avi");
    EXPECT_EQ(list.m_itemList.at(2)->toolTip(), d + "/y/a.avi");

    // Each edition's own kinds.
    WJAppSettings* settings = WJAppSettings::instance();
    const struct {
        bool WJAppSettings::*flag;
        const char* taken;
        const char* refused;
    } editions[] = {
        {nullptr, "n.wf", "n.tf"},
        {&WJAppSettings::m_bYAK, "n.Qyak", "n.wf"},
        {&WJAppSettings::m_bTIVAN, "n.tf", "n.PKF"},
        {&WJAppSettings::m_bPLONKATER, "n.PKF", "n.pkf"},
    };
    for (const auto& e : editions) {
        if (e.flag)
            settings->*e.flag = true;
        list.DeleteAll();
        added.clear();
        Drop(&list, Urls({d + "/" + e.refused, d + "/" + e.taken}));
        Drop(&list, Urls({d + "/" + e.taken, d + "/n.265", d + "/n.mp4"}));
        EXPECT_EQ(added, QStringList{d + "/" + e.taken}) << e.taken;
        if (e.flag)
            settings->*e.flag = false;
    }
}

TEST_F(PlayList, RowsAddedWhileASearchIsUnderWayFollowIt)
{
    RecordFileItems list;
    list.resize(270, 410);
    list.show();
    list.addItems({Home() + "/s/clip.avi", Home() + "/s/other.wf"});
    list.SearchFileByName("clip");
    // Added, opened or dropped: the same search shows or hides the new rows.
    list.addItems({Home() + "/s/late.wf", Home() + "/s/LateClip.mp4"});
    Drop(&list, Urls({Home() + "/t/dropped.wf", Home() + "/t/dropped_clip.wf"}));
    QCoreApplication::sendPostedEvents();
    QStringList shown;
    for (Row* row : list.m_itemList)
        if (row->isVisible())
            shown << row->m_fileName;
    EXPECT_EQ(shown, (QStringList{"clip.avi", "LateClip.mp4", "dropped_clip.wf"}));
    // The search ended: every row.
    list.SearchFileByName("");
    for (Row* row : list.m_itemList)
        EXPECT_TRUE(row->isVisible()) << row->m_fileName.toStdString();
    list.DeleteAll();
    RunDeferredDeletes();
}

TEST_F(PlayList, SearchSelectionDoubleClickAndTheContextMenu)
{
    RecordFileItems list;
    list.resize(270, 410);
    list.show();
    list.addItems({Home() + "/s/clip.avi", Home() + "/s/MyClip.mp4", Home() + "/s/other.wf"});
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(list.m_itemList[2]->isVisible());

    // Search.
    list.SearchFileByName("CLIP");
    EXPECT_FALSE(list.m_itemList[0]->isHidden());
    EXPECT_FALSE(list.m_itemList[1]->isHidden());
    EXPECT_TRUE(list.m_itemList[2]->isHidden());
    EXPECT_EQ(list.m_itemList[2]->m_index, 2);
    list.SearchFileByName("");
    for (Row* row : list.m_itemList)
        EXPECT_FALSE(row->isHidden());

    // Selection: one highlighted row, the current one.
    auto selected = [&list] {
        QList<int> rows;
        for (int i = 0; i < list.m_itemList.size(); ++i)
            if (list.m_itemList[i]->property("selected").toBool())
                rows << i;
        return rows;
    };
    SendMouse(list.m_itemList[0], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(list.m_curIndex, 0);
    EXPECT_EQ(selected(), QList<int>{0});
    SendMouse(list.m_itemList[1], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(list.m_curIndex, 1);
    EXPECT_EQ(selected(), QList<int>{1});
    SendMouse(list.m_itemList[1], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(selected(), QList<int>{1});
    // The main window made row 2 current without a highlight: a click still
    // leaves one highlighted row.
    list.m_curIndex = 2;
    SendMouse(list.m_itemList[0], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(selected(), QList<int>{0});
    EXPECT_EQ(list.m_curIndex, 0);

    // A double-click asks for the row to be played.
    QList<int> plays;
    QObject::connect(&list, &RecordFileItems::PlayRecordRequest, [&](int index) { plays << index; });
    SendMouse(list.m_itemList[2], QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    SendMouse(list.m_itemList[1], QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(plays, QList<int>{2});

    // Hover shows the delete button.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(list.m_itemList[1], &enter);
    EXPECT_FALSE(list.m_itemList[1]->m_pBtnDelete->isHidden());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.m_itemList[1], &leave);
    EXPECT_TRUE(list.m_itemList[1]->m_pBtnDelete->isHidden());

    // The context menu: what is enabled, in which order, and no menu left behind.
    struct Seen {
        bool ran = false;
        bool child = false;
        QStringList texts;
        QList<bool> enabled;
    };
    auto openMenu = [&list](QPoint at) {
        Seen seen;
        QTimer::singleShot(0, [&] {
            QMenu* menu = list.m_pMenu;
            seen.ran = menu != nullptr;
            if (!menu)
                return;
            seen.child = menu->parent() == &list;
            for (QAction* action : menu->actions()) {
                seen.texts << action->text();
                seen.enabled << action->isEnabled();
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.mapToGlobal(at));
        QApplication::sendEvent(&list, &event);
        return seen;
    };
    const QPoint onRow2 = list.m_itemList[2]->geometry().center();
    SendMouse(list.m_itemList[2], QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(list.m_curIndex, 2);
    EXPECT_TRUE(list.m_bPressOnItem);
    Seen seen = openMenu(onRow2);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.child);
    EXPECT_EQ(seen.texts, (QStringList{"#64", "#70", "#71", "#72"}));
    EXPECT_EQ(seen.enabled, (QList<bool>{true, true, true, true}));

    const QPoint below(100, 400);
    SendMouse(&list, QEvent::MouseButtonPress, below, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(list.m_bPressOnItem);
    seen = openMenu(below);
    EXPECT_EQ(seen.enabled, (QList<bool>{false, false, true, false}));

    // Where a row hidden by the search was is empty space.
    list.SearchFileByName("clip");
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(list.m_itemList[2]->geometry().center(), onRow2);
    SendMouse(&list, QEvent::MouseButtonPress, onRow2, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(list.m_bPressOnItem);

    for (int i = 0; i < 3; ++i)
        openMenu(below);
    EXPECT_EQ(list.m_pMenu, nullptr);
    EXPECT_TRUE(list.findChildren<QMenu*>().isEmpty());

    // The menu's delete selected removes the current row.
    list.m_curIndex = 1;
    list.m_pActDeleteSelect->trigger();
    EXPECT_EQ(Names(list), (QStringList{"clip.avi", "other.wf"}));
    list.m_pActDeleteAll->trigger();
    EXPECT_TRUE(list.m_itemList.isEmpty());
}

TEST_F(PlayList, ADraggedRowCarriesItsFullPath)
{
    RecordFileItems list;
    const QString path = Home() + "/drag me/clip.wf";
    list.addItem(path);
    Row* row = list.m_itemList[0];
    SendMouse(row, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    // Short of the start distance nothing happens.
    SendMouse(row, QEvent::MouseMove, QPoint(11, 10), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(row->findChild<QDrag*>(), nullptr);
    // The drag ends at once on this platform; its object stays until deferred deletes run.
    SendMouse(row, QEvent::MouseMove, QPoint(10 + QApplication::startDragDistance(), 10), Qt::NoButton,
              Qt::LeftButton);
    QDrag* drag = row->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->mimeData()->text(), path);
    EXPECT_FALSE(drag->mimeData()->hasUrls());
    EXPECT_EQ(drag->hotSpot(), QPoint(20, 13));
    EXPECT_EQ(drag->supportedActions(), Qt::MoveAction);
    EXPECT_EQ(drag->pixmap().size(), row->m_dragPixmap.size());
}

TEST_F(PlayList, RevealHandsTheFileAsOneArgument)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FakeOpener opener;
    RecordFileItems list;
    const QStringList folders = {"it's $(touch PWNED1)", "a \"b\" `touch PWNED2`; c", "back\\slash"};
    for (const QString& folder : folders)
        list.addItem(MakeFile(folder + "/x'; touch PWNED3 '.wf"));

    // No current row: nothing is started.
    list.m_curIndex = -1;
    list.OpenFileDirector();
    for (int i = 0; i < folders.size(); ++i) {
        list.m_curIndex = i;
        list.OpenFileDirector();
        EXPECT_EQ(opener.takeCall(), QStringList{Home() + "/" + folders[i]}) << folders[i].toStdString();
    }
    EXPECT_TRUE(opener.calls().isEmpty());
    EXPECT_TRUE(QDir(Home()).entryList({"PWNED*"}).isEmpty());
    EXPECT_TRUE(QDir::current().entryList({"PWNED*"}).isEmpty());
}

TEST_F(PlayList, TheStyleSheetShowsTheListTheHighlightAndTheBand)
{
    QFile sheet(":/qss/gray1/Tellomar_gray1.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    const QString clip = MakeClip("look/a_rather_long_clip_name.wf", 26, 3725900000ull);
    RecordPlayList area;
    RecordFileItems* list = ShowList(area, {clip, clip, Home() + "/look/missing.wf"});
    list->m_itemList[1]->setSelectedColor(-1);
    list->m_itemList[0]->m_playTimes = QStringList{"00:31:02"};
    list->refreshFileItemData();
    const QImage image = area.grab().toImage();
    EXPECT_FALSE(wjplayertest::SaveScreenshot(&area, "play_list").isEmpty());

    auto colour = [&](Row* row, int x) { return image.pixelColor(row->mapTo(&area, QPoint(x, 35))).rgb(); };
    const QRgb plain = qRgb(241, 209, 196);
    EXPECT_EQ(colour(list->m_itemList[2], 250), plain);
    EXPECT_EQ(colour(list->m_itemList[1], 250), qRgb(201, 149, 128));                   // highlighted
    EXPECT_EQ(image.pixelColor(QPoint(135, 390)).rgb(), plain);                          // the list below the rows
    EXPECT_NE(colour(list->m_itemList[0], 100), plain);                                  // the band's first half
    EXPECT_EQ(colour(list->m_itemList[0], 250), plain);                                  // the unplayed half
}

TEST_F(PlayList, EveryLanguageShowsARowsTextsWhole)
{
    const wjplayertest::PlayerStyle style;
    const QString clip = MakeClip("look/a_rather_long_clip_name.wf", 26, 3725900000ull);
    for (const QString& language : wjplayertest::LanguageNames()) {
        wjplayertest::UseLanguage(language);
        RecordPlayList area;
        ShowList(area, {clip, Home() + "/look/missing.wf"});
        wjplayertest::ExpectEveryTextShown(&area, "play_list_" + language, {LoadStringFromID(78), "01:02:05"});
    }
    wjplayertest::UseNumberedLanguage();
}

}  // namespace
