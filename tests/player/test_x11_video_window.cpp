// Video windows and the grid with real playback on the virtual display.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "FileSearch.h"
#include "FileSizeLimit.h"
#include "Model_MsgHelper.h"
#include "OrdinaryPermissions.h"
#include "PlayerAllocator.h"
#include "PreviewVideoFrame.h"
#include "StayOnTop.h"
#include "VideoScreen.h"
#include "QWJAdapter.h"
#include "RerunInChild.h"
#include "VideoTestEnv.h"
#include "WJAppSettings.h"
#include "WJTiming.h"
#include "WJVideoScreen.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace wjplayertest;

void CloseNotices()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PopupWidget")
            w->close();
}

class VideoWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb" || !screen_.Ok())
            GTEST_SKIP() << "no virtual display";
        quads_ = MakeRecording("quads.wf", "quads.h264", 150);
        ASSERT_FALSE(quads_.isEmpty());
    }
    void TearDown() override { QWJAdapterRelease(); }

    // A shown top-level video window of 320 x 240.
    PreviewVideoFrame* Window()
    {
        video_.reset(new PreviewVideoFrame());
        video_->setGeometry(50, 50, 322, 242);
        video_->show();
        EXPECT_TRUE(WaitUntil([&] { return video_->windowHandle() && video_->windowHandle()->isExposed(); }));
        return video_.get();
    }
    unsigned long long Played(PreviewVideoFrame* v)
    {
        return QWJAdapterGetCurPlayedTime(v->playHandle(), static_cast<unsigned long>(v->playPort()), 256, 0);
    }

    VirtualDisplay screen_;
    Model_MsgHelper sink_;
    QString quads_;
    std::unique_ptr<PreviewVideoFrame> video_;
};

TEST_F(VideoWindow, PlaysPausesStepsAndSeeks)
{
    PreviewVideoFrame* v = Window();
    QSignalSpy started(v, SIGNAL(PlayOrStopSignal(int)));
    v->Play(quads_, 0);
    ASSERT_TRUE(v->isPlaying());
    EXPECT_EQ(started.count(), 1);
    const QWidget* surface = reinterpret_cast<const QWidget*>(v->surface());
    ASSERT_TRUE(screen_.WaitColour(surface, 240, 60, kQuads[1]));
    ASSERT_TRUE(screen_.WaitColour(surface, 80, 180, kQuads[2]));
    // The same file again: no restart.
    v->Play(quads_, 0);
    EXPECT_EQ(started.count(), 1);

    v->Pause();
    EXPECT_TRUE(v->isPaused());
    const unsigned long long paused = Settled([&] { return Played(v); });
    WaitUntil([] { return false; }, 200);  // a paused picture never moves on
    EXPECT_EQ(Played(v), paused);
    v->SingleFrameFoward();
    EXPECT_EQ(v->playMode(), 48);
    EXPECT_TRUE(WaitUntil([&] { return Played(v) == paused + 40000; }));

    // The slider half way: the middle of the file (its key frame at 2 s),
    // still paused there.
    v->videoSliderPressed();
    v->videoSliderReleased(5000);
    EXPECT_EQ(v->playMode(), 48);
    EXPECT_TRUE(v->isPaused());
    EXPECT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + 1900000 && Played(v) < kT0 + 3500000; }));
    // Playing on from there; the timer's progress.
    QSignalSpy progress(v, SIGNAL(playTimeChanged(QString, QString, int, ULONGLONG)));
    v->Play(quads_, 0);
    EXPECT_EQ(v->playMode(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !progress.isEmpty() && progress.last().at(2).toInt() >= 4194; }));
    EXPECT_EQ(progress.last().at(1).toString(), "00:00:05");  // at least 2.5 s of the file's 5.96 s

    v->Stop();
    EXPECT_FALSE(v->isPlaying());
    EXPECT_EQ(v->playHandle(), nullptr);
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(started.last().at(0).toInt(), -1);
}

TEST_F(VideoWindow, SpeedsFollowTheTable)
{
    PreviewVideoFrame* v = Window();
    v->Play(quads_, 0);
    ASSERT_TRUE(v->isPlaying());
    const int port = 0;
    (void)port;
    auto engineMode = [&] {
        return QWJAdapterGetPlayMode(v->playHandle(), static_cast<unsigned long>(v->playPort()), 0, 0);
    };
    std::vector<int> fast;
    for (int i = 0; i < 5; ++i) {
        v->Fast();
        fast.push_back(v->playMode());
    }
    EXPECT_EQ(fast, (std::vector<int>{16, 17, 18, 19, 19}));
    EXPECT_EQ(engineMode(), 19);
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        v->Slow();
        slow.push_back(v->playMode());
    }
    EXPECT_EQ(slow, (std::vector<int>{18, 17, 16, 4, 5, 6, 7, 7}));
    EXPECT_EQ(engineMode(), 7);
    v->Fast();
    EXPECT_EQ(v->playMode(), 6);
    v->Play(quads_, 0);  // normal speed again
    EXPECT_EQ(engineMode(), 1);
    v->Stop();
}

