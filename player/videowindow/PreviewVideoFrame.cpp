#include "PreviewVideoFrame.h"

#include <QCursor>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <vector>

#include "FileSearch.h"
#include "Model_MsgHelper.h"
#include "QWJAdapter.h"
#include "VideoScreen.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"
#include "PlayerAllocator.h"
#include "PlayerLog.h"
#include "WJTiming.h"

namespace {

// Registered while zoom is on: the dragged rectangle is never drawn.
void EmptyDrawCallback(void*, unsigned, unsigned, void*, unsigned, unsigned) {}

// A context no other play ever had.
quintptr NextPlayToken()
{
    static quintptr token = 0;
    return ++token;
}

inline unsigned long Port(unsigned long long port) { return static_cast<unsigned long>(port); }

// A local play of the request's file, or of `longPath` (null when the
// path fits the request).
void* StartLocalPlay(PlayPreviewParam* display, QWJLocalRecordPlayParam* request, const char* longPath)
{
    return longPath ? QWJAdapterStartLocalPlayHandleOfPath(0, display, request, longPath)
                    : QWJAdapterStartLocalPlayHandle(0, display, request);
}

// Whether the file of the request opens: tried on a copy of the request
// without a view, where the adapter only opens the file.
bool Opens(QWJLocalRecordPlayParam request, const char* longPath)
{
    PlayPreviewParam noView = {nullptr, nullptr, 0};
    void* probe = StartLocalPlay(&noView, &request, longPath);
    if (!probe)
        return false;
    QWJAdapterStopLocalPlayHandle(probe);
    return true;
}

// Names a recording may try when each is taken by another program meanwhile.
const int kRecordNameAttempts = 20;

// The play's message: a frame could not be written to the recording. A
// frame refused for what it is is left out and the recording goes on; a
// file that takes no more has ended it there.
const int kRecordNotWritten = 32;

// The play's message, when asked for: a picture came on show.
const int kPictureOnShow = 36;

// What the played time stands for (the adapter's played state): nothing
// played yet, the play's place (its picture on its way), a picture on show.
const int kNothingPlayed = 0;
const int kPictureShown = 2;

// Room below which a volume counts as full: a write that failed there
// failed for want of room.
const qint64 kFullDiskBytes = 1 << 20;

bool DiskFull(const QString& path)
{
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    return volume.isValid() && volume.bytesAvailable() < kFullDiskBytes;
}

// The notice of a recording that stopped short, naming its file, in the
// user's language.
QString StoppedText(bool diskFull, const QString& path)
{
    return LoadStringFromID(diskFull ? kTextRecordDiskFull : kTextRecordNotWritten, QFileInfo(path).fileName());
}

}  // namespace

PreviewVideoFrame::PreviewVideoFrame(QWidget* parent) : QFrame(parent)
{
    qRegisterMetaType<ULONGLONG>("ULONGLONG");
    setAttribute(Qt::WA_StyledBackground);
    m_pVideoScreen = new VideoScreen(this);
    m_pVideoScreen->installEventFilter(this);
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(500);
    connect(m_pTimer, SIGNAL(timeout()), this, SLOT(OnTimer()));
    m_pSnapshotTimer = new QTimer(this);
    m_pSnapshotTimer->setSingleShot(true);
    connect(m_pSnapshotTimer, SIGNAL(timeout()), this, SLOT(TakePendingSnapshots()));
    setAcceptDrops(true);
}

PreviewVideoFrame::~PreviewVideoFrame() = default;

