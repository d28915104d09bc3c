/*
 * Sends one thumbnail request for a list of entries and hands each answer to the subclass hooks.
 * Init copies the caller's entries into fixed slots and makes the folder, and Start puts Recv on
 * the worker pool. Recv makes up to kAttempts connections, each asking only for the entries from
 * m_index on, and receive_answers advances m_index once per answered entry. Stop clears m_running,
 * wakes the waits, shuts the socket and waits for m_recv_exit, which Recv sets only after on_end.
 */
#include "service/ThumbnailsBase.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "AssemblePack.h"
#include "servicekit/CallbackScope.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "WJTiming.h"
#include "sl_task.h"

namespace {
// Receive buffer size passed as the socket's SO_RCVBUF.
constexpr int kReceiveBuffer = 1048576;
constexpr int kAttempts = 3;
// Pack types: the response head of the next entry, and the end of the answers.
constexpr uint8_t kPackHead = 5;
constexpr uint8_t kPackEnd = 3;
// Longest folder accepted; strnlen with one byte more tells a longer one apart without reading
// past it.
constexpr std::size_t kMaxFolder = 255;
}  // namespace

ThumbnailsBase::ThumbnailsBase(DevConnection* dev, const form& f) : m_dev(dev), m_form(f), m_socket(*dev, f.socket_name)
{
    sl_event_init(&m_stop_event, true, false);
    sl_event_init(&m_recv_exit, true, false);
}

ThumbnailsBase::~ThumbnailsBase()
{
    sl_event_destroy(&m_stop_event);
    sl_event_destroy(&m_recv_exit);
}

bool ThumbnailsBase::Init(const WJNetThumbnailsParam& p, bool user_data_required)
{
    if (!p.list_param || p.list_param_size <= 0 || !p.folder || !p.callback || (user_data_required && !p.user_data))
        return false;
    // The first four bytes of the list give the length of every entry, which must fit a slot: 40
    // bytes in a 48-byte slot leave its last 8 bytes zero.
    const uint32_t size = wjmsg::get_u32(static_cast<const uint8_t*>(p.list_param));
    if (size == 0 || size > m_form.slot)
        return false;
    const std::size_t folder_length = strnlen(p.folder, kMaxFolder + 1);
    if (folder_length > kMaxFolder)
        return false;
    m_folder.assign(p.folder, folder_length);
    // Trailing slashes are dropped, so "/a/b//" becomes "/a/b" while "/" stays as it is.
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    if (!wjsvc::make_folders(m_folder))
        return false;
    m_count = static_cast<uint32_t>(p.list_param_size);
    m_entries.assign(static_cast<std::size_t>(m_count) * m_form.slot, 0);
    const auto* src = static_cast<const uint8_t*>(p.list_param);
    for (uint32_t i = 0; i < m_count; ++i)
        std::memcpy(&m_entries[i * m_form.slot], src + static_cast<std::size_t>(i) * size, size);
    m_callback = p.callback;
    m_user = p.user_data;
    return true;
}

bool ThumbnailsBase::Start()
{
    // Set before the task is added so that Recv's loop sees it; reset when the task cannot start.
    m_running.store(true);
    if (sl_task_add(&ThumbnailsBase::RecvFun, this) != 0) {
        m_running.store(false);
        return false;
    }
    // Tells Stop that there is an exit event to wait for.
    m_recv_started = true;
    return true;
}

void ThumbnailsBase::Stop()
{
    // Only the first call after a start goes on; the event wakes the login wait and the retry
    // pause, and the socket stop ends a blocked receive.
    if (!m_running.exchange(false))
        return;
    sl_event_set(&m_stop_event);
    m_socket.stop();
    if (m_recv_started)
        sl_event_wait(&m_recv_exit, SL_EVENT_INFINITE);
}

long ThumbnailsBase::RecvFun(void* self)
{
    // Marks this thread as calling back for this service, so that a stop from inside a callback
    // can be refused instead of waiting for its own thread.
    const wj::service::callback_scope scope(self);
    static_cast<ThumbnailsBase*>(self)->Recv();
    return 0;
}

