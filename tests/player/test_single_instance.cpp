// One player per user, with real processes: the second start hands its path
// to the first and ends; a lock left by a killed instance is taken over; a
// socket that another user owns is not trusted.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include "TestUtil.h"

namespace {

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_ = QString::fromStdString(dir_.path()) + "/run";
        ASSERT_TRUE(QDir().mkpath(runtime_));
        chmod(QFile::encodeName(runtime_).constData(), 0700);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_RUNTIME_DIR", runtime_);
    }
    void TearDown() override
    {
        for (QProcess* p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
            delete p;
        }
    }

    QProcess* Start(const QStringList& args)
    {
        QProcess* p = new QProcess();
        p->setProcessEnvironment(env_);
        p->start(WJ_SINGLE_PROBE, args);
        processes_.push_back(p);
        return p;
    }
    // Reads lines until one equals `line` (or the time is up).
    bool WaitLine(QProcess* p, const QString& line, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (p->canReadLine()) {
                const QString got = QString::fromLocal8Bit(p->readLine()).trimmed();
                seen_ << got;
                if (got == line)
                    return true;
            }
            if (!p->waitForReadyRead(100) && p->state() == QProcess::NotRunning && !p->canReadLine())
                return false;
        }
        return false;
    }
    QString Base() const { return runtime_ + "/WJSingleProbe-" + QString::number(getuid()); }

    wjkit::TempDir dir_;
    QString runtime_;
    QProcessEnvironment env_;
    std::vector<QProcess*> processes_;
    QStringList seen_;
};

TEST_F(SingleInstance, TheSecondStartHandsItsPathsToTheFirst)
{
    QProcess* first = Start({"own.wf"});
    ASSERT_TRUE(WaitLine(first, "primary"));
    EXPECT_TRUE(WaitLine(first, "got own.wf"));  // its own path, through the same signal
    const QString awkward = "/tmp/a b'c\"; $(touch x).wf";
    QProcess* second = Start({awkward, "/tmp/second.avi"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(second->readAll()), "sent\nsent\n");
    EXPECT_TRUE(WaitLine(first, "got " + awkward));
    EXPECT_TRUE(WaitLine(first, "got /tmp/second.avi"));
    QProcess* quiet = Start({});  // no path: nothing sent, ends at once
    ASSERT_TRUE(quiet->waitForFinished(10000));
    EXPECT_EQ(quiet->exitCode(), 0);
    Start({"quit"})->waitForFinished(10000);
    EXPECT_TRUE(first->waitForFinished(10000));
}

TEST_F(SingleInstance, ADesktopFileOpenRequestArrivesOnceWithItsPath)
{
    QProcess* first = Start({"--file-open", "/tmp/dir with blanks/clip.wf"});
    ASSERT_TRUE(WaitLine(first, "primary"));
    EXPECT_TRUE(WaitLine(first, "got /tmp/dir with blanks/clip.wf"));
    Start({"quit"})->waitForFinished(10000);
    ASSERT_TRUE(first->waitForFinished(10000));
    for (const QString& line : QString::fromLocal8Bit(first->readAll()).split('\n'))
        seen_ << line.trimmed();
    EXPECT_EQ(seen_.count("got /tmp/dir with blanks/clip.wf"), 1);
}

TEST_F(SingleInstance, ALockLeftByAKilledInstanceIsTakenOver)
{
    QProcess* first = Start({});
    ASSERT_TRUE(WaitLine(first, "primary"));
    first->kill();  // no clean-up: the lock file and the socket stay behind
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_TRUE(QFile::exists(Base() + ".lock"));
    QProcess* next = Start({});
    ASSERT_TRUE(WaitLine(next, "primary"));
    QProcess* second = Start({"/tmp/x.wf"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(QString::fromLocal8Bit(second->readAll()), "sent\n");
    EXPECT_TRUE(WaitLine(next, "got /tmp/x.wf"));
}

TEST_F(SingleInstance, ASocketOfAnotherUserIsNotTrusted)
{
    if (getuid() != 0)
        GTEST_SKIP() << "making a socket of another user needs root";
    // The lock is held (so the probe is not the first), and the socket in
    // the runtime folder belongs to someone else.
    QLockFile lock(Base() + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    QLocalServer impostor;
    ASSERT_TRUE(impostor.listen(Base() + ".socket"));
    ASSERT_EQ(chown(QFile::encodeName(Base() + ".socket").constData(), 65534, 65534), 0);
    QProcess* probe = Start({"/tmp/secret.wf"});
    ASSERT_TRUE(probe->waitForFinished(10000));
    EXPECT_EQ(QString::fromLocal8Bit(probe->readAll()), "refused\n");
    EXPECT_FALSE(impostor.hasPendingConnections());
}

}  // namespace