QString PreviewVideoFrame::TimeText(unsigned long long microseconds)
{
    const int seconds = static_cast<int>(microseconds / 1000000ull);
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

namespace {

// The play moves on by itself in this mode (at any speed).
bool Moving(int mode) { return mode == 1 || (mode >= 4 && mode <= 7) || (mode >= 16 && mode <= 19); }

}  // namespace

void PreviewVideoFrame::SendMode(int mode)
{
    m_nPlayMode = mode;
    // Left out of the layout, a play that would move stands still until shown.
    QWJAdapterSetPlayMode(m_pHandle, Port(m_nPlayPort), m_bLeftOut && Moving(mode) ? 3 : mode, 256, 0, 0);
    emit changeBtnStatus(mode);
}

void PreviewVideoFrame::SetLeftOut(bool out)
{
    if (out == m_bLeftOut)
        return;
    m_bLeftOut = out;
    if (m_pHandle && Moving(m_nPlayMode))
        QWJAdapterSetPlayMode(m_pHandle, Port(m_nPlayPort), out ? 3 : m_nPlayMode, 256, 0, 0);
}

void PreviewVideoFrame::OpenSound()
{
    QWJAdapterPlayOpenSound(m_pHandle, Port(m_nPlayPort), 1, 0);
    m_bSoundOpen = true;
    QWJAdapterSetPlayVolume(m_pHandle, Port(m_nPlayPort), m_nVolume, 0, 0);
}

// ---------------------------------------------------------------- play

void PreviewVideoFrame::Play(QString path, unsigned long long start)
{
    if (m_pHandle && path == m_strFilePath) {
        // The file open (paused, stepping, at a speed): it goes on from
        // where it is at normal speed.
        m_bPlaying = true;
        m_bPaused = false;
        if (!m_pTimer->isActive())
            m_pTimer->start();
        SendMode(1);
        return;
    }
    // What fails is said, in the user's language; the file open stays as it
    // was (playing or paused, at its place).
    if (path.isEmpty())
        return;

    PlayPreviewParam display = {m_pVideoScreen, nullptr, 0x140};
    QWJLocalRecordPlayParam request;
    std::memset(&request, 0, sizeof(request));
    const quintptr token = NextPlayToken();
    request.receiver = this;
    request.context = reinterpret_cast<void*>(token);
    QByteArray utf8;
    // A path the system cannot have is refused with a notice that says so
    // before anything asks whether the file is there: the system cannot tell.
    const char* longPath = nullptr;
    if (!FileSearch::pathToRequest(path, request.path, sizeof(request.path), &longPath, utf8))
        return;
    if (!QFile::exists(path)) {
        Msg() << LoadStringFromID(kTextFileNotFound, QFileInfo(path).fileName());
        return;
    }
    if (m_pHandle) {
        // Another file replaces the one open only once it is known to open:
        // the surface takes one play at a time, so the file is tried first
        // without it.
        if (!Opens(request, longPath)) {
            Msg() << LoadStringFromID(kTextCannotPlay, QFileInfo(path).fileName());
            return;
        }
        Stop();
    }
    void* handle = StartLocalPlay(&display, &request, longPath);
    if (!handle) {
        Msg() << LoadStringFromID(kTextCannotPlay, QFileInfo(path).fileName());
        return;
    }
    m_pHandle = handle;
    m_nPlayToken = token;
    m_nPlayPort = request.port;
    if (start != 0)
        QWJAdapterSetPlayTimePos(m_pHandle, Port(m_nPlayPort), start);
    m_nPlayMode = 1;
    if (m_bLeftOut)
        QWJAdapterSetPlayMode(m_pHandle, Port(m_nPlayPort), 3, 256, 0, 0);
    m_pVideoScreen->m_pPlayHandle = static_cast<QWJwinFactory*>(handle);
    m_pVideoScreen->m_nPlayPort = m_nPlayPort;
    m_pVideoScreen->m_bNativePaint = true;
    if (WJAppSettings::instance()->m_bTIVAN)
        QWJAdapterPlayRegisterDrawFun(m_pHandle, Port(m_nPlayPort), EmptyDrawCallback, this, m_pVideoScreen);
    m_nBegin = m_nEnd = 0;
    QWJAdapterGetPlayTimeRange(m_pHandle, Port(m_nPlayPort), m_nBegin, m_nEnd);
    m_nTotal = m_nEnd > m_nBegin ? m_nEnd - m_nBegin : 0;
    m_nPlace = start != 0 ? start : m_nBegin;
    m_pTimer->start();
    m_bPlaying = true;
    m_bPaused = false;
    m_strFilePath = path;
    const int index = m_fileList.lastIndexOf(path);
    if (index >= 0)
        m_nListIndex = index;
    if (m_bSoundWanted && !m_bMuted)
        OpenSound();
    emit changeBtnStatus(1);
    emit PlayOrStopSignal(1);
}

void PreviewVideoFrame::Stop()
{
    if (!m_pHandle)
        return;
    if (m_bZoom)
        Zoom();
    if (m_bSoundOpen) {
        QWJAdapterPlayCloseSound(m_pHandle, Port(m_nPlayPort), 1, 0);
        m_bSoundOpen = false;
    }
    if (m_bRecording)
        Record();
    // A recording that could not be stopped ends with its play all the same.
    m_bRecording = false;
    FailPendingSnapshots();
    QWJAdapterStopLocalPlayHandle(m_pHandle);
    // What the play's threads freed goes back to the system, not only to the
    // allocator.
    ReturnFreeMemorySoon();
    m_pVideoScreen->setAttribute(Qt::WA_PaintOnScreen, false);
    m_pVideoScreen->m_bNativePaint = false;
    m_pVideoScreen->m_pPlayHandle = nullptr;
    m_pVideoScreen->m_nPlayPort = 0;
    m_nPlayMode = 2;
    m_pHandle = nullptr;
    m_nPlayToken = 0;
    m_nPlayPort = m_nTotal = m_nBegin = m_nEnd = 0;
    m_pTimer->stop();
    m_strCurrentTime = m_strTotalTime = "00:00:00";
    m_nSliderValue = 0;
    m_bPlaying = m_bPaused = false;
    emit playTimeChanged("00:00:00", "00:00:00", 0, 0);
    emit PlayOrStopSignal(-1);
    update();
}

void PreviewVideoFrame::Pause()
{
    if (!m_pHandle)
        return;
    m_nPlayMode = 3;
    // The timer goes on: the times follow the picture on show, also when a
    // step or a seek changes it while paused.
    QWJAdapterSetPlayMode(m_pHandle, Port(m_nPlayPort), 3, 256, 0, 0);
    m_bPlaying = false;
    m_bPaused = true;
    emit changeBtnStatus(3);
}

void PreviewVideoFrame::SingleFrameFoward()
{
    if (!m_pHandle)
        return;
    // A step shows the next picture and stays there: the play is paused.
    m_bPlaying = false;
    m_bPaused = true;
    SendMode(48);
}

void PreviewVideoFrame::SendSpeed(int mode)
{
    // A speed plays, also when it is chosen while paused.
    if (mode != 2) {
        m_bPlaying = true;
        m_bPaused = false;
    }
    SendMode(mode);
}

void PreviewVideoFrame::Fast()
{
    if (!m_pHandle)
        return;
    int mode = m_nPlayMode;
    switch (m_nPlayMode) {
    case 1: case 3: case 48: case 4: mode = 16; break;
    case 5: case 6: mode = m_nPlayMode - 1; break;
    case 7: mode = 6; break;
    case 16: case 17: case 18: mode = m_nPlayMode + 1; break;
    default: break;  // 19 stays, 2 and others unchanged
    }
    SendSpeed(mode);
}

void PreviewVideoFrame::Slow()
{
    if (!m_pHandle)
        return;
    int mode = m_nPlayMode;
    switch (m_nPlayMode) {
    case 1: case 3: case 48: case 16: mode = 4; break;
    case 4: mode = 5; break;
    case 5: case 6: mode = m_nPlayMode + 1; break;
    case 17: case 18: case 19: mode = m_nPlayMode - 1; break;
    default: break;  // 7 stays, 2 and others unchanged
    }
    SendSpeed(mode);
}

// ---------------------------------------------------------------- sound

void PreviewVideoFrame::SoundBtnClicked(bool on)
{
    m_bSoundWanted = on;
    if (!m_pHandle || !m_nPlayPort)
        return;
    if (on) {
        OpenSound();
    } else {
        QWJAdapterPlayCloseSound(m_pHandle, Port(m_nPlayPort), 1, 0);
        m_bSoundOpen = false;
    }
}

void PreviewVideoFrame::SoundValueChanged(int volume)
{
    m_nVolume = volume;
    if (m_pHandle && m_nPlayPort)
        QWJAdapterSetPlayVolume(m_pHandle, Port(m_nPlayPort), volume, 0, 0);
}

void PreviewVideoFrame::setMute(int soundOn)
{
    if (!m_bPlaying)
        return;
    if (soundOn) {
        m_bMuted = false;
        QWJAdapterPlayOpenSound(m_pHandle, Port(m_nPlayPort), 1, 0);
        QWJAdapterSetPlayVolume(m_pHandle, Port(m_nPlayPort), m_nVolume, 0, 0);
    } else {
        m_bMuted = true;
        QWJAdapterPlayCloseSound(m_pHandle, Port(m_nPlayPort), 1, 0);
    }
}

// ---------------------------------------------------------------- seeking and progress

void PreviewVideoFrame::videoSliderPressed() { m_pTimer->stop(); }

void PreviewVideoFrame::videoSliderReleased(int value)
{
    if (!m_pHandle)
        return;
    // The play goes on from there as it was: playing at its speed, or
    // paused on the picture found there (the play keeps its mode).
    m_nPlace = SliderTime(value);
    QWJAdapterSetPlayTimePos(m_pHandle, Port(m_nPlayPort), m_nPlace);
    m_pTimer->start();
}

unsigned long long PreviewVideoFrame::SliderTime(int value) const
{
    return m_nBegin + static_cast<unsigned long long>(static_cast<double>(m_nTotal) * (value / 10000.0));
}

QString PreviewVideoFrame::sliderTimeText(int value) const
{
    return TimeText(SliderTime(value) - m_nBegin);
}

void PreviewVideoFrame::OnTimer()
{
    if (!m_pHandle)
        return;
    // The played time (0 is a picture's time too); before the play has
    // one, the texts stay as they are.
    unsigned long long t = 0;
    if (PlayedState(&t, false) == kNothingPlayed)
        return;
    const unsigned long long elapsed = t > m_nBegin ? t - m_nBegin : 0;
    m_strCurrentTime = TimeText(elapsed);
    m_strTotalTime = TimeText(m_nTotal);
    if (m_nTotal == 0)
        return;
    m_nSliderValue = static_cast<int>(static_cast<double>(elapsed) / static_cast<double>(m_nTotal) * 10000);
    emit playTimeChanged(m_strCurrentTime, m_strTotalTime, m_nSliderValue, t);
}

// ---------------------------------------------------------------- picture

void PreviewVideoFrame::Zoom()
{
    if (!m_pHandle || !m_nPlayPort)
        return;
    if (m_bZoom) {
        QWJAdapterPlayRegisterDrawFun(m_pHandle, Port(m_nPlayPort), nullptr, this, m_pVideoScreen);
        tagMYRECT whole = {0, 0, -1, -1};
        QWJAdapterSetViewArea(m_pHandle, Port(m_nPlayPort), whole, 0, 0, 0);
        m_pVideoScreen->unsetCursor();
        m_bZoom = false;
        emit toggleStateChanged();
        return;
    }
    if (QWJAdapterPlayRegisterDrawFun(m_pHandle, Port(m_nPlayPort), EmptyDrawCallback, this, m_pVideoScreen) != 0)
        return;
    const QPixmap cursor(":/icons/gray1/cursor.png");
    m_pVideoScreen->setCursor(QCursor(cursor, cursor.width() / 2, cursor.height() / 2));
    m_bZoom = true;
    emit toggleStateChanged();
}

void PreviewVideoFrame::renderProportion()
{
    if (!m_pHandle || !m_nPlayPort)
        return;
    if (m_nProportion == 0)
        m_nProportion = 2;
    else if (m_nProportion == 2)
        m_nProportion = 3;
    else if (m_nProportion == 3)
        m_nProportion = 0;
    QWJAdapterChangeRenderProportion(m_pHandle, Port(m_nPlayPort), m_nProportion);
}

bool PreviewVideoFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pVideoScreen || !m_bZoom)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const QPoint p = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        m_bDragging = true;
        m_nStartX = m_nCurrentX = p.x();
        m_nStartY = m_nCurrentY = p.y();
        break;
    }
    case QEvent::MouseMove: {
        if (!m_bDragging)
            break;
        const QPoint p = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        if (p.x() > m_nStartX + 3 || p.x() < m_nStartX - 3 || p.y() < m_nStartY - 3) {
            m_nCurrentX = p.x();
            m_nCurrentY = p.y();
            m_nRectLeft = m_nStartX;
            m_nRectTop = m_nStartY;
            m_nRectRight = m_nCurrentX;
            m_nRectBottom = m_nCurrentY;
            m_pVideoScreen->update();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const QRect dragged =
            QRect(QPoint(m_nRectLeft, m_nRectTop), QPoint(m_nRectRight, m_nRectBottom)).normalized();
        tagMYRECT r = {dragged.left(), dragged.top(), dragged.right(), dragged.bottom()};
        if (dragged == QRect(QPoint(0, 0), QPoint(-1, -1)))  // a click: the whole picture
            QWJAdapterSetViewArea(m_pHandle, Port(m_nPlayPort), r, 0, 0, 0);
        else
            QWJAdapterSetViewArea(m_pHandle, Port(m_nPlayPort), r, m_pVideoScreen->width(),
                                  m_pVideoScreen->height(), 0);
        m_bDragging = false;
        m_nRectLeft = m_nRectTop = 0;
        m_nRectRight = m_nRectBottom = -1;
        m_pVideoScreen->update();
        break;
    }
    default:
        break;
    }
    return false;
}

