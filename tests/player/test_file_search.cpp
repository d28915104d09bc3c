// Names of snapshot and recording files, play-time conversion and the copy
// of paths into the adapter's fixed fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTime>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "FileSearch.h"
#include "Model_MsgHelper.h"
#include "PlayerTestEnv.h"
#include "TextPrinter.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"

using wjplayertest::NoticeTexts;

namespace {

void CloseNotices()
{
    // Closes every notice popup, then delivers pending deferred deletions, so that the popups are
    // gone before the next NoticeTexts call.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PopupWidget")
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A local clock time, with optional milliseconds, as used for snapshot names.
QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// A UTC time, as used for recording names.
QDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Each test has roots of its own, no notice on screen and both sequences of
// time names as at the start of a run, and leaves a fresh settings store.
class FileSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: old notices are closed and both name sequences restarted before the
        // settings are reset. Only then are the picture and video roots pointed at two paths under
        // this test's temporary folder.
        CloseNotices();
        FileSearch::restartTimeNames();
        wjplayertest::FreshSettings();
        m_picture = QString::fromStdString(m_roots.file("p"));
        m_video = QString::fromStdString(m_roots.file("v"));
        WJAppSettings::instance()->PicturePath.setValue(m_picture);
        WJAppSettings::instance()->VideoPath.setValue(m_video);
    }

    void TearDown() override
    {
        // The settings are reset so that no later test sees roots inside this fixture's temporary
        // folder. m_roots is destroyed after TearDown, together with the fixture.
        wjplayertest::FreshSettings();
        FileSearch::restartTimeNames();
        CloseNotices();
    }

    wjkit::TempDir m_roots;
    Model_MsgHelper m_sink;
    QString m_picture;
    QString m_video;
};

TEST_F(FileSearchTest, SnapshotsWithinOneSecondCountUp)
{
    // Milliseconds of the clock play no part.
    const QDateTime times[] = {Local(2024, 3, 5, 14, 7, 9, 10), Local(2024, 3, 5, 14, 7, 9, 500),
                               Local(2024, 3, 5, 14, 7, 9, 999)};
    // The day folder is named from the date alone and is created by the call, as checked below.
    const QString folder = m_picture + "/20240305";
    // The second and third names of the same second get _001 and _002 appended to the stamp.
    const QString expected[] = {folder + "/cam1_512_20240305140709.png", folder + "/cam1_512_20240305140709_001.png",
                                folder + "/cam1_512_20240305140709_002.png"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam1.wf", times[i]), expected[i]);
    EXPECT_TRUE(QDir(folder).exists());
    // A later second starts again without a suffix; a name without a dot is
    // taken whole.
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam1", Local(2024, 3, 5, 14, 7, 10)),
              folder + "/cam1_512_20240305140710.png");
    EXPECT_TRUE(NoticeTexts().isEmpty());
}

TEST_F(FileSearchTest, RootsWithAndWithoutTrailingSlash)
{
    struct Case {
        QString root;
        QString expectedFolder;
    };
    const QString roots = QString::fromStdString(m_roots.path());
    const Case cases[] = {
        {roots + "/a", roots + "/a/20240305/"},
        {roots + "/b/", roots + "/b/20240305/"},
    };
    int second = 0;
    for (const Case& c : cases) {
        WJAppSettings::instance()->PicturePath.setValue(c.root);
        WJAppSettings::instance()->VideoPath.setValue(c.root);
        // The same clock fields are read as local time for the snapshot and as UTC for the
        // recording, and both give the same stamp. Each case uses a new second, so neither name
        // gets a suffix.
        const QDateTime t = Local(2024, 3, 5, 8, 0, second);
        const QString stamp = QString("202403050800%1").arg(second, 2, 10, QChar('0'));
        // A root with a trailing slash gives no doubled slash before the day folder.
        EXPECT_EQ(FileSearch::getCaptureFileName("cam.wf", t), c.expectedFolder + "cam_512_" + stamp + ".png");
        EXPECT_EQ(FileSearch::getRecordFileName("cam.wf", Utc(2024, 3, 5, 8, 0, second)),
                  c.expectedFolder + "cam_1025_" + stamp + ".wf");
        ++second;
    }
}

