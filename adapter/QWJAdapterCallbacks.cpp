/*
 * Turns the network and play libraries' callbacks into Qt events for each operation's receiver,
 * and writes snapshot pictures to files. Each callback gets back the record its operation
 * registered (_WJ_PREVIEW_, _WJ_DUALTALk_, _WJ_DOWNLOAD_, _WJ_UPGRADE_, a search or query context,
 * or the QWJWin adapter) and posts an event carrying that record's context. Frames from the
 * network go through InputFrame into the play instance. A device search's context is reference
 * counted, so whichever of its holders lets go last deletes it. Record search results are
 * collected under a lock and not posted here.
 */
#include "QWJAdapterCallbacks.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QString>
#include <QXmlStreamReader>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AdapterLog.h"
#include "QWJWin.h"
#include "WJSnapshotFile.h"

namespace {

// Bytes of a found device that its event carries.
constexpr unsigned kSearchDeviceBytes = 448;

// Qt's postEvent takes ownership of the event, so no callback here deletes what it has posted.
inline void Post(QObject* receiver, QEvent* event)
{
    QCoreApplication::postEvent(receiver, event);
}

}  // namespace

// ------------------------------------------------------------ play engine

void playbackInfo(unsigned code, void* user)
{
    // The user pointer is the _WJ_PREVIEW_ that was registered with the play engine; a null one
    // means there is nobody to tell.
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    if (!record)
        return;
    // Code 1 is the flow control of a remote playback: the play engine has
    // room again, so the device may send more. It is never an event.
    if (code == 1) {
        // The stream handle is read with an acquire load, so a handle stored by another thread is
        // seen whole; a null handle means the stream is gone and no more data is asked for.
        void* stream = __atomic_load_n(&record->net_handle, __ATOMIC_ACQUIRE);
        if (stream)
            WJNetReqRecordData(stream);
        return;
    }
    // Every other code becomes a play event 1005 that carries the code, but only when both a
    // receiver and a context are set.
    if (!record->receiver || !record->context)
        return;
    Post(record->receiver, new QConnectEvent(QWJ_EVENT_PLAY, static_cast<int>(code), record->context));
}

void CrossDayCallback(unsigned code, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    if (!record || !record->receiver)
        return;
    // The event carries the record itself, not its context, so the receiver can tell which play
    // crossed the day.
    Post(record->receiver, new QCrossDayEvent(QWJ_EVENT_CROSS_DAY, static_cast<int>(code), record));
}

// ------------------------------------------------------------------ frames

namespace {

constexpr unsigned kFrameHead = 40;
// The largest frame accepted is 16 MiB plus its 40-byte head, which is 16777256 bytes.
constexpr unsigned kLargestFrame = 16u * 1024 * 1024 + kFrameHead;

// Hands one frame to a play instance. The network library's frames need
// not be aligned for the frame head: such a frame is copied first. A head
// alone (length 0) is a control frame; null is the end of the data.
int InputFrame(void* play, const void* frame, unsigned length)
{
    if (!frame)
        return WJPlayInputNetFrame(play, nullptr, 0);
    if (length > kLargestFrame)
        return 0;
    if (reinterpret_cast<uintptr_t>(frame) % alignof(__WJ_FRAME_S__) == 0)
        return WJPlayInputNetFrame(play, static_cast<__WJ_FRAME_S__*>(const_cast<void*>(frame)),
                                   static_cast<int>(length));
    // The copy buffer is made of 8-byte words, one per thread, and it is reused. For length 100,
    // it is resized to (100+7)/8 = 13 words and 100 bytes are copied. For length 0, the 40 head
    // bytes are copied into 5 words, and the length handed on stays 0.
    thread_local std::vector<uint64_t> aligned;
    const unsigned bytes = length ? length : kFrameHead;
    aligned.resize((bytes + 7) / 8);
    std::memcpy(aligned.data(), frame, bytes);
    return WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(aligned.data()), static_cast<int>(length));
}

}  // namespace

void DataCallback(const char* frame, unsigned length, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    // A null frame is dropped here, so a live preview never hands the play instance the end of the
    // data.
    if (record && record->play && frame)
        InputFrame(record->play, frame, length);
}