TEST_F(VideoWindow, EndOfFileGoesOnByTheListMode)
{
    const QString a = MakeRecording("a.wf", "quads.h264", 25, kT0);
    const QString b = MakeRecording("b.wf", "quads.h264", 25, kT0 + 10 * kSecond);
    struct Case {
        int mode;
        std::vector<QString> played;  // the files that start, in order (the first by the test)
    };
    const Case cases[] = {{0, {a}}, {1, {a, b}}, {2, {a, a}}, {3, {b, a}}};
    PreviewVideoFrame* v = Window();
    for (const Case& c : cases) {
        v->SetFilePlayMode(c.mode);
        v->UpdateFileList({a, b});
        std::vector<QString> started;
        QObject::connect(v, &PreviewVideoFrame::PlayOrStopSignal, [&](int change) {
            if (change == 1)
                started.push_back(v->filePath());
        });
        v->Play(c.played.front(), 0);
        for (int k = 0; k < 4; ++k)
            v->Fast();  // x16
        // Wait for the starts the mode gives, then for a while longer.
        EXPECT_TRUE(WaitUntil([&] { return started.size() >= c.played.size(); })) << "mode " << c.mode;
        if (c.mode == 0 || c.mode == 1) {
            EXPECT_TRUE(WaitUntil([&] { return !v->isPlaying(); })) << "mode " << c.mode;
        }
        QObject::disconnect(v, &PreviewVideoFrame::PlayOrStopSignal, nullptr, nullptr);
        EXPECT_EQ(std::vector<QString>(started.begin(), started.begin() + std::min(started.size(), c.played.size())),
                  c.played)
            << "mode " << c.mode;
        v->Stop();
    }
}

TEST_F(VideoWindow, ALateEndOfAnotherPlayIsIgnored)
{
    PreviewVideoFrame* v = Window();
    v->Play(quads_, 0);
    ASSERT_TRUE(v->isPlaying());
    int stale = 0;
    QCoreApplication::postEvent(v, new QConnectEvent(QWJ_EVENT_PLAY, 11, &stale));
    QCoreApplication::postEvent(v, new QConnectEvent(QWJ_EVENT_PLAY, 11, nullptr));
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(v->isPlaying());
    EXPECT_EQ(v->filePath(), quads_);
    v->Stop();
}

TEST_F(VideoWindow, SnapshotsAndRecordingsLandInDatedFolders)
{
    PreviewVideoFrame* v = Window();
    v->Play(quads_, 0);
    ASSERT_TRUE(WaitUntil([&] { return Played(v) > 0; }));
    // A snapshot needs a picture: wait until the window shows one.
    const QWidget* surface = v->surface();
    ASSERT_TRUE(screen_.WaitColour(surface, surface->width() / 4, surface->height() / 4, kQuads[0]));
    v->Capture();
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QDir pictures(WJAppSettings::instance()->PicturePath.value() + "/" + day);
    EXPECT_TRUE(WaitUntil([&] { return !pictures.entryList({"quads_512_*.png"}).isEmpty(); }));

    v->Record();
    ASSERT_TRUE(v->isRecording());
    WaitUntil([&] { return Played(v) > kT0 + 1500000; });
    v->Stop();  // ends the recording first
    EXPECT_FALSE(v->isRecording());
    // The recording is named by the file's time, in UTC.
    const QString fileDay = FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd");
    const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/" + fileDay);
    const QStringList recorded = videos.entryList({"quads_1025_*.wf"});
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_GT(QFileInfo(videos.filePath(recorded.front())).size(), 1000);
}

