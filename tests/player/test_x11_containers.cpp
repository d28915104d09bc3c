// Every container the player accepts, end to end through the main window:
// recordings of our own (private, AVI and MP4 written through the record-file
// interface) and AVI and MP4 files of another writer (the ffmpeg command
// line). The play list measures each file and a double-click shows it.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTest>

#include "PlayerStartup.h"
#include "PreviewVideoFrame.h"
#include "QWJAdapter.h"
#include "RecordFileItems.h"
#include "TestUtil.h"
#include "VideoScreen.h"
#include "VideoTestEnv.h"
#include "WJVideoScreen.h"
#include "Widget_Record_Item_TitleBar.h"
#include "window_main.h"

namespace {

using namespace wjplayertest;

struct Clip {
    const char* name;
    bool own;  // written through our record files, else by the ffmpeg command line
};

// 50 frames of the quadrants picture at 25 fps: two seconds.
const Clip kClips[] = {
    {"own.wf", true}, {"own.avi", true}, {"own.mp4", true}, {"foreign.avi", false}, {"foreign.mp4", false},
};

QString MakeForeign(const char* name)
{
    const QString out = QString::fromStdString(Home().path()) + "/" + name;
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "h264", "-r", "25", "-i",
                        QString::fromStdString(wjkit::FixturePath("quads.h264")), "-frames:v", "50", "-c", "copy",
                        out});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
        return QString();
    return out;
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb" || !screen_.Ok())
            GTEST_SKIP() << "no virtual display";
        bin_ = QString::fromStdString(Home().path()) + "/bin";
        QDir().mkpath(bin_);
        window_main::setKeptListFolder(bin_);
    }
    void TearDown() override
    {
        if (w_)
            startup_.Shutdown(0);
        else
            QWJAdapterRelease();
    }
    PreviewVideoFrame* Current() const { return w_->m_pVideoScreen->currentVideo(); }
    bool ShowsQuads(const PreviewVideoFrame* v) const { return screen_.WaitQuadrants(v->surface(), {0, 3}); }

    VirtualDisplay screen_;
    PlayerStartup startup_;
    window_main* w_ = nullptr;
    QString bin_;
};

TEST_F(Containers, EveryContainerIsMeasuredAndShown)
{
    QStringList paths;
    for (const Clip& clip : kClips) {
        const QString path = clip.own ? MakeRecording(clip.name, "quads.h264", 50) : MakeForeign(clip.name);
        ASSERT_FALSE(path.isEmpty()) << clip.name;
        paths << path;
    }
    w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
    ASSERT_NE(w_, nullptr);
    w_->move(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
    // Desktop open requests: each file is listed and played.
    for (const QString& path : paths)
        w_->handleMessage(path);
    ASSERT_TRUE(WaitUntil([&] { return w_->m_fileList.size() == paths.size(); }));

    RecordFileItems* rows = w_->fileRows();
    ASSERT_EQ(rows->m_itemList.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        // Two seconds of pictures: the list shows 1 or 2 whole seconds
        // (the first frame's time to the last one's).
        const QString duration = static_cast<Widget_Record_Item_TitleBar*>(rows->m_itemList.at(i))->m_duration;
        EXPECT_TRUE(duration == "00:00:01" || duration == "00:00:02") << duration.toStdString();

        rows->m_curIndex = i;  // the row double-clicked
        w_->PlayRecordResponse(i);
        ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying() && Current()->filePath() == paths.at(i); }));
        EXPECT_TRUE(ShowsQuads(Current()));
        w_->Stop();
        ASSERT_TRUE(WaitUntil([&] { return !Current()->isPlaying(); }));
    }
}

}  // namespace