TEST_F(FileSearchTest, TheThousandAndFirstNameMovesToTheNextSecond)
{
    const QDateTime t = Local(2024, 3, 5, 10, 0, 0);
    // The first name of second 10:00:00 has no suffix, and the next 999 take _001 to _999.
    EXPECT_EQ(FileSearch::createGeneralFileName(t, FileSearch::Picture), "20240305100000");
    for (int i = 1; i <= 999; ++i)
        EXPECT_EQ(FileSearch::createGeneralFileName(t, FileSearch::Picture),
                  QString("20240305100000_%1").arg(i, 3, 10, QChar('0')));
    // The 1001st name moves the stamp to the next second without a suffix, since three digits
    // allow no more.
    EXPECT_EQ(FileSearch::createGeneralFileName(t, FileSearch::Picture), "20240305100001");
    // The clock is behind the names now: they go on counting from the last.
    EXPECT_EQ(FileSearch::createGeneralFileName(t, FileSearch::Picture), "20240305100001_001");
    // The clock has caught up to the last name's second, so counting goes on from it: _002, not a
    // bare stamp.
    EXPECT_EQ(FileSearch::createGeneralFileName(Local(2024, 3, 5, 10, 0, 1), FileSearch::Picture),
              "20240305100001_002");
    // A clock later than the last name starts a fresh stamp without a suffix.
    EXPECT_EQ(FileSearch::createGeneralFileName(Local(2024, 3, 5, 10, 0, 2), FileSearch::Picture), "20240305100002");
}

TEST_F(FileSearchTest, TheSecondAfterMidnightNeverRepeatsAName)
{
    // 1001 names in the last second of a day: the next second is the first
    // of the next day, and the names after it keep counting from there
    // instead of starting again at 23:59:59.
    const QDateTime t = Local(2024, 3, 5, 23, 59, 59);
    QSet<QString> names;
    // These 1000 names fill 23:59:59: the bare stamp, then _001 to _999.
    for (int i = 0; i < 1000; ++i)
        names.insert(FileSearch::createGeneralFileName(t, FileSearch::Video));
    const QString wrapped = FileSearch::createGeneralFileName(t, FileSearch::Video);
    // The carry into the next second also moves the date, giving 2024-03-06 00:00:00.
    EXPECT_EQ(wrapped, "20240306000000");
    const QString next = FileSearch::createGeneralFileName(t, FileSearch::Video);
    EXPECT_EQ(next, "20240306000000_001");
    names << wrapped << next;
    // 1000 names, plus the two after the carry, are all distinct.
    EXPECT_EQ(names.size(), 1002);
}

TEST_F(FileSearchTest, ANewDayIsNotStampedWithYesterdaysTime)
{
    EXPECT_EQ(FileSearch::createGeneralFileName(Local(2024, 3, 5, 23, 0, 0), FileSearch::Picture), "20240305230000");
    // A clock on a later day is newer than the last name, so it is used as it stands.
    EXPECT_EQ(FileSearch::createGeneralFileName(Local(2024, 3, 6, 8, 0, 0), FileSearch::Picture), "20240306080000");
}

TEST_F(FileSearchTest, SnapshotsAndRecordingsCountApart)
{
    // Local clock time for snapshots, UTC file time for recordings: neither
    // sequence moves the other's time or counter.
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam.wf", Local(2024, 3, 5, 15, 0, 0)),
              m_picture + "/20240305/cam_512_20240305150000.png");
    EXPECT_EQ(FileSearch::getRecordFileName("/x/cam.wf", Utc(2024, 3, 5, 9, 0, 0)),
              m_video + "/20240305/cam_1025_20240305090000.wf");
    // The snapshot sequence's last name is still 15:00:00, so the repeat gets _001. The recording
    // at 09:00 in between does not affect it.
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam.wf", Local(2024, 3, 5, 15, 0, 0)),
              m_picture + "/20240305/cam_512_20240305150000_001.png");
    // The video sequence's last name was 09:00, so the UTC 15:00:00 recording has no suffix, even
    // though a snapshot holds the same stamp.
    EXPECT_EQ(FileSearch::getRecordFileName("/x/cam.wf", Utc(2024, 3, 5, 15, 0, 0)),
              m_video + "/20240305/cam_1025_20240305150000.wf");
}