TEST_F(VideoWindow, AFileDeepInAFolderPlaysAndIsSnapshottedRecordedAndDescribed)
{
    // An export folder deep on a disk, and the picture and video folders
    // beside it: every path is longer than the adapter's path fields.
    const QString deep = QString::fromStdString(Home().path()) + "/export/" + QString(100, 'n') + "/" +
                         QString(100, 'a') + "/" + QString(100, 's');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString source = deep + "/deep_quads.wf";
    ASSERT_TRUE(QFile::copy(quads_, source));
    ASSERT_GT(source.toUtf8().size(), 300);
    WJAppSettings* settings = WJAppSettings::instance();
    const QString pictureRoot = settings->PicturePath.value(), videoRoot = settings->VideoPath.value();
    settings->PicturePath.setValue(deep + "/pictures");
    settings->VideoPath.setValue(deep + "/videos");

    PreviewVideoFrame* v = Window();
    v->Play(source, 0);
    ASSERT_TRUE(v->isPlaying());
    EXPECT_EQ(v->filePath(), source);
    const QWidget* surface = v->surface();
    ASSERT_TRUE(screen_.WaitColour(surface, surface->width() / 4, surface->height() / 4, kQuads[0]));

    v->Capture();
    const QDir pictures(deep + "/pictures/" + QDate::currentDate().toString("yyyyMMdd"));
    EXPECT_TRUE(WaitUntil([&] { return !pictures.entryList({"deep_quads_512_*.png"}).isEmpty(); }));

    v->Record();
    ASSERT_TRUE(v->isRecording());
    const unsigned long long from = Played(v);
    WaitUntil([&] { return Played(v) > from + 1500000; });
    v->Record();
    EXPECT_FALSE(v->isRecording());
    const QDir videos(deep + "/videos/" + FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    const QStringList recorded = videos.entryList({"deep_quads_1025_*.wf"});
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_GT(QFileInfo(videos.filePath(recorded.front())).size(), 1000);
    EXPECT_EQ(videos.entryList({"deep_quads_1025_*.png"}).size(), 1);

    const WJPlayGetFileInfoParam info = v->ShowFileInfo();
    EXPECT_EQ(info.begin, kT0);
    v->Stop();
    // Nothing of the folder is held open once the play ended.
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
        EXPECT_FALSE(fd.symLinkTarget().startsWith(deep)) << fd.symLinkTarget().toStdString();
    settings->PicturePath.setValue(pictureRoot);
    settings->VideoPath.setValue(videoRoot);
}


// Room for a little of the recording and its picture.
const unsigned long kSmallDiskBytes = 96 * 1024;

// A recording onto a disk that fills up, from a file of each kind the player
// records (the recording takes the kind of its file): the user is told at
// once, in the language chosen, that it stopped and why, and the play goes
// on. Under the recording's name stays only a file that other players read;
// what could not be finished keeps what fit under a name that says it is not
// whole. The test runs again in a child with a small disk of its own (see
// SmallDisk.h); where none can be made it is skipped.
TEST_F(VideoWindow, ARecordingOntoAFullDiskStopsAndSaysWhy)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(kSmallDiskBytes);
        return;
    }
    const QString disk = QString::fromStdString(wjkit::SmallDiskFolder());
    WJAppSettings::instance()->VideoPath.setValue(disk);
    UseLanguage("ENU");
    const QString prefix = "Recording stopped, the disk is full: ";
    const QDir videos(disk + "/" + FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        // Far longer than it takes to fill the disk.
        const QString source = MakeLoopedRecording(std::string("full.") + ext, "h264.h264", 8);
        ASSERT_FALSE(source.isEmpty());
        PreviewVideoFrame* v = Window();
        v->Play(source, 0);
        ASSERT_TRUE(WaitUntil([&] { return Played(v) > 0; }));
        v->Record();
        ASSERT_TRUE(v->isRecording());
        // The window ends the recording by itself, and says so.
        ASSERT_TRUE(WaitUntil([&] { return !v->isRecording(); }));
        EXPECT_TRUE(v->isPlaying());
        const QStringList notices = NoticeTexts();
        ASSERT_EQ(notices.size(), 1) << notices.join(" | ").toStdString();
        ASSERT_TRUE(notices[0].startsWith(prefix)) << notices[0].toStdString();
        const QString name = notices[0].mid(prefix.size());
        EXPECT_TRUE(name.startsWith("full_1025_") && name.endsWith(QString(".") + ext)) << name.toStdString();

        const QString clip = videos.filePath(name);
        const QString partial = videos.filePath(name.left(name.lastIndexOf('.')) + ".partial." + ext);
        if (std::string(ext) == "mp4")
            EXPECT_TRUE(QFile::exists(clip)) << "an MP4 file is finished without its last frames";
        if (QFile::exists(clip)) {
            const int pictures = wjkit::ProbedPictures(clip.toStdString());
            EXPECT_GT(pictures, 0);
            EXPECT_LT(pictures, 300);
            EXPECT_FALSE(QFile::exists(partial));
        } else if (QFile::exists(partial)) {
            EXPECT_GT(wjkit::PictureTimes(partial.toStdString()).size(), 0u);
        }
        v->Stop();
        EXPECT_EQ(NoticeTexts().size(), 1) << "nothing more is said at the stop";
        video_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PopupWidget")
                w->close();
        ASSERT_TRUE(QDir(videos).removeRecursively());
    }
}