// ---------------------------------------------------------------- snapshots and recording

void PreviewVideoFrame::Capture()
{
    if (!m_pHandle)
        return;
    const QString name = FileSearch::getCaptureFileName(m_strFilePath);
    if (name.isEmpty()) {
        Msg() << LoadStringFromID(kTextCaptureFailed);
        return;
    }
    if (!m_pendingSnapshots.isEmpty()) {
        // Waiting for the picture already: this one takes it too.
        m_pendingSnapshots.append(name);
        return;
    }
    if (PlayedState(nullptr, true) != kPictureShown) {
        // No picture at the play's place yet: the play says when the next
        // one is on show, and that one is taken.
        qCDebug(lcPlayer) << "a snapshot waits for the next picture";
        m_pendingSnapshots.append(name);
        m_pSnapshotTimer->start(static_cast<int>(wj_timing().snapshot_wait_ms.load()));
        return;
    }
    const int result = TakeSnapshot(name);
    if (result != 0)
        FileSearch::giveBackName(name, FileSearch::Picture);  // no file came of it: the next one takes it
    TellSnapshot(name, result);
}

int PreviewVideoFrame::PlayedState(unsigned long long* time, bool tell) const
{
    return QWJAdapterGetPlayedState(m_pHandle, Port(m_nPlayPort), time, tell ? 1 : 0);
}

