/*
 * Drives one device connection through resolve, connect, login and the read loop. Each step is an
 * asynchronous Boost.Asio completion that holds a shared_from_this reference and returns early
 * once m_stopped is set. After connecting, an optional preamble and the login request are queued.
 * Received messages are cut from the receive buffer and unwrapped by protection mode (mode 1
 * scrambled, modes 2 and 4 enveloped after an SRP exchange). They are then dispatched to the
 * login, SRP, alarm or pending-request handlers. Writes go through a queue with one async_write in
 * flight, while a repeating tick timer drives the idle watchdog and the heartbeats.
 */
#include "HttpAPI/Net/src/message/conn_media.h"

#include <cstring>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/message/srp_message.h"
#include "HttpAPI/Net/src/message/timeout_task.h"

namespace WJNetNS {

namespace {

using boost::system::error_code;
using namespace wjmsg;

constexpr std::size_t kReadRoom = 65535;             // at most this much free room: grow first
constexpr std::size_t kReadGrowth = 0x20000;         // by this much
constexpr std::size_t kMaxMessage = 16777216;        // head, extension and body
constexpr std::size_t kMaxLoginReply = 2048;         // body of an accepted login reply
constexpr uint16_t kLoginMarker = 0x574A;            // u16 at body offset 6 of an accepted login reply
constexpr std::size_t kSessionValueOffset = 160;     // u32 of the accepted login reply
constexpr uint16_t kStatusSrpDemanded = 10000;
constexpr uint16_t kStatusSrpFailed = 10002;
constexpr uint16_t kAlarmLoginRefused = 113;         // sub command of a status-18 refusal passed on as an alarm
constexpr uint32_t kTerminalInfoLength = 324;        // body of the post-login text
constexpr std::size_t kMaxTerminalInfo = 63;

// Replies that go to the asynchronous requests only.
bool is_async_only(uint16_t main)
{
    // Membership test only. Main commands 111, 112, 211 and 429 are handled separately in
    // on_message because their replies can belong to either a synchronous or an asynchronous
    // request.
    switch (main) {
    case 301: case 302: case 303: case 309: case 321: case 323: case 327: case 331: case 333: case 336: case 337:
    case 338: case 339: case 365: case 366: case 367: case 369: case 374: case 403: case 412: case 413: case 419:
    case 420: case 421: case 422: case 425: case 426: case 427: case 436: case 438: case 626: case 710:
        return true;
    default:
        return false;
    }
}

// Converts milliseconds into timer ticks by integer division, so 30000 ms at a 1000 ms tick gives
// 30. A tick length of 0 returns the milliseconds unchanged instead of dividing by zero.
unsigned ticks_of(unsigned ms)
{
    const unsigned tick = wj_timing().media_tick_ms.load();
    return tick ? ms / tick : ms;
}

}  // namespace

// The status codes of a refused login, by the device's status.
unsigned conn_media_refusal_code(uint16_t status)
{
    // Any status not listed, including 0, falls to 105. Statuses 10001 and 10002 give 104, the
    // same code as status 12.
    switch (status) {
    case 3: return 150;
    case 10: return 102;
    case 11: return 103;
    case 12: return 104;
    case 13: return 107;
    case 14: return 110;
    case 15: return 111;
    case 16: return 112;
    case 50: return 106;
    case 66: return 108;
    case 10001: case 10002: return 104;
    default: return 105;
    }
}

// Resolver, socket and timer are bound to the io service's context, so their completions run where
// that context is run.
conn_media::conn_media(std::weak_ptr<media_session> owner, wj::io_service& io)
    : m_owner(std::move(owner)),
      m_io(io),
      m_resolver(io.get_io_context()),
      m_socket(io.get_io_context()),
      m_timer(io.get_io_context())
{
}

conn_media::~conn_media() = default;

// Drops every report after stop, and drops it without notice when the session object is gone. Only
// the error-and-message overload of LoginStatusFunc is called here.
void conn_media::report(unsigned code, const error_code& error, const std::string& message)
{
    if (m_stopped)
        return;
    if (auto owner = m_owner.lock())
        owner->LoginStatusFunc(code, error, message);
}

void conn_media::start(const session_param& param)
{
    if (m_stopped)
        return;
    // A refused session reports 160 and returns before the timer is armed or anything is resolved.
    if (param.media_refused) {
        report(160);
        return;
    }
    m_param = param;
    // The preamble is only built here. on_connect sends it ahead of the login request.
    if (m_param.own_p2p_login)
        m_preamble = wjprobe::build_debug_preamble("conn_media", "9000 login");
    // The tick timer starts before resolving. A resolve or connect that hangs therefore trips the
    // idle watchdog, since no heartbeat has been sent yet.
    arm_timer();
    m_idle_ticks = 0;
    auto self = shared_from_this();
    m_resolver.async_resolve(m_param.real_address, std::to_string(m_param.real_port),
                             [self](const error_code& e, boost::asio::ip::tcp::resolver::results_type r) {
                                 self->on_resolve(e, std::move(r));
                             });
}

void conn_media::on_resolve(const error_code& error, boost::asio::ip::tcp::resolver::results_type results)
{
    if (m_stopped)
        return;
    m_idle_ticks = 0;
    if (error)
        return on_fail(error, "on_resolve err");
    // The endpoints are kept so that the plain-login retry can call connect again without
    // resolving.
    m_endpoints = std::move(results);
    connect();
}

void conn_media::connect()
{
    if (m_stopped)
        return;
    // Reports 0 on every connect attempt, including the retry posted by on_fail.
    report(0);
    m_idle_ticks = 0;
    auto self = shared_from_this();
    boost::asio::async_connect(m_socket, m_endpoints,
                               [self](const error_code& e, const boost::asio::ip::tcp::endpoint&) {
                                   self->on_connect(e);
                               });
}

void conn_media::on_connect(const error_code& error)
{
    if (m_stopped)
        return;
    m_idle_ticks = 0;
    if (error) {
        // A failed connect reports 2, and on_fail then reports 3 and stops, unless a plain retry
        // is pending.
        report(2, error, "on_connect err");
        return on_fail(error, "on_connect err");
    }
    report(1);
    // The session's callback for report 1 may have stopped this connection, so nothing is queued
    // in that case.
    if (m_stopped)
        return;
    // Just connected: the preamble and the login request go first.
    if (!m_preamble.empty()) {
        wj::buffer pre;
        if (pre.append(m_preamble.data(), m_preamble.size()) != 0)
            return on_fail(error_code(), "packer p2p_wj_dbg_msg error");
        write(std::move(pre));
    }
    if (login_request() != 0)
        return on_fail(error_code(), "packer error");
    // n = 0 only arms the first read.
    start_session(error_code(), 0);
}

// The read loop: runs after the connect (n = 0) and after every read.
void conn_media::start_session(const error_code& error, std::size_t n)
{
    // Cleared first so that on_fail can tell whether a read is still outstanding during a plain
    // retry.
    m_reading = false;
    if (m_stopped)
        return;
    m_idle_ticks = 0;
    if (error)
        return on_fail(error, "start session error");
    if (n > 0) {
        // Any received bytes count as an answer and clear the unanswered-heartbeat count used by
        // the watchdog.
        m_unanswered = 0;
        // The socket never reports more than the room it was given; a
        // count beyond it is refused rather than trusted.
        if (n > m_recv.free_space())
            return on_fail(error_code(), "start session error");
        m_recv.commit(n);
        // unpack consumes only whole messages. A partial message stays in the buffer for the next
        // read.
        if (unpack() != 0)
            return on_fail(error_code(), "unpacker error");
    }
    // A handler called from unpack may have stopped the connection, and then no further read is
    // issued.
    if (m_stopped || !socket_open())
        return;
    // When free space has dropped to 65535 bytes or less, asks reserve for 131072 bytes more than
    // the current free space. For example, 1000 bytes free asks for 132072.
    if (m_recv.free_space() <= kReadRoom && m_recv.reserve(m_recv.free_space() + kReadGrowth) != 0)
        return on_fail(error_code(), "resize recv buffer error");
    // Marks the single outstanding read. Each completion re-enters start_session with the byte
    // count.
    m_reading = true;
    auto self = shared_from_this();
    m_socket.async_read_some(boost::asio::buffer(m_recv.write_ptr(), m_recv.free_space()),
                             [self](const error_code& e, std::size_t got) { self->start_session(e, got); });
}

int conn_media::login_request()
{
    // SRP-first sends the login without credentials and without report 100, while the plain and
    // SRP modes send the credentials. The long form is used in every mode except plain.
    const bool credentials = m_login_mode != login_srp_first;
    if (credentials)
        report(100);
    return queue_login(credentials, m_login_mode != login_plain);
}

int conn_media::queue_login(bool credentials, bool long_form)
{
    std::string message;
    if (!wjprobe::build_probe_message(message, m_param.login_session_value, m_param.oem_type,
                                      static_cast<uint8_t>(m_param.session_option),
                                      credentials ? m_param.user : std::string(),
                                      credentials ? m_param.password : std::string(), long_form))
        return -1;
    // The probe builder returns a whole message with its own 16-byte head. That head is parsed and
    // the body repacked, so the head keeps its commands and status but takes the current mode's
    // flags, a new sequence and the real body length.
    const uint8_t* m = reinterpret_cast<const uint8_t*>(message.data());
    wj::buffer out;
    if (pack(MsgHeadWrap::load(m), nullptr, 0, m + kHeadLength, message.size() - kHeadLength, out) != 0)
        return -1;
    write(std::move(out));
    return 0;
}

int conn_media::pack(const MsgHeadWrap& head, const uint8_t* extension, std::size_t extension_length,
                     const uint8_t* body, std::size_t body_length, wj::buffer& out, uint32_t* seq)
{
    return pack_in(m_protection_mode, head, extension, extension_length, body, body_length, out, seq);
}

int conn_media::pack_in(uint32_t mode, const MsgHeadWrap& head_in, const uint8_t* extension,
                        std::size_t extension_length, const uint8_t* body, std::size_t body_length, wj::buffer& out,
                        uint32_t* seq)
{
    // Fails on mode 3 or any mode above 4, on an extension above kMaxExtension or not a multiple
    // of 4 bytes, and on a body over 16 MiB.
    if (mode == 3 || mode > 4 || extension_length > kMaxExtension || (extension_length & 3) != 0 ||
        body_length > kMaxBody)
        return -1;
    MsgHeadWrap head = head_in;
    // Each packed message takes the next per-connection counter as its sequence (first 1),
    // replacing the given head's sequence. The caller learns the value through seq and can match
    // the reply to it.
    head.seq = ++m_message_counter;
    head.length = static_cast<uint32_t>(body_length);
    // An extension length that is a multiple of 4, stored as is, sets flag bits 2-7 to length / 4
    // and leaves the protection bits clear. For example, 8 bytes give flags 0x08, which
    // extension_length reads back as 8.
    head.flags = static_cast<uint8_t>(extension_length);
    const std::size_t inner = kHeadLength + extension_length + body_length;
    // With an envelope, the inner message sits at offset front, after an outer head and the mode's
    // block, and total adds an outer head plus the overhead. Without an envelope, a 20-byte body
    // and no extension give front 0 and total 36.
    const std::size_t overhead = envelope_overhead(mode);
    const std::size_t front = overhead ? kHeadLength + (mode == 4 ? kMode4Block : kMode2Block) : 0;
    const std::size_t total = inner + (overhead ? kHeadLength + overhead : 0);
    if (out.reserve(total) != 0)
        return -1;
    uint8_t* p = out.write_ptr();
    // Zeroes the whole reservation so that the outer head and any padding start from zero before
    // the envelope is sealed in place.
    std::memset(p, 0, total);
    uint8_t* msg = p + front;
    if (mode == 1)
        head.flags = static_cast<uint8_t>(head.flags | kFlagScrambled);
    head.store(msg);
    if (extension_length)
        std::memcpy(msg + kHeadLength, extension, extension_length);
    if (body_length)
        std::memcpy(msg + kHeadLength + extension_length, body, body_length);
    if (mode == 1) {
        scramble_message(msg, extension_length, body_length);
    } else if (overhead) {
        // Seals the envelope in place around the inner bytes, using the next envelope counter. On
        // failure, nothing is committed to out.
        if (!seal_envelope(mode, m_srp, p, inner, ++m_envelope_counter))
            return -1;
    }
    out.commit(total);
    if (seq)
        *seq = head.seq;
    return 0;
}

int conn_media::unpack()
{
    // Handles every complete message at the read position in turn.
    while (m_recv.readable() >= kHeadLength) {
        uint8_t* p = m_recv.read_ptr();
        const std::size_t available = m_recv.readable();
        const std::size_t ext = p[0] & 0xFCu;
        const bool scrambled = (p[0] & 3) == kFlagScrambled;
        // A scrambled head's length is read through its extension.
        if (scrambled && available < kHeadLength + ext)
            return 0;
        // The total is computed in 64 bits, so a length near 4 GiB cannot wrap around before the
        // limit check. For example, 16 + 0 + 0xFFFFFFFF exceeds kMaxMessage and fails.
        const uint64_t body = scrambled ? scrambled_body_length(p, ext) : get_u32(p + 8);
        const uint64_t total = kHeadLength + ext + body;
        if (total > kMaxMessage)
            return -1;
        if (available < total)
            return 0;
        media_message message;
        // The protection bits are taken from the bytes as received, because decrypt alters the
        // buffer in place. on_login_reply uses them to choose mode 0 or 1.
        const int wire_bits = p[0] & 3;
        if (decrypt(p, static_cast<std::size_t>(total), message) != 0)
            return -1;
        if (on_message(message, wire_bits) != 0)
            return -1;
        // If a handler stopped the connection, the loop ends without advancing the buffer.
        if (m_stopped)
            return 0;
        // The read index advances only after the handler returns, because message points into the
        // receive buffer.
        m_recv.update_read_index(static_cast<std::size_t>(total));
    }
    return 0;
}

int conn_media::decrypt(uint8_t* p, std::size_t length, media_message& out)
{
    const std::size_t ext = p[0] & 0xFCu;
    // unpack already ensured that length covers the head and the extension, so this subtraction
    // leaves the body size.
    const std::size_t body = length - kHeadLength - ext;
    if ((p[0] & 3) == kFlagScrambled)
        unscramble_message(p, ext, body);
    out.head = MsgHeadWrap::load(p);
    out.extension = p + kHeadLength;
    out.extension_length = ext;
    out.body = p + kHeadLength + ext;
    out.body_length = body;
    // Any command other than the envelope is returned as unwrapped. An envelope is accepted only
    // in modes 2 and 4.
    if (out.head.main_cmd != kCmdEnvelope)
        return 0;
    if (m_protection_mode != 2 && m_protection_mode != 4)
        return -1;
    std::size_t offset = 0, inner_length = 0;
    uint8_t* outer_body = p + kHeadLength + ext;
    static const envelope_texts texts = {"======aes256 receive device msghead error", true};
    // Opens the outer body, giving the inner message's offset. The fields are then reparsed from
    // the inner head, with the extension taken from its flags and the body length from its length
    // field.
    if (!open_envelope(m_protection_mode, m_srp, p, kHeadLength + ext, outer_body, body, offset, inner_length,
                       nullptr, texts))
        return -1;
    const uint8_t* inner = outer_body + offset;
    out.head = MsgHeadWrap::load(inner);
    out.extension = inner + kHeadLength;
    out.extension_length = out.head.extension_length();
    out.body = out.extension + out.extension_length;
    out.body_length = out.head.length;
    return 0;
}

int conn_media::on_message(const media_message& message, int wire_bits)
{
    // Every received message clears the retry request; only login_refused sets it again.
    m_plain_retry = false;
    const MsgHeadWrap& h = message.head;
    int result = 0;
    // Login, SRP and alarm messages are handled first. Commands 111, 112 and 429 try the
    // synchronous requests and then the asynchronous handler. Command 211 falls to the
    // asynchronous handler only with sub command 723. Everything else goes to one handler or the
    // other by is_async_only.
    if (wjprobe::is_login_command(h.main_cmd)) {
        result = on_login_reply(message, wire_bits);
    } else if (h.main_cmd == kCmdSrp) {
        result = on_srp_reply(message);
    } else if (h.main_cmd == 890 || h.main_cmd == 891) {
        if (!m_stopped)
            if (auto owner = m_owner.lock())
                owner->ProcessAlarmReport(message);
    } else if (h.main_cmd == 111 || h.main_cmd == 112 || h.main_cmd == 429) {
        if (!on_sync_reply(message))
            on_async_reply(message);
    } else if (h.main_cmd == 211) {
        if (!on_sync_reply(message) && h.sub_cmd == 723)
            on_async_reply(message);
    } else if (is_async_only(h.main_cmd)) {
        on_async_reply(message);
    } else {
        on_sync_reply(message);
    }
    if (net_log_switch(gEnableLoginStatus))
        net_log_write("%s recv main:%u, sub:%u, size:%u, ack:%u, seq:%u, reconnect:%d, err:%d\n",
                      m_param.log_prefix.c_str(), h.main_cmd, h.sub_cmd, h.length, h.status, h.seq,
                      m_param.auto_reconnect, result == 0 ? 0 : -1);
    return result;
}

int conn_media::on_login_reply(const media_message& message, int wire_bits)
{
    // Until the mode is settled, the reply's own wire bits choose it: any nonzero bits give mode
    // 1, otherwise mode 0. Later messages are then packed the way the device answered.
    if (!m_protection_decided)
        m_protection_mode = wire_bits != 0 ? 1 : 0;
    const MsgHeadWrap& h = message.head;
    uint16_t status = h.status;
    // Status 10000 demands the SRP exchange. It is accepted only in SRP-first mode, and any other
    // mode treats it as a refusal with 10002.
    if (status == kStatusSrpDemanded) {
        if (m_login_mode != login_srp_first)
            return login_refused(message, kStatusSrpFailed);
        m_login_mode = login_srp;
        // The demanded mode lies at body offset 4; only the enveloped modes
        // protect what follows the exchange.
        if (message.body_length < 8)
            return -1;
        // Only modes 2 and 4 are accepted. For example, body bytes 4-7 reading 02 00 00 00 select
        // mode 2.
        m_demanded_mode = get_u32(message.body + 4);
        if (m_demanded_mode != 2 && m_demanded_mode != 4)
            return -1;
        std::vector<uint8_t> body;
        // srp_begin fills the start body, and the device's challenge comes back in on_srp_reply.
        if (!srp_begin(m_srp, m_param.user, m_param.password, body))
            return -1;
        return queue_message(kCmdSrp, kSubSrpStart, body.data(), body.size());
    }
    if (status != 0)
        return login_refused(message, status);
    // A device that once completed the exchange does not get a login
    // without it.
    if (!m_srp_done && m_login_mode == login_srp_first)
        if (auto owner = m_owner.lock())
            if (owner->srp_login_required())
                return login_refused(message, 11);
    // The mode is fixed from here on, so later login replies cannot change it.
    m_protection_decided = true;
    // An accepted reply needs at least 8 bytes with the marker at offset 6 and at most 2048 bytes.
    // Anything else fails the connection before the state becomes logged in.
    if (message.body_length < 8 || get_u16(message.body + 6) != kLoginMarker || message.body_length > kMaxLoginReply)
        return -1;
    m_state = state_logged_in;
    // Needs a body of at least 164 bytes and is 0 otherwise. The value goes into m_param, which
    // queue_login sends with later login requests.
    m_param.login_session_value =
        message.body_length >= kSessionValueOffset + 4 ? get_u32(message.body + kSessionValueOffset) : 0;
    if (!m_param.remote_terminal_info.empty()) {
        // The 324-byte body starts with its own length as a u32, followed by at most 63 bytes of
        // text. The rest stays zero, so the text always ends with a zero byte.
        uint8_t body[kTerminalInfoLength] = {};
        put_u32(body, kTerminalInfoLength);
        const std::size_t n = m_param.remote_terminal_info.size() < kMaxTerminalInfo
                                  ? m_param.remote_terminal_info.size()
                                  : kMaxTerminalInfo;
        std::memcpy(body + 4, m_param.remote_terminal_info.data(), n);
        queue_message(kCmdPostLoginText, 0, body, sizeof(body));
    }
    if (!m_stopped)
        if (auto owner = m_owner.lock())
            owner->LoginStatusFunc(101, message.body, message.body_length, m_protection_mode);
    return 0;
}

int conn_media::on_srp_reply(const media_message& message)
{
    const MsgHeadWrap& h = message.head;
    if (h.status != 0)
        return login_refused(message, h.status);
    // The first SRP reply carries the device's challenge, and the answer goes back as the proof
    // step.
    if (h.sub_cmd == kSubSrpStart) {
        std::vector<uint8_t> body;
        if (srp_answer_challenge(m_srp, message.body, message.body_length, body) != srp_step::ok)
            return -1;
        return queue_message(kCmdSrp, kSubSrpProof, body.data(), body.size());
    }
    if (h.sub_cmd == kSubSrpProof) {
        // A mismatching proof is refused as 10002, which also switches the login mode to SRP.
        if (!srp_check_proof(m_srp, message.body, message.body_length))
            return login_refused(message, kStatusSrpFailed);
        // From here on, messages are packed in the demanded mode. The credential login follows in
        // its short form, already sealed in that mode.
        m_protection_mode = m_demanded_mode;
        m_protection_decided = true;
        m_srp.set_key_mode(static_cast<int>(m_demanded_mode));
        m_srp_done = true;
        if (auto owner = m_owner.lock())
            owner->srp_login_completed();
        return queue_login(true, false);
    }
    // Any other SRP sub command fails the connection.
    return -1;
}

int conn_media::login_refused(const media_message& message, uint16_t status)
{
    // Status 11 or 12 to the SRP-first login switches to plain mode and returns -1 with
    // m_plain_retry set, unless the session requires SRP. on_fail then reconnects instead of
    // stopping.
    if ((status == 11 || status == 12) && m_login_mode == login_srp_first) {
        bool pinned = false;
        if (auto owner = m_owner.lock())
            pinned = owner->srp_login_required();
        if (!pinned) {
            // A device without the exchange: reconnect and log in plainly.
            m_login_mode = login_plain;
            m_plain_retry = true;
            return -1;
        }
        if (net_log_switch(gEnableLoginStatus))
            net_log_write("%s refused: a device that completed an SRP login asks for a login without it\n",
                          m_param.log_prefix.c_str());
    }
    // Status 18 reaches the session as an alarm with sub command 113 instead of a status report,
    // and the connection then fails.
    if (status == 18) {
        media_message alarm = message;
        alarm.head.sub_cmd = kAlarmLoginRefused;
        if (!m_stopped)
            if (auto owner = m_owner.lock())
                owner->ProcessAlarmReport(alarm);
        return -1;
    }
    // Statuses 10001 and 10002 switch the login mode to SRP before the refusal is reported.
    if (status == 10001 || status == 10002)
        m_login_mode = login_srp;
    report(conn_media_refusal_code(status));
    return -1;
}

void conn_media::write(wj::buffer&& message, bool heartbeat)
{
    write_entry entry;
    entry.data = std::move(message);
    entry.heartbeat = heartbeat;
    m_write_queue.push_back(std::move(entry));
    // Starts writing only when no write is in flight. Otherwise the completions of on_write drain
    // the queue in order. completed = false pops nothing.
    if (!m_writing)
        on_write(error_code(), false);
}

void conn_media::on_write(const error_code& error, bool completed)
{
    m_writing = false;
    if (m_stopped)
        return;
    if (error || !socket_open())
        return on_fail(error, "on_write err");
    // A completed write pops its entry. A heartbeat counts as unanswered until the next read
    // arrives, and it also arms the watchdog's failure rule.
    if (completed && !m_write_queue.empty()) {
        if (m_write_queue.front().heartbeat) {
            ++m_unanswered;
            m_heartbeat_sent = true;
            if (net_log_switch(gEnableLoginStatus))
                net_log_write("%s send main:32(heatbeat)\n", m_param.log_prefix.c_str());
        }
        m_write_queue.pop_front();
    }
    if (m_write_queue.empty())
        return;
    // The front entry stays queued until its write completes, which keeps its buffer alive for
    // async_write.
    m_writing = true;
    wj::buffer& front = m_write_queue.front().data;
    auto self = shared_from_this();
    boost::asio::async_write(m_socket, boost::asio::buffer(front.read_ptr(), front.readable()),
                             [self](const error_code& e, std::size_t) { self->on_write(e, true); });
}

void conn_media::arm_timer()
{
    m_timer_pending = true;
    // The tick length is read again on every arming, so a change to it applies from the next tick.
    m_timer.expires_after(std::chrono::milliseconds(wj_timing().media_tick_ms.load()));
    auto self = shared_from_this();
    m_timer.async_wait([self](const error_code& e) { self->handle_timer(e); });
}

void conn_media::handle_timer(const error_code&)
{
    m_timer_pending = false;
    if (m_stopped)
        return;
    // Idle ticks are reset by every resolve, connect and read completion.
    ++m_idle_ticks;
    ++m_heartbeat_ticks;
    // Once idle beyond media_idle_ms, fails if no heartbeat was ever sent or more than 2 are
    // unanswered. Exactly 2 only logs a warning.
    if (m_idle_ticks > ticks_of(wj_timing().media_idle_ms.load())) {
        m_idle_ticks = 0;
        if (!m_heartbeat_sent || m_unanswered > 2)
            return on_fail(error_code(), "read timer time out");
        if (m_unanswered == 2 && net_log_switch(gEnableLoginStatus))
            net_log_write("%s warn:recv_timeout, count:%d\n", m_param.log_prefix.c_str(), 2);
    }
    const unsigned every = ticks_of(wj_timing().media_heartbeat_ms.load());
    // The counter was just incremented, so every = 10 sends a heartbeat when it reaches 10, which
    // is every tenth tick. An interval of 0 sends one on every tick.
    if (m_heartbeat_ticks + 1 > every) {
        m_heartbeat_ticks = 0;
        // Heartbeats go out only while logged in.
        if (m_state == state_logged_in && heartbeat() != 0)
            return on_fail(error_code(), "heat_beat timer packer error");
    }
    arm_timer();
}

int conn_media::heartbeat() { return queue_message(kCmdHeartbeat, 0, nullptr, 0, true); }

int conn_media::queue_message(uint16_t main, uint16_t sub, const uint8_t* body, std::size_t length, bool heartbeat)
{
    // The zero head leaves the counter untouched, since pack assigns the sequence.
    MsgHeadWrap head{MsgHeadWrap::zero_t{}};
    head.main_cmd = main;
    head.sub_cmd = sub;
    wj::buffer out;
    if (pack(head, nullptr, 0, body, length, out) != 0)
        return -1;
    write(std::move(out), heartbeat);
    return 0;
}

void conn_media::on_fail(const error_code& error, const std::string& message)
{
    if (m_stopped)
        return;
    // For the plain retry, the socket is closed. An outstanding read or write then completes with
    // an error and calls on_fail again, and only the last one resets and posts the reconnect.
    if (m_plain_retry) {
        close_socket();
        if (m_reading || m_writing)
            return;  // their completion fails and comes back here
        reset();
        auto self = shared_from_this();
        // Posted so that the reconnect runs after the current handler returns. connect reuses the
        // stored endpoints.
        m_io.post([self] { self->connect(); });
        return;
    }
    // Any other failure is final: the state becomes failed, pending tasks are cancelled, 3 is
    // reported and the connection stops.
    m_state = state_failed;
    cancel_tasks();
    report(3, error, message);
    stop();
}

void conn_media::reset()
{
    m_plain_retry = false;
    m_heartbeat_sent = false;
    m_unanswered = 0;
    m_idle_ticks = 0;
    m_heartbeat_ticks = 0;
    // A fresh receive buffer drops unread bytes from the old socket. Clearing the write queue
    // keeps anything packed for it from being sent.
    m_recv = wj::buffer();
    m_recv.reserve(kReadGrowth);
    m_write_queue.clear();
}

void conn_media::close_socket()
{
    error_code ignored;
    if (m_socket.is_open()) {
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
}

void conn_media::stop()
{
    // Set first so that the completions of the cancelled resolve, socket and timer operations
    // return at once and no report goes out.
    m_stopped = true;
    m_owner.reset();
    m_resolver.cancel();
    close_socket();
    if (m_timer_pending) {
        m_timer.cancel();
        m_timer_pending = false;
    }
    cancel_tasks();
}

}  // namespace WJNetNS