// Record pressed again on a disk that a recording filled: no file is kept,
// and the press says that no recording could be started. A notice names
// only a file on disk, under the name it is kept under, no empty file is
// left behind, and a name no file came of goes back to the sequence: once
// there is room again, the next clip takes the name after the last one
// kept. Each container. The test runs again in a child with a small disk
// of its own (see SmallDisk.h); where none can be made it is skipped.
TEST_F(VideoWindow, ARecordingThatKeepsNoFileNamesNoneAndGivesItsNameBack)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(kSmallDiskBytes);
        return;
    }
    const QString disk = QString::fromStdString(wjkit::SmallDiskFolder());
    WJAppSettings::instance()->VideoPath.setValue(disk);
    UseLanguage("ENU");
    const QString stopped = "Recording stopped, the disk is full: ";
    const QString notStarted = "Local recording could not be started";
    const QDir videos(disk + "/" + FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    for (const char* ext : {"wf", "avi", "mp4"}) {
        SCOPED_TRACE(ext);
        FileSearch::restartTimeNames();
        // Far longer than it takes to fill the disk.
        const QString source = MakeLoopedRecording(std::string("again.") + ext, "h264.h264", 8);
        ASSERT_FALSE(source.isEmpty());
        PreviewVideoFrame* v = Window();
        v->Play(source, 0);
        ASSERT_TRUE(WaitUntil([&] { return Played(v) > 0; }));
        v->Record();
        ASSERT_TRUE(v->isRecording());
        ASSERT_TRUE(WaitUntil([&] { return !v->isRecording(); }));
        v->Pause();
        // Every notice that names a file names one on disk.
        auto namedFilesAreOnDisk = [&](const char* when) {
            for (const QString& notice : NoticeTexts())
                if (notice.startsWith(stopped))
                    EXPECT_TRUE(QFile::exists(videos.filePath(notice.mid(stopped.size()))))
                        << when << ": " << notice.toStdString();
        };
        namedFilesAreOnDisk("the disk filled up");
        const QStringList notices = NoticeTexts().filter(stopped);
        ASSERT_EQ(notices.size(), 1);
        QString first = notices[0].mid(stopped.size());  // again_1025_<time>[.partial].<ext>
        first = first.left(first.indexOf('.')).mid(QString("again_1025_").size());
        const QStringList kept = videos.entryList(QDir::Files);
        CloseNotices();
        for (int press = 0; press < 3; ++press) {
            SCOPED_TRACE("press " + std::to_string(press));
            v->Record();
            if (v->isRecording()) {  // the library takes it, and ends it at the first frame
                v->Play(source, 0);
                EXPECT_TRUE(WaitUntil([&] { return !v->isRecording(); }));
                v->Pause();
            }
            EXPECT_TRUE(NoticeTexts().contains(notStarted)) << NoticeTexts().join(" | ").toStdString();
            namedFilesAreOnDisk("the disk was full");
            EXPECT_EQ(videos.entryList(QDir::Files), kept) << "a file was left behind";
            CloseNotices();
        }
        // Room again, paused where the presses were made (or where they left
        // the play): the next clip after the one kept.
        const unsigned long long now = Settled([&] { return Played(v); });
        const QString second = FileSearch::changeQuint64ToTime(now).toString("yyyyMMddhhmmss");
        const QString next = "again_1025_" + (second == first ? second + "_001" : second);
        for (const QString& name : kept)
            ASSERT_TRUE(QFile::remove(videos.filePath(name)));
        v->Record();
        ASSERT_TRUE(v->isRecording());
        v->Play(source, 0);
        WaitUntil([&] { return Played(v) > now + 500000 || !v->isRecording(); });
        v->Pause();
        if (v->isRecording())
            v->Record();
        const QStringList clips = videos.entryList({"again_1025_*." + QString(ext)}, QDir::Files);
        ASSERT_EQ(clips.size(), 1);
        EXPECT_EQ(clips[0].left(clips[0].indexOf('.')), next);
        v->Stop();
        video_.reset();
        CloseNotices();
        ASSERT_TRUE(QDir(videos).removeRecursively());
    }
}

// A snapshot asked for before the play has a picture at its new place (right
// after the file opens, or after a seek, playing or paused) takes the next
// picture shown instead of failing, and the window's loop goes on
// meanwhile. A large picture takes its time to decode.
TEST_F(VideoWindow, ASnapshotRightAfterAnOpenOrASeekTakesTheNextPicture)
{
    wjkit::StreamPlan plan;
    plan.start_us = kT0;
    plan.width = 1920;
    plan.height = 1080;
    // 8 s: no end of the file while the cases run.
    const std::vector<uint8_t> once = wjkit::ReadFileBytes(wjkit::FixturePath("large.h264"));
    std::vector<uint8_t> looped;
    for (int i = 0; i < 4; ++i)
        looped.insert(looped.end(), once.begin(), once.end());
    const std::string stream = Home().path() + "/large.es";
    ASSERT_TRUE(wjkit::WriteFileBytes(stream, looped));
    const QString large = QString::fromStdString(Home().path() + "/large.wf");
    ASSERT_TRUE(wjkit::WriteRecording(large.toStdString(), wjkit::VideoFramesOf(stream, plan)));
    UseLanguage("ENU");
    // However long a busy machine takes to decode the picture.
    const wjkit::SavedValue wait(wj_timing().snapshot_wait_ms, wjkit::kEventLimitMs);
    const QDir pictures(WJAppSettings::instance()->PicturePath.value() + "/" +
                        QDate::currentDate().toString("yyyyMMdd"));
    PreviewVideoFrame* v = Window();
    struct Case {
        const char* what;
        std::function<void()> before;  // brings the window to where the case starts
        std::function<void()> act;     // right before the snapshot
    };
    const Case cases[] = {
        {"an open", [&] { v->Stop(); }, [&] { v->Play(large, 0); }},
        {"a seek while playing",
         [&] {
             if (!v->playHandle())
                 v->Play(large, 0);
             ASSERT_TRUE(WaitUntil([&] { return Played(v) != 0; }));
         },
         [&] {
             v->videoSliderPressed();
             v->videoSliderReleased(5000);
         }},
        {"a seek while paused",
         [&] {
             v->Pause();
             Settled([&] { return Played(v); });
         },
         [&] {
             v->videoSliderPressed();
             v->videoSliderReleased(0);
         }},
    };
    int taken = pictures.entryList({"large_512_*.png"}).size();
    for (const Case& c : cases) {
        c.before();
        c.act();
        v->Capture();
        ++taken;
        EXPECT_TRUE(WaitUntil([&] { return pictures.entryList({"large_512_*.png"}).size() == taken; })) << c.what;
        EXPECT_TRUE(NoticeTexts().filter("Capture Failed").isEmpty()) << c.what;
        // One picture per press.
        taken = pictures.entryList({"large_512_*.png"}).size();
    }
    v->Stop();
}