bool RecordPlayDataCallback(void* frame, unsigned length, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    if (!record || !record->play)
        return false;
    // A null frame does reach InputFrame here, and it ends the playback's data. Only a result of
    // -1 counts as a refusal, and a frame over the size limit returns 0, so it counts as taken.
    return InputFrame(record->play, frame, length) != -1;
}

namespace {

void EndTalk(_WJ_DUALTALk_* talk)
{
    // The exchange lets only the first end post an event, even when the data callback and the
    // status callback both report one.
    if (talk->receiver && !talk->ended.exchange(true))
        Post(talk->receiver, new QTalkEvent(QWJ_EVENT_TALK, 350, talk->context));
}

}  // namespace

void DualtalkDataCallback(const char* frame, unsigned length, void* user)
{
    _WJ_DUALTALk_* talk = static_cast<_WJ_DUALTALk_*>(user);
    if (!talk)
        return;
    // A missing or empty frame from the device counts as the end of the talk.
    if (frame && length)
        InputFrame(talk->play, frame, length);
    else
        EndTalk(talk);  // only an event: a talk is never stopped from its own callbacks
}

void DualtalkStatusCallback(unsigned code, void* user)
{
    _WJ_DUALTALk_* talk = static_cast<_WJ_DUALTALk_*>(user);
    if (talk && code == 350)
        EndTalk(talk);
}

int dual_speak_callback(int length, const char* frame, void* user)
{
    _WJ_DUALTALk_* talk = static_cast<_WJ_DUALTALk_*>(user);
    // Microphone frames go straight to the device; a null frame or a length of 0 or less is not
    // sent.
    if (talk && frame && length > 0)
        WJNetSendDualtalkData(talk->net_handle, frame, static_cast<unsigned>(length));
    return 0;
}

void DownloadRecordStatusCallback(unsigned status, unsigned value, void* user)
{
    _WJ_DOWNLOAD_* download = static_cast<_WJ_DOWNLOAD_*>(user);
    // The progress value travels in the event's pointer slot, and the extra value is 0.
    if (download && download->receiver)
        Post(download->receiver, new QFileEvent(QWJ_EVENT_DOWNLOAD, status,
                                                reinterpret_cast<void*>(static_cast<uintptr_t>(value)),
                                                download->context, 0));
}

void DownloadRecordStatusCallbackEx(unsigned status, unsigned value, unsigned extra, void* user)
{
    _WJ_DOWNLOAD_* download = static_cast<_WJ_DOWNLOAD_*>(user);
    if (download && download->receiver)
        Post(download->receiver, new QFileEvent(QWJ_EVENT_DOWNLOAD, status,
                                                reinterpret_cast<void*>(static_cast<uintptr_t>(value)),
                                                download->context, extra));
}

// -------------------------------------------------------- connection level

void ConnectionCallback(unsigned status, void* adapter)
{
    // The user pointer is the QWJWin connection, which turns the status into its own events.
    if (adapter)
        static_cast<QWJWin*>(adapter)->OnStatus(status);
}

void AlarmRptCallback(unsigned short type, const char* data, unsigned length, void* adapter)
{
    if (adapter)
        static_cast<QWJWin*>(adapter)->AlarmEvent(type, data, length);
}

void StreamStatusCallback(unsigned status, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    // Only stream records that carry an owning adapter report their status; a local play has none.
    if (record && record->adapter)
        record->adapter->OnStatus(status);
}

void RemoteTestCallback(unsigned short type, const char* data, unsigned length, void* adapter)
{
    if (adapter)
        static_cast<QWJWin*>(adapter)->RemoteEvent(type, data, length);
}

void RemoteUpgradeCallback(unsigned status, void* data, void* user)
{
    _WJ_UPGRADE_* upgrade = static_cast<_WJ_UPGRADE_*>(user);
    // The upgrade's status and data are posted to the upgrade's own receiver, so several upgrades
    // on one connection stay apart.
    if (upgrade && upgrade->receiver)
        Post(upgrade->receiver, new QFileEvent(QWJ_EVENT_UPGRADE, status, data, upgrade->context, 0));
}

void RecordStatusCallback(unsigned code, void* user)
{
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(user);
    // Only code 303 is passed on. It is posted as a play event with the record's context, and
    // every other code is dropped.
    if (!record || !record->receiver || !record->context || code != 303)
        return;
    Post(record->receiver, new QConnectEvent(QWJ_EVENT_PLAY, 303, record->context));
}