void PreviewVideoFrame::TellSnapshot(const QString& name, int result)
{
    if (result == 0)
        Msg()->Popup(name, 1);
    else if (result == 1)
        Msg() << LoadStringFromID(kTextCaptureFailed);
}

void PreviewVideoFrame::GiveBackNames(const QStringList& names, const std::vector<int>& results)
{
    // The last name made first: each goes back only while it is the last.
    for (size_t i = names.size(); i-- > 0;)
        if (results[i] != 0)
            FileSearch::giveBackName(names[static_cast<int>(i)], FileSearch::Picture);
}

int PreviewVideoFrame::TakeSnapshot(const QString& name)
{
    QWJNetDevCaptureParam param;
    std::memset(&param, 0, sizeof(param));
    param.caller = this;
    param.unused = 256;
    QByteArray utf8;
    const char* longPath = nullptr;
    if (!FileSearch::pathToRequest(name, param.path, sizeof(param.path), &longPath, utf8))
        return -1;  // a path the system cannot have was refused with its own notice
    const int result = longPath ? QWJAdapterCaptureOfPath(m_pHandle, &param, 1, Port(m_nPlayPort), longPath)
                                : QWJAdapterCapture(m_pHandle, &param, 1, Port(m_nPlayPort));
    return result == 0 ? 0 : 1;
}