// A snapshot that cannot be written (into a folder the user may not write,
// onto a full disk) is told at once: one "Capture Failed" as soon as the
// press has a picture to take, and nothing left to do on the UI loop. It
// was taken for a picture not there yet, and the picture was encoded and
// written again on the UI loop until the wait set for a picture ran out.
// Here that wait is far longer than any wait of the test: only a failure
// told at once is told in time. Pressed with a picture on show, and right
// after an open, where the snapshot waits for the play to tell of its first
// picture.
TEST_F(VideoWindow, ASnapshotThatCannotBeWrittenIsToldAtOnce)
{
    UseLanguage("ENU");
    const wjkit::SavedValue wait(wj_timing().snapshot_wait_ms, 10 * wjkit::kEventLimitMs);
    WJAppSettings* settings = WJAppSettings::instance();
    const QString pictures = settings->PicturePath.value();
    // A folder the user may not write, with the folder of the day in it.
    const QString shut = QString::fromStdString(Home().path()) + "/shut";
    ASSERT_TRUE(QDir().mkpath(shut + "/" + QDate::currentDate().toString("yyyyMMdd")));
    for (const QString& folder : {shut + "/" + QDate::currentDate().toString("yyyyMMdd"), shut})
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    struct Where {
        const char* what;
        QString folder;
        bool full;  // a disk without room (a file may not grow); else the folder refuses the user
    };
    const Where wheres[] = {{"a folder the user may not write", shut, false}, {"a full disk", pictures, true}};
    struct When {
        const char* what;
        bool afterOpen;
    };
    const When whens[] = {{"on a picture on show", false}, {"right after an open", true}};
    // Two minutes: no end of the file (which fails what waits) while a case runs.
    const QString looped = MakeLoopedRecording("shut_quads.wf", "quads.h264", 20);
    ASSERT_FALSE(looped.isEmpty());
    PreviewVideoFrame* v = Window();
    for (const Where& where : wheres) {
        for (const When& when : whens) {
            SCOPED_TRACE(std::string(where.what) + ", " + when.what);
            settings->PicturePath.setValue(where.folder);
            v->Stop();
            CloseNotices();
            if (!when.afterOpen) {
                v->Play(looped, 0);
                ASSERT_TRUE(WaitUntil([&] {
                    return QWJAdapterGetPlayedState(v->playHandle(), static_cast<unsigned long>(v->playPort()),
                                                    nullptr, 0) == 2;
                }));
            }
            const QDir day(where.folder + "/" + QDate::currentDate().toString("yyyyMMdd"));
            const QStringList before = day.entryList(QDir::Files | QDir::Hidden | QDir::System);
            bool told = false, loopRan = false;
            int pending = 0;
            {
                std::unique_ptr<wjkit::FileSizeLimit> full;
                std::unique_ptr<wjkit::OrdinaryPermissions> ordinary;
                if (where.full)
                    full.reset(new wjkit::FileSizeLimit(16));
                else
                    ordinary.reset(new wjkit::OrdinaryPermissions());
                ASSERT_TRUE(full ? full->active() : ordinary->active());
                if (when.afterOpen)
                    v->Play(looped, 0);
                v->Capture();
                pending = v->pendingSnapshots();
                // The loop is free meanwhile: what is posted after the press runs.
                QTimer::singleShot(0, [&] { loopRan = true; });
                told = WaitUntil([&] { return !NoticeTexts().isEmpty(); });
            }
            EXPECT_TRUE(told) << "not told while the wait for a picture runs";
            EXPECT_TRUE(WaitUntil([&] { return loopRan; }));
            EXPECT_EQ(NoticeTexts(), QStringList{"Capture Failed"});
            EXPECT_EQ(v->pendingSnapshots(), 0) << "still tried on the UI loop (" << pending << " waited)";
            EXPECT_EQ(day.entryList(QDir::Files | QDir::Hidden | QDir::System), before) << "a file was left";
            CloseNotices();
        }
    }
    v->Stop();
    settings->PicturePath.setValue(pictures);
    // Where there is room, the next snapshot is written.
    v->Play(looped, 0);
    const QDir day(pictures + "/" + QDate::currentDate().toString("yyyyMMdd"));
    const QStringList before = day.entryList({"shut_quads_512_*.png"});
    v->Capture();
    EXPECT_TRUE(WaitUntil([&] { return day.entryList({"shut_quads_512_*.png"}).size() > before.size(); }));
    EXPECT_TRUE(NoticeTexts().filter("Capture Failed").isEmpty());
    v->Stop();
}

