// One player per user, with real processes: the second start hands its path
// to the first and ends, also when both start in the same instant or the
// first does not listen yet; what cannot be handed over is an error; a lock
// left by a killed instance is taken over; a socket that another user owns
// is not trusted; a stalled sender is dropped; the folder of the lock is the
// user's alone.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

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
    // Reads lines of `p` until one equals `line` (or the time is up); a line
    // of `p` read before counts, another process's line never does.
    bool WaitLine(QProcess* p, const QString& line, int ms = wjkit::kEventLimitMs)
    {
        QStringList& seen = seen_[p];
        if (seen.contains(line))
            return true;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (p->canReadLine()) {
                const QString got = QString::fromLocal8Bit(p->readLine()).trimmed();
                seen << got;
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
    std::map<QProcess*, QStringList> seen_;  // the lines each process printed
};

TEST_F(SingleInstance, TheSecondStartHandsItsPathsToTheFirst)
{
    QProcess* first = Start({"own.wf"});
    ASSERT_TRUE(WaitLine(first, "primary"));
    EXPECT_TRUE(WaitLine(first, "got own.wf"));  // its own path, through the same signal
    const QString awkward = "/tmp/a b'c\"; $(touch x).wf";
    QProcess* second = Start({awkward, "/tmp/second.avi"});
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(second->readAll()), "sent\nsent\n");
    EXPECT_TRUE(WaitLine(first, "got " + awkward));
    EXPECT_TRUE(WaitLine(first, "got /tmp/second.avi"));
    QProcess* quiet = Start({});  // no path: nothing sent, ends at once
    ASSERT_TRUE(quiet->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(quiet->exitCode(), 0);
    Start({"quit"})->waitForFinished(wjkit::kEventLimitMs);
    EXPECT_TRUE(first->waitForFinished(wjkit::kEventLimitMs));
}

TEST_F(SingleInstance, TwoStartsInTheSameInstantBothReachTheOnePlayer)
{
    for (int round = 0; round < 2; ++round) {
        const QString a = QString("/tmp/a%1.wf").arg(round), b = QString("/tmp/b%1.wf").arg(round);
        QProcess* p[2] = {Start({a}), Start({b})};
        // One of them ends, having handed its path over; the other is the player.
        QElapsedTimer t;
        t.start();
        while (p[0]->state() != QProcess::NotRunning && p[1]->state() != QProcess::NotRunning &&
               t.elapsed() < wjkit::kEventLimitMs)
            if (!p[0]->waitForFinished(20))
                p[1]->waitForFinished(20);
        const int ended = p[0]->state() == QProcess::NotRunning ? 0 : 1;
        QProcess* player = p[1 - ended];
        ASSERT_EQ(p[ended]->state(), QProcess::NotRunning) << round;
        EXPECT_EQ(p[ended]->exitCode(), 0) << round;
        EXPECT_TRUE(QString::fromLocal8Bit(p[ended]->readAll()).endsWith("sent\n")) << round;
        ASSERT_TRUE(WaitLine(player, "primary")) << round;
        EXPECT_TRUE(WaitLine(player, "got " + a)) << round;
        EXPECT_TRUE(WaitLine(player, "got " + b)) << round;
        Start({"quit"})->waitForFinished(wjkit::kEventLimitMs);
        EXPECT_TRUE(player->waitForFinished(wjkit::kEventLimitMs)) << round;
    }
}

TEST_F(SingleInstance, ASecondStartWaitsForAFirstThatDoesNotListenYet)
{
    // The lock is held by a first instance still on its way to listening.
    QLockFile lock(Base() + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    QProcess* second = Start({"/tmp/early.wf"});
    ASSERT_TRUE(WaitLine(second, "waiting"));
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(Base() + ".socket"));
    ASSERT_TRUE(server.waitForNewConnection(wjkit::kEventLimitMs));
    QLocalSocket* peer = server.nextPendingConnection();
    const QByteArray path = "/tmp/early.wf";
    QElapsedTimer t;
    t.start();
    while (peer->bytesAvailable() < 4 + path.size() && t.elapsed() < wjkit::kEventLimitMs)
        peer->waitForReadyRead(100);
    QDataStream in(peer->readAll());
    quint32 length = 0;
    in >> length;
    EXPECT_EQ(length, static_cast<quint32>(path.size()));
    peer->write("\x01", 1);
    peer->waitForBytesWritten(wjkit::kEventLimitMs);
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(WaitLine(second, "sent"));
}

TEST_F(SingleInstance, FilesThatCannotBeHandedOverAreAnError)
{
    // A first instance that never listens: the second gives up after its
    // time, says so and fails.
    QLockFile lock(Base() + ".lock");
    ASSERT_TRUE(lock.tryLock(0));
    QProcess* second = Start({"--hand-over-ms", "300", "/tmp/lost.wf"});
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(second->readAll()), "waiting\nrefused\n");
}