TEST_F(FileSearchTest, RecordingNamesAndTheirSnapshots)
{
    struct Case {
        QString source;
        QString name;  // the recording's file name below the day folder
        QString snap;
    };
    // 1709647629 s is 2024-03-05 14:07:09 UTC; each case is one second later.
    const Case cases[] = {
        {"/x/a.b.mp4", "a.b_1025_20240305140709.mp4", "a.b_1025_20240305140709.png"},
        {"/x/cam1.wf", "cam1_1025_20240305140710.wf", "cam1_1025_20240305140710.png"},
        // A dot in a folder name is no extension.
        {"/x.y/cam", "cam_1025_20240305140711", "cam_1025_20240305140711.png"},
    };
    // Each case adds one second, so no recording name needs a suffix.
    quint64 us = 1709647629ull * 1000000u;
    for (const Case& c : cases) {
        // The microseconds become a UTC time, and its fields give the recording's stamp.
        const QDateTime start = FileSearch::changeQuint64ToTime(us);
        const QString record = FileSearch::getRecordFileName(c.source, start);
        EXPECT_EQ(record, m_video + "/20240305/" + c.name) << c.source.toStdString();
        // The snapshot of a recording replaces the recording's extension with .png, or appends
        // .png when the name has no extension.
        EXPECT_EQ(FileSearch::getRecordSnapName(record), m_video + "/20240305/" + c.snap) << c.source.toStdString();
        us += 1000000u;
    }
    // The dot in "/v.d" belongs to a folder, so .png is appended.
    EXPECT_EQ(FileSearch::getRecordSnapName("/v.d/x"), "/v.d/x.png");
}

TEST(FileSearchTime, MicrosecondsRoundToTheNearestSecondInUtc)
{
    struct Case {
        quint64 us;
        qint64 seconds;
    };
    // A half second rounds up: 499999 µs gives 0 seconds, and 500000 gives 1.
    const Case cases[] = {
        {0, 0},
        {499999, 0},
        {500000, 1},
        {1499999, 1},
        {1500000, 2},
        {1709647629ull * 1000000u + 499999u, 1709647629},
        // Near the top of the range nothing overflows; the count of seconds
        // is a 32-bit one.
        {~0ull, static_cast<qint64>(static_cast<quint32>(~0ull / 1000000u + 1u))},
    };
    for (const Case& c : cases) {
        const QDateTime t = FileSearch::changeQuint64ToTime(c.us);
        EXPECT_EQ(t.timeSpec(), Qt::UTC);
        EXPECT_EQ(t.toSecsSinceEpoch(), c.seconds) << c.us;
    }
    EXPECT_EQ(FileSearch::changeQuint64ToTime(1500000).toString("yyyy-MM-dd hh:mm:ss"), "1970-01-01 00:00:02");
}

