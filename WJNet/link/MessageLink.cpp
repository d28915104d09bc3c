#include "link/MessageLink.h"

#include <memory>

#include "AssemblePack.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "servicekit/ServiceSocket.h"

namespace wj {
namespace link {

namespace {

constexpr unsigned kOwnP2PLogin = 24;

// One media stream over a message socket of its own.
class MessageStream : public MediaStream {
public:
    MessageStream(DevConnection& connection, const stream_open& open, const stream_events& events,
                  sl_event* stop_event)
        : m_connection(connection), m_open(open), m_events(events), m_stop_event(stop_event),
          m_socket(connection, open.name)
    {
    }

    void prepare() override {}
    void attempt() override;
    void stop() override { m_socket.stop(); }
    void finish() override {}
    bool send_frame(const uint8_t* frame, uint32_t length, bool encrypt) override;
    bool send_heartbeat() override;
    bool send_message(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body) override;
    void request_more() override {}
    void end_attempt() override { m_ended = true; }

private:
    bool stop_set() const { return sl_event_wait(m_stop_event, 0) == 1; }
    bool logged_in() const { return sl_event_wait(m_connection.login_event(), 0) == 1; }
    void step(stream_step s, uint16_t status = 0)
    {
        step_info info;
        info.status = status;
        info.whole = m_whole;
        info.last_part = m_last_part;
        info.socket = m_descriptor;
        info.broken = m_broken;
        info.why = m_why;
        if (s == stream_step::ended)
            info.back_off = true;
        m_events.step(s, info);
    }
    bool open();
    void receive_frames();
    void receive_packets();
    // A failed receive: true when the stream goes on (a time-out the
    // service keeps).
    bool keeps(recv_fail why) const { return why == recv_fail::timed_out && m_events.timed_out && m_events.timed_out(); }
    // Reads go on: no stop, the login stands, the service has not ended
    // the attempt.
    bool reading() const { return !m_ended && !stop_set() && logged_in(); }
    // A receive that failed and was not kept: the attempt ends broken.
    void broke(recv_fail why)
    {
        m_broken = true;
        m_why = why;
    }
    // A whole frame as long as its head says (when checked).
    bool whole_frame_fits(const FrameBuf& fb) const;