// A file's first picture is a picture like any other, at time 0 too: paused
// on it after a seek to the start, the window shows its time and the slider
// at the start, and Record records from it. The play library says 0 as the
// played time there as it does before it shows any picture: the window asks
// whether a picture is on show instead. Files of each container whose
// pictures start at 0, written here and by other writers.
TEST_F(VideoWindow, AFilesFirstPictureShowsItsTimeAndIsRecorded)
{
    UseLanguage("ENU");
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"private file", MakeRecording("zero.wf", "quads.h264", 150, 0)},
        {"AVI file", MakeRecording("zero.avi", "quads.h264", 150, 0)},
        {"MP4 file", MakeRecording("zero.mp4", "quads.h264", 150, 0)},
        {"MP4 file of another writer", QString::fromStdString(wjkit::FixturePath("mp4r_ramp.mp4"))},
        {"AVI file of another writer", QString::fromStdString(wjkit::FixturePath("h264_pcm.avi"))},
    };
    PreviewVideoFrame* v = Window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.isEmpty());
        v->Play(c.path, 0);
        ASSERT_TRUE(v->isPlaying());
        auto onShow = [&](unsigned long long* time) {
            return QWJAdapterGetPlayedState(v->playHandle(), static_cast<unsigned long>(v->playPort()), time, 0) == 2;
        };
        // A second into the file, then paused and set back to its start.
        ASSERT_TRUE(WaitUntil([&] { return v->getCurrentTime() == "00:00:01"; }));
        v->Pause();
        v->videoSliderPressed();
        v->videoSliderReleased(0);
        unsigned long long shown = ~0ull;
        ASSERT_TRUE(WaitUntil([&] { return onShow(&shown) && shown < 40000; })) << shown;
        EXPECT_EQ(shown, 0u) << "the file's first picture is at 0";
        EXPECT_TRUE(WaitUntil([&] { return v->getCurrentTime() == "00:00:00" && v->getSliderValue() == 0; }))
            << v->getCurrentTime().toStdString() << ", slider at " << v->getSliderValue();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PopupWidget")
                w->close();
        // Kept under the name of its first picture's time (a sequence of
        // names started anew: names count on from a later time made before).
        FileSearch::restartTimeNames();
        const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/19700101");
        const QString pattern =
            QFileInfo(c.path).completeBaseName() + "_1025_19700101000000*." + QFileInfo(c.path).suffix();
        const QStringList before = videos.entryList({pattern});
        v->Record();
        EXPECT_TRUE(v->isRecording());
        EXPECT_EQ(NoticeTexts(), QStringList{"Local recording started"});
        if (v->isRecording()) {
            // A second of it.
            v->Play(c.path, 0);
            ASSERT_TRUE(WaitUntil([&] { return v->getCurrentTime() == "00:00:01"; }));
            v->Pause();
            v->Record();
            EXPECT_FALSE(v->isRecording());
            QStringList clips = videos.entryList({pattern});
            for (const QString& old : before)
                clips.removeAll(old);
            ASSERT_EQ(clips.size(), 1) << pattern.toStdString();
            EXPECT_GE(wjkit::PictureTimes(videos.filePath(clips[0]).toStdString()).size(), 2u);
        }
        v->Stop();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PopupWidget")
                w->close();
    }
}

// Counts the play messages of one code a window receives.
class PlayMessages : public QObject {
public:
    PlayMessages(QObject* window, int code) : m_code(code) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(QWJ_EVENT_PLAY) &&
            static_cast<QConnectEvent*>(event)->status == m_code)
            ++count;
        return false;
    }

private:
    int m_code;
};

// A frame of the played file that the recording's file refuses for what it
// is (here an empty picture of an MP4 file) is left out by the play library,
// which goes on recording: so does the window, without a word, until the
// user ends the recording, and the clip holds the pictures after it.
TEST_F(VideoWindow, ARecordingGoesOnAcrossAFrameItsFileRefuses)
{
    const uint32_t empty = 60;  // a picture 2.4 s into the file, between key frames
    const QString source = MakeMp4WithAnEmptyPicture("refused.mp4", "quads.h264", 10, empty);
    ASSERT_FALSE(source.isEmpty());
    UseLanguage("ENU");
    const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/" +
                      FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    const QStringList before = videos.entryList({"refused_1025_*.mp4"});
    PreviewVideoFrame* v = Window();
    PlayMessages notWritten(v, 32);
    v->Play(source, 0);
    // Paused on its first picture, the recording starts before the empty one.
    v->Pause();
    ASSERT_TRUE(WaitUntil([&] { return Played(v) != 0; }));
    ASSERT_LT(Played(v), kT0 + empty * 40000ull);
    v->Record();
    ASSERT_TRUE(v->isRecording());
    v->Play(source, 0);
    // The clip takes the frames of the pictures shown: the empty one once
    // the play is past it.
    ASSERT_TRUE(WaitUntil([&] { return notWritten.count > 0; })) << "the file's empty picture was not refused";
    const unsigned long long refusedAt = Played(v);
    WaitUntil([&] { return Played(v) > refusedAt + 1000000 || !v->isRecording(); });
    EXPECT_EQ(notWritten.count, 1);
    EXPECT_TRUE(v->isRecording());
    for (const QString& notice : NoticeTexts())
        EXPECT_FALSE(notice.startsWith("Recording stopped")) << notice.toStdString();
    v->Pause();
    v->Record();
    EXPECT_FALSE(v->isRecording());
    QStringList clips = videos.entryList({"refused_1025_*.mp4"});
    for (const QString& old : before)
        clips.removeAll(old);
    ASSERT_EQ(clips.size(), 1) << "one clip, the one the user ended";
    const std::vector<unsigned long long> pictures = wjkit::PictureTimes(videos.filePath(clips[0]).toStdString());
    ASSERT_FALSE(pictures.empty());
    EXPECT_GT(pictures.back(), refusedAt) << "the clip ended at the empty picture";
    v->Stop();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PopupWidget")
            w->close();
}