void ThumbnailsBase::Recv()
{
    int budget = kAttempts;
    auto reply = std::make_unique<MsgBuf>();
    while (budget > 0 && m_index < m_count && m_running.load()) {
        m_socket.close();
        // The stop is seen through the stop event and the running flag.
        if (!wj::service::ServiceSocket::wait_login(*m_dev, &m_stop_event, [] { return false; },
                                                    wj::service::ServiceSocket::login_wait::poll_login) ||
            !m_running.load())
            break;
        if (m_form.command == 811)
            std::printf("===quobb, thunmbails send :%u\n", m_index);
        else
            std::printf("======send :%u\n", m_index);
        // Only the entries not yet answered are asked for: count 10, index 4 and slot 48 give 288
        // bytes starting at entry 4's slot.
        const uint32_t length = (m_count - m_index) * m_form.slot;
        const MsgHeadWrap head = wj::service::ServiceSocket::login_head(*m_dev, m_form.command, 0, length);
        const unsigned io = wj_timing().thumbnail_io_ms.load();
        wj::service::connect_timing t;
        t.send_ms = io;
        t.recv_ms = io;
        t.connect_ms = wj_timing().service_connect_ms.load();
        t.receive_buffer = kReceiveBuffer;
        const bool ok = m_socket.connect(t, [] { return false; }) && m_running.load() &&
                        m_socket.request(head, &m_entries[m_index * m_form.slot], *reply) && reply->head.status == 0;
        reply->free_external();
        bool end_of_task = false;
        if (ok) {
            receive_answers(end_of_task);
        } else {
            m_socket.close();
            // With pause_only_if_more the pause is skipped after a failed last attempt; the stop
            // event cuts any pause short.
            if (!m_form.pause_only_if_more || budget > 1)
                sl_event_wait(&m_stop_event, wj_timing().service_retry_ms.load());
        }
        if (!m_running.load() || end_of_task)
            break;
        // An attempt that ends without an end of task also uses up one of the budget.
        --budget;
    }
    // on_end runs before the exit event is set, so Stop's wait also covers the callbacks it makes.
    on_end();
    sl_event_set(&m_recv_exit);
}

void ThumbnailsBase::receive_answers(bool& end_of_task)
{
    WJSyncSocketWrapper& s = m_socket.socket();
    auto pack = std::make_unique<PackBuf>();
    FrameBuf frame;
    std::vector<uint8_t> head;
    uint32_t announced = 0;
    // Bytes a head needs to hold both fields: size_offset 36 and type_offset 40 give 41.
    const uint32_t need = std::max(m_form.size_offset + 4, m_form.type_offset + 1);
    while (m_running.load() && wjsvc::logged_in(*m_dev) && m_index < m_count) {
        // A failed receive ends the attempt; the unanswered entries are asked for again by the
        // next one.
        if (!s.RecvPack(*pack))
            return;
        const PackHead h = pack->head();
        if (h.type == kPackHead) {
            // The response head of the next entry; its size field says
            // whether a picture follows.
            const uint8_t* p = pack->payload();
            if (h.size < need)
                return;  // malformed: the attempt ends, the entry is asked again
            // Up to kept_head bytes are kept, then zero-padded to need so that the type byte can
            // always be read.
            head.assign(p, p + std::min<uint32_t>(h.size, m_form.kept_head));
            head.resize(std::max<std::size_t>(head.size(), need), 0);
            announced = wjmsg::get_u32(p + m_form.size_offset);
            if (announced == 0) {
                on_no_picture(head.data(), static_cast<uint32_t>(head.size()));
                // An entry whose size is 0 counts as answered, with no picture.
                ++m_index;
                head.clear();
            }
            continue;
        }
        if (h.type == kPackEnd) {
            // The end packet ends this attempt; with end_ends_task it also ends the task.
            if (m_form.end_ends_task)
                end_of_task = true;
            return;
        }
        // Packs are collected until a whole frame is assembled.
        if (!AssemblePack(frame, *pack, true))
            continue;
        // A picture without its head is dropped; one whose length is not
        // the announced one, or of type 0, is reported without a file.
        if (head.empty())
            continue;
        if (frame.frame_length != announced || head[m_form.type_offset] == 0)
            on_malformed(head.data(), static_cast<uint32_t>(head.size()));
        else
            on_picture(head.data(), static_cast<uint32_t>(head.size()), frame.data, frame.frame_length);
        // Each reported entry advances m_index, so a later attempt resumes after it.
        ++m_index;
        head.clear();
    }
}