TEST_F(SingleInstance, ASenderThatStallsIsDropped)
{
    QProcess* first = Start({"--read-ms", "200"});
    ASSERT_TRUE(WaitLine(first, "primary"));
    QLocalSocket stalled;
    stalled.connectToServer(Base() + ".socket");
    ASSERT_TRUE(stalled.waitForConnected(wjkit::kEventLimitMs));
    stalled.write(QByteArray("\x00\x00", 2));  // half a length, then nothing
    stalled.flush();
    EXPECT_TRUE(stalled.state() == QLocalSocket::UnconnectedState ||
                stalled.waitForDisconnected(wjkit::kEventLimitMs));
    // The player goes on taking messages.
    QProcess* second = Start({"/tmp/after.wf"});
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_TRUE(WaitLine(first, "got /tmp/after.wf"));
}

TEST_F(SingleInstance, ADesktopFileOpenRequestArrivesOnceWithItsPath)
{
    QProcess* first = Start({"--file-open", "/tmp/dir with blanks/clip.wf"});
    ASSERT_TRUE(WaitLine(first, "primary"));
    EXPECT_TRUE(WaitLine(first, "got /tmp/dir with blanks/clip.wf"));
    Start({"quit"})->waitForFinished(wjkit::kEventLimitMs);
    ASSERT_TRUE(first->waitForFinished(wjkit::kEventLimitMs));
    for (const QString& line : QString::fromLocal8Bit(first->readAll()).split('\n'))
        seen_[first] << line.trimmed();
    EXPECT_EQ(seen_[first].count("got /tmp/dir with blanks/clip.wf"), 1);
}

TEST_F(SingleInstance, ALockLeftByAKilledInstanceIsTakenOver)
{
    QProcess* first = Start({});
    ASSERT_TRUE(WaitLine(first, "primary"));
    first->kill();  // no clean-up: the lock file and the socket stay behind
    ASSERT_TRUE(first->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_TRUE(QFile::exists(Base() + ".lock"));
    QProcess* next = Start({});
    ASSERT_TRUE(WaitLine(next, "primary"));
    QProcess* second = Start({"/tmp/x.wf"});
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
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
    ASSERT_TRUE(probe->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(QString::fromLocal8Bit(probe->readAll()), "refused\n");
    EXPECT_FALSE(impostor.hasPendingConnections());
}

TEST_F(SingleInstance, TheFallbackFolderIsTheUsersAlone)
{
    if (getuid() != 0)
        GTEST_SKIP() << "a runtime folder of another user needs root";
    // Neither the desktop's runtime folder nor Qt's own stand-in can be used
    // (another user's): ours in the temporary folder is taken, owner-only
    // even when it was there before, open to all.
    ASSERT_EQ(chown(QFile::encodeName(runtime_).constData(), 65534, 65534), 0);
    const QString tmp = QString::fromStdString(dir_.path()) + "/tmp";
    const QString qtOwn = tmp + "/runtime-" + QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
    ASSERT_TRUE(QDir().mkpath(qtOwn));
    chmod(QFile::encodeName(qtOwn).constData(), 0700);
    ASSERT_EQ(chown(QFile::encodeName(qtOwn).constData(), 65534, 65534), 0);
    const QString fallback = tmp + "/runtime-" + QString::number(getuid());
    ASSERT_TRUE(QDir().mkpath(fallback));
    chmod(QFile::encodeName(fallback).constData(), 0777);
    env_.insert("TMPDIR", tmp);
    QProcess* first = Start({});
    ASSERT_TRUE(WaitLine(first, "primary"));
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(fallback).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFile::exists(fallback + "/WJSingleProbe-" + QString::number(getuid()) + ".lock"));
}

}  // namespace