void PreviewVideoFrame::TakePendingSnapshots()
{
    if (m_pendingSnapshots.isEmpty())
        return;
    // The wait runs while the timer does; once it is over, a picture not on
    // show fails the snapshots.
    const bool waiting = m_pSnapshotTimer->isActive();
    if (!m_pHandle || PlayedState(nullptr, waiting) != kPictureShown) {
        if (!waiting || !m_pHandle)
            FailPendingSnapshots();
        return;  // none on show after all (a seek since): the next one is told
    }
    m_pSnapshotTimer->stop();
    // Each takes the picture on show; one that cannot be written is told at once.
    const QStringList names = m_pendingSnapshots;
    m_pendingSnapshots.clear();
    std::vector<int> results;
    for (const QString& name : names)
        results.push_back(TakeSnapshot(name));
    GiveBackNames(names, results);
    for (int i = 0; i < names.size(); ++i)
        TellSnapshot(names[i], results[static_cast<size_t>(i)]);
}

void PreviewVideoFrame::FailPendingSnapshots()
{
    m_pSnapshotTimer->stop();
    const QStringList names = m_pendingSnapshots;
    m_pendingSnapshots.clear();
    GiveBackNames(names, std::vector<int>(static_cast<size_t>(names.size()), 1));
    for (int i = 0; i < names.size(); ++i)
        Msg() << LoadStringFromID(kTextCaptureFailed);
}