class VideoGrid : public VideoWindow {
protected:
    // Shows `grid` as four windows on the display; false when it never came.
    bool ShowFourWindows(WJVideoScreen& grid)
    {
        grid.setGeometry(0, 0, 640, 480);
        grid.ChangeLayout(4);
        grid.show();
        return WaitUntil([&] { return grid.windowHandle() && grid.windowHandle()->isExposed(); });
    }

    // `count` recordings of two seconds, named after `prefix`.
    QStringList Recordings(const std::string& prefix, int count)
    {
        QStringList files;
        for (int i = 0; i < count; ++i)
            files << MakeRecording(prefix + std::to_string(i) + ".wf", "quads.h264", 50);
        return files;
    }
};

TEST_F(VideoGrid, SixteenWindowsPlayAtOnceAndFullScreenStillShowsVideo)
{
    QWidget top;
    top.setGeometry(0, 0, 800, 600);
    QVBoxLayout* box = new QVBoxLayout(&top);
    box->setContentsMargins(0, 0, 0, 0);
    QStackedWidget* stack = new QStackedWidget(&top);
    box->addWidget(stack);
    stack->addWidget(new QWidget());  // the welcome page
    WJVideoScreen* grid = new WJVideoScreen(stack);
    stack->addWidget(grid);
    stack->setCurrentIndex(1);
    grid->ChangeLayout(4);
    top.show();
    ASSERT_TRUE(WaitUntil([&] { return top.windowHandle()->isExposed(); }));
    // Two minutes each: no window reaches its end while the checks below
    // run, however busy the machine is.
    const QStringList files = SixteenLoopedCopies("grid_loop.wf", "grid_q");
    ASSERT_EQ(files.size(), 16);
    grid->PlayAllFile(files);
    EXPECT_EQ(grid->playingCount(), 16);
    for (int i : {0, 5, 15}) {
        const QWidget* s = reinterpret_cast<const QWidget*>(grid->videos()[static_cast<size_t>(i)]->surface());
        EXPECT_TRUE(screen_.WaitQuadrants(s, {0, 3})) << "window " << i;
    }

    // Window 0 is paused so that its picture still shows in full screen
    // whatever it played meanwhile.
    grid->videos()[0]->Pause();
    ASSERT_TRUE(WaitUntil([&] { return grid->videos()[0]->isPaused(); }));

    // Staying on top, as the main window does while something plays (the
    // window manager is asked; Qt's flags are left alone, which would cost
    // the surfaces at the next hide and show).
    SetStaysOnTop(&top, true);
    EXPECT_TRUE(StaysOnTop(&top));
    EXPECT_TRUE(screen_.ReceivedAboveRequest((unsigned long)top.winId()));

    // Full screen and back: the current window's video still shows.
    grid->setSelectedVideo(grid->videos()[0]);
    grid->ChangeLayout(1);
    grid->EnterFullScreen();
    EXPECT_TRUE(grid->isFullScreen());
    const QWidget* s0 = reinterpret_cast<const QWidget*>(grid->videos()[0]->surface());
    EXPECT_TRUE(WaitUntil([&] { return s0->width() > 600; }));
    // Read where the surface is at each look: full screen and back may size
    // it more than once before it settles.
    EXPECT_TRUE(screen_.WaitQuadrants(s0, {1}));
    grid->EnterFullScreen();
    EXPECT_EQ(grid->parentWidget(), stack);
    EXPECT_TRUE(screen_.WaitQuadrants(s0, {1, 2}));
    grid->videos()[0]->Stop();  // stopping all leaves a paused window as it is
    grid->StopAll();
    EXPECT_EQ(grid->playingCount(), 0);
}

// What a window's draw callback saw: the played time at each draw (on the
// library's UI loop thread).
struct DrawnTimes {
    void* handle = nullptr;
    unsigned long port = 0;
    std::mutex mutex;
    std::set<unsigned long long> times;
    static void On(void*, unsigned, unsigned, void* user, unsigned, unsigned)
    {
        DrawnTimes* d = static_cast<DrawnTimes*>(user);
        const unsigned long long t = QWJAdapterGetCurPlayedTime(d->handle, d->port, 256, 0);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->times.insert(t);
    }
    bool Saw(unsigned long long t)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.count(t) != 0;
    }
};