    DevConnection& m_connection;
    const stream_open m_open;
    const stream_events m_events;
    sl_event* const m_stop_event;
    service::ServiceSocket m_socket;
    // Written by the task before opened is told; read by a sending thread
    // only once the service has seen opened.
    bool m_whole = false;
    bool m_last_part = false;
    // The task's, for the attempt under way.
    bool m_ended = false;
    bool m_broken = false;
    recv_fail m_why = recv_fail::none;
    int m_descriptor = -1;
};

constexpr uint8_t kHeartbeat = 6;
constexpr uint8_t kEndOfFile = 3;

void MessageStream::attempt()
{
    m_ended = false;
    m_broken = false;
    m_why = recv_fail::none;
    m_descriptor = -1;
    step(stream_step::opening);
    if (!open()) {
        m_socket.close();
        step(stream_step::open_failed);
        return;
    }
    m_whole = m_connection.whole_frames();
    if (m_open.stream_send_ms)
        m_socket.socket().SetSendTimeout(static_cast<int>(m_open.stream_send_ms->load()));
    if (m_open.stream_recv_ms)
        m_socket.socket().SetRecvTimeout(static_cast<int>(m_open.stream_recv_ms->load()));
    m_descriptor = m_socket.socket().descriptor();
    step(stream_step::opened);
    if (!m_ended && m_whole)
        receive_frames();
    else if (!m_ended)
        receive_packets();
    m_socket.close();
    step(stream_step::ended);
}

// The socket, its connect and the open request; a reply that refuses (or,
// for a datagram, any answer) is reported as refused. A datagram request
// never opens a stream.
bool MessageStream::open()
{
    m_whole = false;
    m_last_part = false;
    if (!logged_in() || stop_set())
        return false;
    if (!m_socket.connect(m_open.timing(), [this] { return stop_set(); }, !m_open.datagram))
        return false;
    auto reply = std::make_unique<MsgBuf>();
    if (m_open.datagram) {
        const MsgHeadWrap head = m_socket.head(m_open.command, 0, 0);
        const bool answered =
            m_socket.socket().SendAndRecvMsg(head, nullptr, *reply, true) && service::ServiceSocket::answers(*reply, head);
        reply->free_external();
        if (answered)
            step(stream_step::refused, reply->head.status);
        return false;
    }
    const std::vector<uint8_t> body = m_open.body(m_socket.session_id());
    MsgHeadWrap head = m_socket.head(m_open.command, 0, static_cast<uint32_t>(body.size()));
    if (m_open.head_second)
        head.second = m_open.head_second();
    const bool replied = m_socket.socket().SendAndRecvMsg(head, body.data(), *reply, true,
                                                          m_connection.login_type() == kOwnP2PLogin,
                                                          m_open.tag.c_str(), &m_last_part);
    reply->free_external();
    if (!replied || !service::ServiceSocket::answers(*reply, head))
        return false;
    if (reply->head.status == 0)
        return true;
    step(stream_step::refused, reply->head.status);
    return false;
}

// Protection mode 4: one frame per envelope.
void MessageStream::receive_frames()
{
    FrameBuf fb;
    while (reading()) {
        MsgHeadWrap inner{MsgHeadWrap::zero_t{}};
        uint32_t encrypted = 0;
        recv_fail why = recv_fail::none;
        if (!m_socket.socket().RecvFrameV1(fb, &inner, encrypted, &why)) {
            if (keeps(why))
                continue;
            broke(why);
            break;
        }
        if (m_events.received)
            m_events.received(fb.frame_length);
        if (inner.main_cmd == kHeartbeat && m_events.heartbeat)
            m_events.heartbeat();
        if (m_events.message && !m_events.message(inner.main_cmd))
            break;
        if (inner.main_cmd == kEndOfFile && m_events.end_of_file)
            m_events.end_of_file();
        else if ((inner.main_cmd == 0 || m_open.every_envelope) && whole_frame_fits(fb))
            m_events.frame(fb.data + fb.frame_offset, fb.frame_length, nullptr, frame_info{true, encrypted != 0});
    }
}

bool MessageStream::whole_frame_fits(const FrameBuf& fb) const
{
    return !m_open.whole_frame_check ||
           (fb.frame_length >= wjmsg::kFrameHeadLength &&
            wjmsg::frame_payload_size(fb.frame()) + uint64_t{wjmsg::kFrameHeadLength} == fb.frame_length);
}

// Other modes: packets assembled into frames. With look-ahead delivery a
// completed frame waits for the first packet of the next one, whose frame
// head is its look-ahead; a data packet that does not open a frame would
// overwrite it, so it is delivered before that packet without a look-ahead.
void MessageStream::receive_packets()
{
    FrameBuf fb;
    auto pack = std::make_unique<PackBuf>();
    bool pending = false;
    while (reading()) {
        recv_fail why = recv_fail::none;
        if (!m_socket.socket().RecvPack(*pack, &why)) {
            if (keeps(why))
                continue;
            broke(why);
            break;
        }
        const PackHead h = pack->head();
        if (m_events.received)
            m_events.received(static_cast<uint64_t>(h.size) + wjmsg::kPackHeadLength);
        if (h.type == kHeartbeat && m_events.heartbeat)
            m_events.heartbeat();
        if (pending && h.type == 0) {
            const bool opens = PackOpensFrame(*pack);
            m_events.frame(fb.data, fb.frame_length, opens ? pack->payload() : nullptr, frame_info{});
            pending = false;
        }
        if (m_events.message && !m_events.message(h.type))
            break;
        if (h.type == kEndOfFile && m_events.end_of_file) {
            fb.new_frame = true;
            fb.wait_key_frame = false;
            m_events.end_of_file();
            continue;
        }
        if (AssemblePack(fb, *pack, m_open.assemble_check) && (!m_events.message || h.type == 0)) {
            if (m_open.look_ahead)
                pending = true;
            else
                m_events.frame(fb.data, fb.frame_length, nullptr, frame_info{});
        }
    }
}

bool MessageStream::send_frame(const uint8_t* frame, uint32_t, bool encrypt)
{
    return m_socket.use([&](WJSyncSocketWrapper& s) { return m_whole ? s.SendFrameV1(frame, encrypt) : s.SendFrame(frame); });
}

bool MessageStream::send_message(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body)
{
    return m_socket.use([&](WJSyncSocketWrapper& s) {
        const MsgHeadWrap h = m_socket.head(main, sub, static_cast<uint32_t>(body.size()));
        return s.SendMsg(h, body.empty() ? nullptr : body.data());
    });
}

bool MessageStream::send_heartbeat()
{
    return m_socket.use([&](WJSyncSocketWrapper& s) {
        if (m_whole) {
            MsgHeadWrap h(kHeartbeat, 0, 0);
            h.flags = 0;
            return s.SendMsg(h, nullptr);
        }
        uint8_t head[wjmsg::kPackHeadLength] = {};
        head[1] = kHeartbeat;
        return s.Send(head, sizeof(head));
    });
}

}  // namespace

std::unique_ptr<MediaStream> MessageLink::media_stream(const stream_open& open, const stream_events& events,
                                                       sl_event* stop_event)
{
    return message_stream(m_connection, open, events, stop_event);
}

std::unique_ptr<MediaStream> MessageLink::message_stream(DevConnection& connection, const stream_open& open,
                                                         const stream_events& events, sl_event* stop_event)
{
    return std::make_unique<MessageStream>(connection, open, events, stop_event);
}

}  // namespace link
}  // namespace wj