TEST(FileSearchCopy, TextsThatDoNotFitAreRefusedWhole)
{
    CloseNotices();
    Model_MsgHelper sink;
    // The notices speak the user's language: English here.
    InitXmlLanguage(QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml"));
    const QString e = QString::fromUtf8("\xC3\xA9");         // 2 bytes of UTF-8
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");  // 3 bytes
    struct Case {
        QString text;
        int size;
        bool fits;
    };
    // A text fits only if its UTF-8 bytes plus a terminating zero fit in size. 259 bytes fit in
    // 260, but 260 do not; 258 'a' plus é is 260 bytes and is refused. A text with an embedded
    // zero is always refused.
    const Case cases[] = {
        {QString(300, 'a'), 260, false},
        {QString(260, 'a'), 260, false},
        {QString(259, 'a'), 260, true},
        {QString(258, 'a') + e, 260, false},
        {QString(257, 'a') + e, 260, true},
        {QString(256, 'a') + euro, 260, true},
        {QString(257, 'a') + euro, 260, false},
        {QString(255, 'a'), 256, true},
        {QString(256, 'a'), 256, false},
        {QString("/a") + QChar(0) + "b", 260, false},
    };
    for (const Case& c : cases) {
        // Eight guard bytes of 0x5A follow the field to catch any write past size.
        std::vector<char> field(static_cast<size_t>(c.size) + 8, '\x5A');
        EXPECT_EQ(FileSearch::QMemcpy(field.data(), c.text, c.size), c.fits) << c.text.size();
        const QByteArray utf8 = c.text.toUtf8();
        if (c.fits) {
            EXPECT_EQ(QByteArray(field.data()), utf8);
            EXPECT_EQ(field[static_cast<size_t>(utf8.size())], 0);
        }
        // On success, the bytes after the text are zero. On refusal, the whole field is zeroed.
        for (int i = c.fits ? utf8.size() : 0; i < c.size; ++i)
            ASSERT_EQ(field[static_cast<size_t>(i)], 0) << "byte " << i << " of " << c.text.size();
        EXPECT_EQ(field[static_cast<size_t>(c.size)], '\x5A') << "written beyond the field";
    }
    const QStringList notices = NoticeTexts();
    CloseNotices();
    UnInitXmlLanguage();
    // Each of the six refused cases gives one notice. An embedded zero is shown as the two
    // characters \0.
    ASSERT_EQ(notices.size(), 6);
    EXPECT_TRUE(notices.contains("Path too long: " + QString(300, 'a')));
    EXPECT_TRUE(notices.contains("Path not valid: /a\\0b"));
}

TEST(FileSearchCopy, EmptyTextAndNullField)
{
    char field[8];
    std::memset(field, 'x', sizeof(field));
    // An empty text returns true and writes nothing, not even a terminating zero.
    EXPECT_TRUE(FileSearch::QMemcpy(field, QString(), sizeof(field)));
    EXPECT_EQ(std::memcmp(field, "xxxxxxxx", 8), 0);  // untouched
    EXPECT_FALSE(FileSearch::QMemcpy(nullptr, "/a", 8));
    // A null field or a size of 0 is refused.
    EXPECT_FALSE(FileSearch::QMemcpy(field, "/a", 0));
}

TEST_F(FileSearchTest, AnEmptyRootGivesNoNameAndANotice)
{
    WJAppSettings::instance()->PicturePath.setValue(QString());
    WJAppSettings::instance()->VideoPath.setValue(QString());
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam.wf", Local(2024, 3, 5, 9, 0, 0)), QString());
    EXPECT_EQ(FileSearch::getRecordFileName("/x/cam.wf", Utc(2024, 3, 5, 9, 0, 0)), QString());
    // Each call with an empty root gives one "dir is Empty" notice and an empty name.
    EXPECT_EQ(NoticeTexts(), QStringList({"dir is Empty", "dir is Empty"}));
    // A failed name takes no time name: the next one has no suffix.
    WJAppSettings::instance()->PicturePath.setValue(m_picture);
    // The failed call used up no time name, so this name at the same second has no suffix.
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam.wf", Local(2024, 3, 5, 9, 0, 0)),
              m_picture + "/20240305/cam_512_20240305090000.png");
}

TEST_F(FileSearchTest, ADayFolderThatCannotBeMadeGivesNoNameSilently)
{
    // The root is a plain file, so no folder can be made below it.
    QFile file(m_picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(FileSearch::getCaptureFileName("/x/cam.wf", Local(2024, 3, 5, 9, 0, 0)), QString());
    EXPECT_TRUE(NoticeTexts().isEmpty());
}

TEST_F(FileSearchTest, NamesOnDiskFromAnEarlierRunArePassedOver)
{
    // What a run before this one (or a camera whose files have the same
    // name) left in the day folders; this run's sequence knows none of it.
    const QString pictures = m_picture + "/20240307", videos = m_video + "/20240307";
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(QDir().mkpath(videos));
    // A recording's name counts as taken if its file or its .png snapshot exists. The lone
    // _001.png therefore blocks recording _001.
    const QStringList earlier = {
        pictures + "/cam_512_20240307100000.png",
        pictures + "/cam_512_20240307100000_001.png",
        videos + "/cam_1025_20240307100000.mp4",
        videos + "/cam_1025_20240307100000.png",
        videos + "/cam_1025_20240307100000_001.png",  // a recording whose picture alone is left
    };
    for (const QString& path : earlier) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    // A link that points nowhere takes its name too.
    ASSERT_TRUE(QFile::link(videos + "/gone.mp4", videos + "/cam_1025_20240307100000_002.mp4"));

    // Suffixes 000 and 001 exist on disk, so the snapshot skips to _002.
    EXPECT_EQ(FileSearch::getCaptureFileName("/b/cam.wf", Local(2024, 3, 7, 10, 0, 0)),
              pictures + "/cam_512_20240307100000_002.png");
    // The bare stamp, _001 and _002 are taken, so the recording gets _003.
    EXPECT_EQ(FileSearch::getRecordFileName("/b/cam.mp4", Utc(2024, 3, 7, 10, 0, 0)),
              videos + "/cam_1025_20240307100000_003.mp4");
    // Files that already exist are never overwritten.
    for (const QString& path : earlier) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("earlier")) << path.toStdString();
    }
}

