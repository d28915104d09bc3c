/*
 * Delivers playback thumbnails through ThumbnailsBase but moves writing and delivery to a second
 * worker task. Each hook copies the entry's head, zero-padded or cut to kKeptHead bytes, and any
 * frame into a block. It queues the block under m_queue_mutex and sets the decode event. The
 * decode task then writes pictures and calls deliver in queue order, and an end block delivers
 * null. Stop stops the base first, then sets the decode event and waits for the decode task only
 * if that task was started.
 */
#include "service/CThumbnailsConn.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "sl_task.h"

namespace {
constexpr uint32_t kKeptHead = 112;
const ThumbnailsBase::form kForm{811, 48, kKeptHead, 4, 8, "thumbnail", false, false};
}  // namespace

CThumbnailsConn::CThumbnailsConn(DevConnection* dev) : ThumbnailsBase(dev, kForm)
{
    sl_event_init(&m_decode_event, false, false);
    sl_event_init(&m_decode_exit, true, false);
}

CThumbnailsConn::~CThumbnailsConn()
{
    sl_event_destroy(&m_decode_event);
    sl_event_destroy(&m_decode_exit);
}

bool CThumbnailsConn::Start()
{
    // The base tasks start first; the decode task is added only once they run.
    if (!ThumbnailsBase::Start())
        return false;
    if (sl_task_add(&CThumbnailsConn::DecodeFun, this) != 0) {
        // The receive task must not outlive a start that fails.
        ThumbnailsBase::Stop();
        return false;
    }
    m_decode_started = true;
    return true;
}

void CThumbnailsConn::Stop()
{
    ThumbnailsBase::Stop();
    sl_event_set(&m_decode_event);
    // Without a started decode task its exit event would never be set, so the wait is skipped.
    if (m_decode_started)
        sl_event_wait(&m_decode_exit, SL_EVENT_INFINITE);
}

void CThumbnailsConn::push(block b)
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_queue.push_back(std::move(b));
    }
    sl_event_set(&m_decode_event);
}

void CThumbnailsConn::on_no_picture(const uint8_t* head, uint32_t head_length)
{
    block b;
    b.bytes.assign(kKeptHead, 0);
    // A head shorter than kKeptHead is followed by zeros: a 48-byte head leaves 64 zero bytes
    // after it.
    std::memcpy(b.bytes.data(), head, std::min(head_length, kKeptHead));
    push(std::move(b));
}

void CThumbnailsConn::on_malformed(const uint8_t* head, uint32_t head_length)
{
    block b;
    b.bytes.assign(kKeptHead, 0);
    std::memcpy(b.bytes.data(), head, std::min(head_length, kKeptHead));
    b.malformed = true;
    push(std::move(b));
}

void CThumbnailsConn::on_picture(const uint8_t* head, uint32_t head_length, const uint8_t* frame, uint32_t length)
{
    std::printf("===quobb, thunmbails recv :%u\n", m_index);
    block b;
    try {
        // A picture too large to copy is reported as malformed instead.
        b.bytes.assign(kKeptHead + length, 0);
    } catch (const std::bad_alloc&) {
        return on_malformed(head, head_length);
    }
    std::memcpy(b.bytes.data(), head, std::min(head_length, kKeptHead));
    // The frame sits at offset kKeptHead, where the decode loop looks for it.
    std::memcpy(b.bytes.data() + kKeptHead, frame, length);
    b.picture = true;
    push(std::move(b));
}

void CThumbnailsConn::on_end()
{
    block b;
    b.end = true;
    push(std::move(b));
}

long CThumbnailsConn::DecodeFun(void* self)
{
    auto* conn = static_cast<CThumbnailsConn*>(self);
    const wj::service::callback_scope scope(static_cast<ThumbnailsBase*>(conn));
    conn->NetDecodeVideoFrame();
    return 0;
}

void CThumbnailsConn::NetDecodeVideoFrame()
{
    bool ended = false;
    while (!ended && m_running.load()) {
        // Each wake drains the whole queue, since several blocks may be pushed between two wakes.
        sl_event_wait(&m_decode_event, SL_EVENT_INFINITE);
        while (m_running.load()) {
            block b;
            {
                std::lock_guard<std::mutex> lock(m_queue_mutex);
                // An empty queue sends the loop back to wait on the event.
                if (m_queue.empty())
                    break;
                b = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (b.end) {
                // Blocks already queued after the end one are still handled before the outer loop
                // leaves.
                deliver(nullptr);
                ended = true;
                continue;
            }
            WJNetThumbnailResult r{};
            r.block = b.bytes.data();
            std::string name;
            if (!b.picture) {
                r.status = b.malformed ? kUnknownType : kNoPicture;
            } else {
                const uint8_t* frame = b.bytes.data() + kKeptHead;
                r.frame = frame;
                // The picture type is taken from byte 8 of the kept head.
                const uint8_t type = b.bytes[8];
                // The payload is the frame without its head: a frame of length L gives L -
                // kFrameHeadLength bytes.
                const uint32_t payload = static_cast<uint32_t>(b.bytes.size() - kKeptHead - wjmsg::kFrameHeadLength);
                r.status = write_picture(
                    type, frame + wjmsg::kFrameHeadLength, payload,
                    [] { return __atomic_add_fetch(&s_wjnet_global_index, 1, __ATOMIC_RELAXED); }, name);
                if (!name.empty())
                    r.file_name = name.c_str();
            }
            deliver(&r);
        }
    }
    // Set when the loop ends, for Stop to wait on.
    sl_event_set(&m_decode_exit);
}

extern "C" {

void* WJNetStartGetPlaybackThumbnails(void* connection, const WJNetThumbnailsParam* param)
{
    if (!connection || !param)
        return nullptr;
    auto* t = new (std::nothrow) CThumbnailsConn(static_cast<DevConnection*>(connection));
    if (!t)
        return nullptr;
    // On a failed Init or Start, the object is deleted and the caller gets null.
    if (!t->Init(*param, true) || !t->Start()) {
        delete t;
        return nullptr;
    }
    return t;
}

void WJNetStopGetPlaybackThumbnails(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* t = static_cast<CThumbnailsConn*>(*handle);
    wj::service::stop_handle(handle, static_cast<ThumbnailsBase*>(t), t->callbacks(), t->connection(), "thumbnails",
                             [t] {
                                 t->Stop();
                                 delete t;
                             });
}

}  // extern "C"