// ------------------------------------------------------------ device search

void ReleaseSearchContext(QWJSearchContext* search)
{
    bool last;
    {
        std::lock_guard<std::mutex> lock(search->mutex);
        // The mutex lives inside the context, so the delete waits until the lock is released.
        last = --search->refs == 0;
    }
    if (last)
        delete search;
}

void SearchDevCallback(const SearchDevRsp* device, void* user)
{
    QWJSearchContext* search = static_cast<QWJSearchContext*>(user);
    if (!search)
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(search->mutex);
        if (search->receiver) {
            // The end of the search is an event without data.
            Post(search->receiver, new QDevDataEvent(QWJ_EVENT_SEARCH, device ? device->body : nullptr,
                                                     device ? kSearchDeviceBytes : 0, search->context));
        }
        // Only the end of the search (a null device) drops the callback's reference. Found devices
        // leave the count as it is.
        if (!device)
            last = --search->refs == 0;
    }
    if (last)
        delete search;
}

// ------------------------------------------------------------ record search

namespace {

// Keeps a result until the search returns on the caller's thread.
void Collect(void* user, int type, const void* data, unsigned length)
{
    QWJQueryContext* query = static_cast<QWJQueryContext*>(user);
    if (!query)
        return;
    std::lock_guard<std::mutex> lock(query->mutex);
    // Once the search is closed, or when it has no receiver or context, late results are dropped
    // rather than queued. A null item gets a length of 0.
    if (!query->open || !query->receiver || !query->context)
        return;
    query->results.push_back(new QDevDataEvent(type, data, data ? length : 0, query->context));
}

}  // namespace

void QueryRecordDetailCallback(const RecordDetailRsp* item, void* query)
{
    Collect(query, QWJ_EVENT_RECORD_DETAIL, item, sizeof(RecordDetailRsp));
}

void QueryRecordDayOutlineCallback(const RecordDayOutlineRsp* outline, void* query)
{
    Collect(query, QWJ_EVENT_RECORD_DAY, outline, sizeof(RecordDayOutlineRsp));
}

// ------------------------------------------------------------ logs, lookups

void WJNetQueryLogCallbackFun(const char* data, unsigned length, void* receiver)
{
    if (receiver)
        Post(static_cast<QObject*>(receiver), new QQueryLogEvent(QWJ_EVENT_QUERY_LOG, data, length, receiver));
}

int GetHttpReqCallback(const void* reply, int length, void* receiver)
{
    if (!receiver)
        return 1;
    QByteArray address;
    uint16_t media_port = 0, http_port = 0;
    if (reply && length > 0) {
        QByteArray text(static_cast<const char*>(reply), length);
        // Parsing starts at "<response" when that text is present, which skips anything in front
        // of the XML body.
        const int from = text.indexOf("<response");
        QXmlStreamReader xml(from >= 0 ? text.mid(from) : text);
        int found = 0;
        // The loop stops once three of the wanted elements have been read. A missing element
        // leaves an empty address or a port of 0, and the event is posted even for an empty reply.
        while (found < 3 && !xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringRef name = xml.name();
            if (name == QLatin1String("RemoteIP")) {
                address = xml.readElementText().toUtf8();
                ++found;
            } else if (name == QLatin1String("MediaPort")) {
                media_port = xml.readElementText().toUShort();
                ++found;
            } else if (name == QLatin1String("HttpPort")) {
                http_port = xml.readElementText().toUShort();
                ++found;
            }
        }
    }
    Post(static_cast<QObject*>(receiver), new QIDLoginEvent(QWJ_EVENT_ID_LOGIN, address.constData(), media_port,
                                                             http_port));
    return 1;
}

bool P2PTunnelReqCallback(const void* value, int, void* receiver)
{
    if (receiver) {
        uint16_t v = 0;
        // The two bytes are copied rather than read through a cast, because the value may not be
        // aligned. A null value is reported as 0.
        if (value)
            std::memcpy(&v, value, sizeof(v));
        Post(static_cast<QObject*>(receiver), new QP2PLoginEvent(QWJ_EVENT_P2P_LOGIN, v));
    }
    return true;
}

// ----------------------------------------------------------------- pictures