TEST(FileSearchCopy, PathsOfAnyLengthTheSystemAllowsGoWhole)
{
    CloseNotices();
    Model_MsgHelper sink;
    InitXmlLanguage(QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml"));
    struct Case {
        QString path;
        bool fits;  // in the field of 260 bytes
        bool taken;
    };
    // Paths that fit in the 260-byte field go into it. A longer path is taken through longPath if
    // its UTF-8 plus a terminating zero fits in PATH_MAX. PATH_MAX-1 bytes is accepted, and
    // PATH_MAX bytes is refused.
    const Case cases[] = {
        {"/a/b.wf", true, true},
        {"/" + QString(258, 'a'), true, true},
        {"/" + QString(259, 'a'), false, true},
        {"/" + QString(300, 'a'), false, true},
        {"/" + QString(PATH_MAX - 2, 'a'), false, true},
        {"/" + QString(PATH_MAX - 1, 'a'), false, false},  // longer than the system allows
        {QString("/a") + QChar(0) + "b", false, false},
    };
    for (const Case& c : cases) {
        char field[260];
        std::memset(field, 'x', sizeof(field));
        const char* longPath = "unset";
        // utf8 lives as long as longPath is checked, so the long path's bytes can be compared
        // after the call.
        QByteArray utf8;
        EXPECT_EQ(FileSearch::pathToRequest(c.path, field, sizeof(field), &longPath, utf8), c.taken)
            << c.path.size();
        if (c.taken && c.fits) {
            EXPECT_EQ(QByteArray(field), c.path.toUtf8());
            EXPECT_EQ(longPath, nullptr);
        } else {
            // When the path is not copied into the field, the whole field is zeroed, whether the
            // path is taken or not.
            EXPECT_EQ(std::count(field, field + sizeof(field), 0), static_cast<long>(sizeof(field)));
            if (c.taken)
                EXPECT_EQ(QByteArray(longPath), c.path.toUtf8());
            else
                EXPECT_EQ(longPath, nullptr);
        }
    }
    const QStringList notices = NoticeTexts();
    // Two notices: one for the path beyond PATH_MAX and one for the embedded zero.
    EXPECT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.contains("Path not valid: /a\\0b"));
    // Asked to be quiet, a refusal is its result alone.
    CloseNotices();
    for (const Case& c : cases) {
        char field[260];
        const char* longPath = "unset";
        QByteArray utf8;
        // RefuseQuietly gives the same results as before but shows no notice.
        EXPECT_EQ(FileSearch::pathToRequest(c.path, field, sizeof(field), &longPath, utf8, FileSearch::RefuseQuietly),
                  c.taken)
            << c.path.size();
    }
    EXPECT_TRUE(NoticeTexts().isEmpty());
    UnInitXmlLanguage();
}

TEST(FileSearchRecordType, ByTheRecordingsExtension)
{
    struct Case {
        const char* path;
        int type;
    };
    // The type comes from the last extension only and is case-sensitive: .MP4 gives 0. A dot in a
    // folder name is not an extension, and "a.mp4.wf" counts as .wf.
    const Case cases[] = {
        {"/v/d/a_1025_T.wf", 1},  {"/v/d/a_1025_T.264", 1}, {"/v/d/a_1025_T.265", 1}, {"/v/d/a_1025_T.tf", 1},
        {"/v/d/a_1025_T.avi", 2}, {"/v/d/a_1025_T.mp4", 4}, {"/v/d/a_1025_T.MP4", 0}, {"/v/d/a_1025_T.mkv", 0},
        {"/v/d/a_1025_T", 0},     {"/v.mp4/a_1025_T", 0},   {"/v/d/a.mp4.wf", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSearch::recordType(c.path), c.type) << c.path;
}

}  // namespace