void PreviewVideoFrame::Record()
{
    if (!m_pHandle || !m_nPlayPort)
        return;
    if (m_bRecording) {
        EndRecording(false);
        return;
    }
    // The recording is named by the played time (a file's first picture
    // may be at 0); right after the open or a seek, before the play has
    // one, by the place it goes to: the recording takes its frames from
    // there all the same.
    unsigned long long t = 0;
    if (PlayedState(&t, false) == kNothingPlayed)
        t = m_nPlace;
    // The recording is made as a new file: a name taken since it was chosen
    // (by another program) gives way to the next one.
    for (int attempt = 0;; ++attempt) {
        const QString recordPath =
            FileSearch::getRecordFileName(m_strFilePath, FileSearch::changeQuint64ToTime(t));
        if (recordPath.isEmpty()) {
            Msg() << LoadStringFromID(75);
            return;
        }
        const QString snapPath = FileSearch::getRecordSnapName(recordPath);
        WJLocalRecordParamEx param;
        std::memset(&param, 0, sizeof(param));
        QByteArray recordUtf8, snapUtf8;
        const char* longRecordPath = nullptr;
        const char* longSnapPath = nullptr;
        if (!FileSearch::pathToRequest(recordPath, param.record_path, sizeof(param.record_path), &longRecordPath,
                                       recordUtf8) ||
            !FileSearch::pathToRequest(snapPath, param.snapshot_path, sizeof(param.snapshot_path), &longSnapPath,
                                       snapUtf8))
            return;
        param.type = FileSearch::recordType(recordPath);
        const int result =
            (longRecordPath || longSnapPath)
                ? QWJAdapterStartlocalrecordExOfPaths(m_pHandle, Port(m_nPlayPort), &param, longRecordPath,
                                                      longSnapPath)
                : QWJAdapterStartlocalrecordEx(m_pHandle, Port(m_nPlayPort), &param);
        if (result == 0) {
            m_strRecordPath = recordPath;
            m_bRecording = true;
            emit toggleStateChanged();
            Msg() << LoadStringFromID(76);
            return;
        }
        if (attempt >= kRecordNameAttempts || !FileSearch::isTaken(recordPath)) {
            // No file came of the name: the next recording takes it.
            FileSearch::giveBackName(recordPath, FileSearch::Video);
            Msg() << LoadStringFromID(75);
            return;
        }
    }
}

QString PreviewVideoFrame::KeptRecording() const
{
    if (FileSearch::isTaken(m_strRecordPath))
        return m_strRecordPath;
    const QString partial = FileSearch::getPartialName(m_strRecordPath);
    return FileSearch::isTaken(partial) ? partial : QString();
}