// The grid of sixteen windows handed one picture at a time (a single step
// in every window), each picture awaited as drawn before the next: every
// window draws every picture it is handed, none left out by the way the
// views are drawn.
TEST_F(VideoGrid, SixteenWindowsDrawEveryPictureTheyAreHanded)
{
    std::vector<std::unique_ptr<DrawnTimes>> drawn;  // outlives the plays
    QWidget top;
    top.setGeometry(0, 0, 800, 600);
    QVBoxLayout* box = new QVBoxLayout(&top);
    box->setContentsMargins(0, 0, 0, 0);
    WJVideoScreen* grid = new WJVideoScreen(&top);
    box->addWidget(grid);
    grid->ChangeLayout(4);
    top.show();
    ASSERT_TRUE(WaitUntil([&] { return top.windowHandle()->isExposed(); }));
    // Long enough that no window reaches its end, however busy the machine.
    const QStringList files = SixteenLoopedCopies("steps_loop.wf", "steps_q");
    ASSERT_EQ(files.size(), 16);
    grid->PlayAllFile(files);
    ASSERT_EQ(grid->playingCount(), 16);
    std::vector<PreviewVideoFrame*> windows;
    for (int i = 0; i < 16; ++i)
        windows.push_back(grid->videos()[static_cast<size_t>(i)]);
    std::vector<unsigned long long> at;
    for (PreviewVideoFrame* v : windows) {
        ASSERT_TRUE(WaitUntil([&] { return Played(v) != 0; }));
        v->Pause();
        ASSERT_TRUE(WaitUntil([&] { return v->isPaused(); }));
    }
    for (PreviewVideoFrame* v : windows) {
        at.push_back(Settled([&] { return Played(v); }));
        drawn.emplace_back(new DrawnTimes());
        drawn.back()->handle = v->playHandle();
        drawn.back()->port = static_cast<unsigned long>(v->playPort());
        ASSERT_EQ(QWJAdapterPlayRegisterDrawFun(v->playHandle(), static_cast<unsigned long>(v->playPort()),
                                                &DrawnTimes::On, drawn.back().get(), reinterpret_cast<QWidget*>(v->surface())),
                  0);
    }
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        for (PreviewVideoFrame* v : windows)
            v->SingleFrameFoward();
        for (size_t i = 0; i < windows.size(); ++i) {
            ASSERT_TRUE(WaitUntil([&] { return Played(windows[i]) > at[i]; })) << "window " << i;
            at[i] = Played(windows[i]);
            EXPECT_TRUE(WaitUntil([&] { return drawn[i]->Saw(at[i]); })) << "window " << i << " did not draw it";
        }
    }
    for (PreviewVideoFrame* v : windows)
        QWJAdapterPlayRegisterDrawFun(v->playHandle(), static_cast<unsigned long>(v->playPort()), nullptr, nullptr,
                                      reinterpret_cast<QWidget*>(v->surface()));
    for (PreviewVideoFrame* v : windows)
        v->Stop();
    EXPECT_EQ(grid->playingCount(), 0);
}

TEST_F(VideoGrid, SoundFollowsTheSelectionAndListsPlayAcrossTheWindows)
{
    WJVideoScreen grid;
    ASSERT_TRUE(ShowFourWindows(grid));
    const auto& v = grid.videos();
    const QStringList files = Recordings("l", 20);

    // Window 0 is heard; selecting window 3 silences it, selecting it again not.
    grid.setSelectedVideo(v[0]);
    grid.Play(files[0], 0);
    grid.SoundBtnClicked(true);
    ASSERT_TRUE(v[0]->isSoundOpen());
    grid.setSelectedVideo(v[3]);
    EXPECT_TRUE(v[0]->isMuted());
    grid.setSelectedVideo(v[0]);
    EXPECT_FALSE(v[0]->isMuted());
    grid.Stop();

    // Twenty files across sixteen windows while windows 1 and 5 play.
    v[1]->Play(files[18], 0);
    v[5]->Play(files[19], 0);
    grid.PlayAllFile(files);
    EXPECT_TRUE(v[1]->isPaused());
    EXPECT_EQ(v[1]->filePath(), files[18]);
    EXPECT_TRUE(v[5]->isPaused());
    for (int i : {0, 2, 4, 6, 15}) {
        EXPECT_TRUE(v[static_cast<size_t>(i)]->isPlaying()) << i;
        EXPECT_EQ(v[static_cast<size_t>(i)]->filePath(), files[i]) << i;
    }
    EXPECT_EQ(grid.playingCount(), 16);
    // A deleted file stops the windows that play it; "ALL" stops the rest.
    grid.FileDeleteStopPlay(files[2]);
    EXPECT_FALSE(v[2]->isPlaying());
    EXPECT_TRUE(v[3]->isPlaying());
    grid.FileDeleteStopPlay("ALL");
    for (PreviewVideoFrame* w : v)
        EXPECT_FALSE(w->isPlaying());
    EXPECT_TRUE(v[1]->isPaused());  // a paused window is not playing: it stays
    v[1]->Stop();
    v[5]->Stop();
}

TEST_F(VideoGrid, ClosedPlaysGiveTheirFreedMemoryBackOnceTheLoopIsFree)
{
    WJVideoScreen grid;
    ASSERT_TRUE(ShowFourWindows(grid));
    const auto& v = grid.videos();
    const QStringList files = Recordings("m", 4);
    // How plays close: each way gives the memory back once, after the
    // closes, when the UI loop is free again.
    struct Case {
        const char* what;
        std::function<void()> play;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"one window stopped", [&] { v[0]->Play(files[0], 0); }, [&] { v[0]->Stop(); }},
        {"a grid's windows stopped together", [&] { grid.PlayAllFile(files); }, [&] { grid.StopAll(); }},
        {"windows stopped one after the other", [&] { grid.PlayAllFile(files); },
         [&] {
             for (int i = 0; i < 4; ++i)
                 v[static_cast<size_t>(i)]->Stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.play();
        ASSERT_TRUE(WaitUntil([&] { return grid.playingCount() > 0; }));
        const unsigned long long before = FreeMemoryReturns();
        c.close();
        EXPECT_EQ(grid.playingCount(), 0);
        EXPECT_EQ(FreeMemoryReturns(), before) << "given back while the closes still ran";
        EXPECT_TRUE(WaitUntil([&] { return FreeMemoryReturns() > before; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(FreeMemoryReturns(), before + 1);
    }
}

}  // namespace