ImageHandle* ImageSizeCallback(int width, int height, void* receiver)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    // The event owns the picture that the play engine fills. The handle hands the engine that
    // picture's pixel buffer, plus the event as its owner, and ImageEvent later posts that same
    // event.
    QRGBImageEvent* event = new QRGBImageEvent(QWJ_EVENT_IMAGE, width, height, static_cast<QObject*>(receiver));
    ImageHandle* handle = new ImageHandle;
    handle->pixels = event->picture.bits();
    handle->image = event;
    return handle;
}

void ImageEvent(void* event, unsigned value, const char*, void* buffer)
{
    QRGBImageEvent* image = static_cast<QRGBImageEvent*>(event);
    if (!image)
        return;
    image->buffer = buffer;
    image->value = static_cast<int>(value);
    image->picture = StrechImage(image->picture);
    // Without a receiver, nothing would take ownership of the event, so it is freed here.
    if (image->receiver)
        Post(image->receiver, image);
    else
        delete image;
}

ImageHandle* FileImageSizeCallback(int width, int height, void* out)
{
    if (!out || width <= 0 || height <= 0)
        return nullptr;
    QImage* picture = static_cast<QImage*>(out);
    *picture = QImage(width, height, QImage::Format_RGB32);
    if (picture->isNull())
        return nullptr;
    ImageHandle* handle = new ImageHandle;
    handle->pixels = picture->bits();
    handle->image = nullptr;
    return handle;
}

void FileImage(unsigned type, int width, int height, long length, uchar* data, char* path)
{
    if (!data || length <= 0 || !path || width <= 0 || height <= 0)
        return;
    // The pixels must cover the picture: never read past what was handed in.
    if (static_cast<unsigned long long>(length) < 4ull * static_cast<unsigned>(width) * static_cast<unsigned>(height))
        return;
    const QImage picture = StrechImage(QImage(data, width, height, width * 4, QImage::Format_RGB32));
    QString name = QString::fromUtf8(path);
    const char* format = "PNG";
    // Type 2 saves a BMP and type 1 a JPEG, with ".png" in the name swapped for the matching
    // extension. Any other type saves a PNG under the name as it is.
    if (type == 2) {
        name.replace(QLatin1String(".png"), QLatin1String(".bmp"));
        format = "BMP";
    } else if (type == 1) {
        name.replace(QLatin1String(".png"), QLatin1String(".jpg"));
        format = "JPEG";
    }
    // Encoded whole first, then written as every snapshot is: an older file
    // of the name is replaced only by a whole picture.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, format))
        return;
    buffer.close();
    // The name is turned into the file system's own encoding before it is written.
    const QByteArray file = QFile::encodeName(name);
    wj_write_snapshot(std::string(file.constData(), static_cast<size_t>(file.size())),
                      reinterpret_cast<const uint8_t*>(encoded.constData()), static_cast<size_t>(encoded.size()));
}

QImage StrechImage(const QImage& picture)
{
    // A wide, short picture (more than 700 wide and under 300 high) is stretched to 576 rows,
    // keeping its width, so 1280x288 becomes 1280x576. Other pictures are returned unchanged.
    if (picture.width() > 700 && picture.height() < 300) {
        qCDebug(lcAdapter, "w=%u h=%u \n", static_cast<unsigned>(picture.width()), 576u);
        return picture.scaled(picture.width(), 576, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    return picture;
}

// ------------------------------------------------------------------ helpers

void QMemcpy(char* field, QString& text, int size)
{
    if (!field || text.isEmpty() || size <= 0)
        return;
    // An empty text leaves the field untouched. Otherwise the whole field is cleared and at most
    // size-1 bytes are copied, so with size 4 the text "abcdef" becomes "abc" and a NUL.
    std::memset(field, 0, static_cast<size_t>(size));
    const QByteArray latin = text.toLatin1();
    std::memcpy(field, latin.constData(), static_cast<size_t>(qMin(latin.size(), size - 1)));
}

void QMemcpy(char* field, char* text, int size)
{
    if (!field || !text || !text[0] || size <= 0)
        return;
    std::memset(field, 0, static_cast<size_t>(size));
    // The copy takes at most size bytes, so a text of size bytes or more fills the whole field
    // with no NUL at its end. An empty text leaves the field untouched.
    std::memcpy(field, text, strnlen(text, static_cast<size_t>(size)));
}