void PreviewVideoFrame::EndRecording(bool failed)
{
    // Looked at before the stop: finishing the file may free room.
    const bool fullBefore = DiskFull(m_strRecordPath);
    unsigned long long begin = 0, end = 0;
    const int result = QWJAdapterStoplocalrecord(m_pHandle, Port(m_nPlayPort), begin, end, 0, 0);
    // A stop that reports a failure has ended the recording too.
    m_bRecording = false;
    emit toggleStateChanged();
    // Only a file that was kept is named, under the name it was kept under.
    const QString kept = KeptRecording();
    if (kept.isEmpty()) {
        // Nothing of it was kept (a full disk took its first frames): no
        // recording came of the press, its picture goes with it, and its
        // name is free again.
        QFile::remove(FileSearch::getRecordSnapName(m_strRecordPath));
        FileSearch::giveBackName(m_strRecordPath, FileSearch::Video);
        Msg() << LoadStringFromID(75);
        return;
    }
    if (result == 0 && !failed && kept == m_strRecordPath) {
        Msg()->Popup(m_strRecordPath, 2);
        return;
    }
    Msg() << StoppedText(fullBefore || DiskFull(m_strRecordPath), kept);
}

WJPlayGetFileInfoParam PreviewVideoFrame::ShowFileInfo()
{
    WJPlayGetFileInfoParam param;
    std::memset(&param, 0, sizeof(param));
    QByteArray utf8;
    const char* longPath = nullptr;
    if (FileSearch::pathToRequest(m_strFilePath, param.path, sizeof(param.path), &longPath, utf8)) {
        if (longPath)
            QWJAdapterGetFileInfoOfPath(m_pHandle, longPath, &param);
        else
            QWJAdapterGetFileInfo(m_pHandle, &param);
    }
    qCDebug(lcPlayer) << "param.time = " << param.begin;
    return param;
}

// ---------------------------------------------------------------- the list

void PreviewVideoFrame::SetFilePlayMode(int mode) { m_nFilePlayMode = mode; }

void PreviewVideoFrame::UpdateFileList(QStringList list) { m_fileList = list; }

void PreviewVideoFrame::PlayFileList()
{
    Stop();
    const int n = m_fileList.size();
    const int i = m_nListIndex;
    switch (m_nFilePlayMode) {
    case 1:
        if (i + 1 < n)
            Play(m_fileList.at(i + 1), 0);
        break;
    case 2:
        if (i >= 0 && i < n)
            Play(m_fileList.at(i), 0);
        break;
    case 3:
        if (i + 1 < n) {
            Play(m_fileList.at(i + 1), 0);
        } else if (n > 0) {
            m_nListIndex = 0;
            Play(m_fileList.at(0), 0);
        }
        break;
    default:
        break;
    }
}

void PreviewVideoFrame::customEvent(QEvent* event)
{
    if (event->type() != static_cast<QEvent::Type>(QWJ_EVENT_PLAY))
        return;
    const QConnectEvent* e = static_cast<const QConnectEvent*>(event);
    // Only the play that runs now; a stopped or replaced play's late
    // messages are not this one's.
    if (!m_pHandle || e->context != reinterpret_cast<void*>(m_nPlayToken))
        return;
    if (e->status == 11)
        PlayFileList();
    else if (e->status == kPictureOnShow)
        TakePendingSnapshots();
    else if (e->status == kRecordNotWritten && m_bRecording &&
             QWJAdapterLocalRecordRunning(m_pHandle, Port(m_nPlayPort)) == 0)
        EndRecording(true);  // the user learns at once that the recording stopped, and why
}

// ---------------------------------------------------------------- drops, painting, size

void PreviewVideoFrame::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void PreviewVideoFrame::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    const QString path = mime->hasUrls() && !mime->urls().isEmpty() ? mime->urls().first().toLocalFile() : mime->text();
    if (path.isEmpty())
        return;
    if (!WJAppSettings::instance()->isAcceptedFile(path)) {
        Msg() << LoadStringFromID(kTextKindNotOpened, QFileInfo(path).fileName());
        return;
    }
    if (!m_fileList.contains(path)) {
        m_fileList.append(path);
        emit dropFileToScreen(path);
    }
    Play(path, 0);
    emit dropFileToScreen(static_cast<QObject*>(this));
}

void PreviewVideoFrame::paintEvent(QPaintEvent* event)
{
    if (!m_bPlaying && WJAppSettings::instance()->m_bVELT) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), QPixmap(":/icons/gray1/background.png"));
        return;
    }
    QFrame::paintEvent(event);
}

void PreviewVideoFrame::resizeEvent(QResizeEvent* event)
{
    m_pVideoScreen->setGeometry(1, 1, width() - 2, height() - 2);
    QFrame::resizeEvent(event);
}
