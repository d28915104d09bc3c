/*
 * Runs one media session over the transport in two packed steps. The first packer call sends a
 * handshake (msg_type 10) carrying the session id or key id. The device answers with type 10, and
 * dispatch_msg then packs the kind's open request using the check id that report_result stored.
 * After that, dispatch_msg routes each decoded message: results other than 200 become refusal
 * statuses, frames pass admits and remember_frame before deliver, and types 4 and 9 let
 * handle_request_more ask for the next batch. Per-connection flags live in the client; callbacks
 * and the resume point live in the shared wrapper.
 */
#include "HttpAPI/Net/src/stream/stream_client.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <boost/asio/dispatch.hpp>
#include <json/json.h>

#include "HttpAPI/Net/src/stream/base_client_wrapper.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/stream/record_time.h"

namespace wj {

namespace {

// Every client takes the next value as the base of its "seq".
std::atomic<std::uint32_t> g_client_counter{0};

// Indexed by kind minus 11, where kind is result minus 400 plus 11. For example, result 409 is
// kind 20, "no resource"; the null entry makes 407 report nothing.
const char* const kRefusalTexts[] = {
    "id not found",         // 400
    "id not found",         // 401
    "id not found",         // 402
    "json format invalid",  // 403
    "get frame error",      // 404
    "decrypt faild",        // 405
    "msg type error",       // 406
    nullptr,                // 407
    "no authority",         // 408
    "no resource",          // 409
    "close direct",         // 410
    "talk busy",            // 411
    "talk fail",            // 412
    "not enough bandwidth", // 413
    "device playback",      // 414
};

// Every caller treats an empty result as a failure.
std::string write_json(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

}  // namespace

const char* stream_status_text(int kind)
{
    switch (kind) {
    case tcp_client::status_connecting:
        return "start open stream";
    case tcp_client::status_closed:
        return "network closed";
    case stream_open_success:
        return "open stream success";
    case stream_open_failed:
        return "open stream failed";
    case stream_first_frame:
        return "network frame arrieved";
    case stream_file_end:
        return "file net end";
    case stream_no_data:
        return "record no data";
    default:
        break;
    }
    // Kinds 11..25 are refusals; kind 18 (result 407) hits the null entry and returns null.
    if (kind >= 11 && kind <= 25)
        return kRefusalTexts[kind - 11];
    return nullptr;
}

int stream_refusal_kind(int result)
{
    // For example, 413 gives 413 - 400 + 11 = 24, "not enough bandwidth". A result of 200 or 407
    // gives 0, and the caller then reports no status.
    if (result < 400 || result > 414 || result == 407)
        return 0;
    return result - 400 + 11;
}

std::string stream_status_json(const char* text, std::uint32_t session_index)
{
    // snprintf cuts longer output to 127 characters, and session_index 0 leaves the member out.
    char json[128];
    if (session_index != 0)
        std::snprintf(json, sizeof(json), "{\"status\":\"%s\",\"session_index\":%d}", text,
                      static_cast<int>(session_index));
    else
        std::snprintf(json, sizeof(json), "{\"status\":\"%s\"}", text);
    return json;
}

stream_client::stream_client(int kind, base_client_wrapper* wrapper)
    : tcp_client(kind), m_wrapper(wrapper), m_seq(g_client_counter.fetch_add(1))
{
}

stream_client::~stream_client() = default;

int stream_client::handle_connect_status(int kind)
{
    base_client_wrapper* w = wrapper();
    // Always returns 0. Kinds without text (unknown kinds, 407) and clients without an owner or
    // status callback report nothing.
    if (!w || !w->status_callback)
        return 0;
    const char* text = stream_status_text(kind);
    if (!text)
        return 0;
    const std::string json = stream_status_json(text, w->session.session_index);
    w->status_callback(json.c_str(), w->user);
    log(net_log_info, "<handle_connect_status>, %s", json.c_str());
    return 0;
}

int stream_client::reset_stream_flags()
{
    // Runs once per connection. Clearing m_first_packed makes the next packer call send the
    // handshake again; m_dropped is reset in packer instead.
    m_first_packed = false;
    m_open_reported = false;
    m_first_frame = false;
    m_encrypt_logged = false;
    m_more_allowed = false;
    m_more_forced = false;
    m_consumer_refused = false;
    m_out_encrypt = 0;
    return 0;
}

void stream_client::prepare_resume()
{
    // Kinds that keep this default never check frames: check_done 1 lets admits pass every frame.
    base_client_wrapper* w = wrapper();
    if (!w)
        return;
    w->check_done = 1;
    w->last_frame_type = '0';
    w->last_frame_time = 0;
    w->last_frame_no = 0;
}

bool stream_client::resume_accepts(const __WJ_FRAME_S__&) { return true; }

bool stream_client::admits(const __WJ_FRAME_S__& head, const std::uint8_t*, std::uint32_t)
{
    base_client_wrapper* w = wrapper();
    // Until the check ends, dispatch_msg counts each refused frame in m_dropped. The first
    // accepted frame ends the check, and every later frame passes.
    if (w->check_done)
        return true;
    if (!resume_accepts(head))
        return false;
    w->check_done = 1;
    log_accepted(head);
    return true;
}

void stream_client::log_accepted(const __WJ_FRAME_S__& head) const
{
    const base_client_wrapper* w = wrapper();
    log(net_log_info,
        "<dispatch_msg>, receive right cur_type:%c, cur_time:%s, cur_no:%d, last_type:%c, last_time:%s, "
        "last_no:%d, drop:%d",
        head.FrameType, utc_date_text(head.Time, whole_second::nearest).c_str(), static_cast<int>(head.FrameNo),
        w->last_frame_type, utc_date_text(w->last_frame_time, whole_second::nearest).c_str(),
        static_cast<int>(w->last_frame_no), static_cast<int>(m_dropped));
}

void stream_client::on_first_frame(const __WJ_FRAME_S__&) {}

int stream_client::packer(buffer& out)
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return net_fail;
    // packer runs twice per connection. This second call comes from dispatch_msg case 10 after the
    // handshake reply and builds the open request.
    if (m_first_packed)
        return pack_open_request(out);
    m_first_packed = true;
    m_dropped = 0;
    // Runs before the open request is packed, because packer_json_body may consume the wrapper's
    // resume time.
    prepare_resume();
    const bool use_session_id = !w->session_id.empty();
    const int v1 = w->session.version_v1 ? 1 : 0;
    // A resumed start keeps session_id from the earlier session and sends it instead of key_id.
    if (!use_session_id && w->session.key_id.empty()) {
        log(net_log_err, "<packer> first err, id or session_id is empty");
        return net_fail;
    }
    Json::Value head(Json::objectValue);
    if (use_session_id)
        head["session_id"] = w->session_id;
    else
        head["key_id"] = w->session.key_id;
    head["msg_type"] = 10;
    Json::Value body(Json::objectValue);
    body["seq"] = Json::UInt(++m_seq);
    const std::string head_text = write_json(head);
    const std::string body_text = write_json(body);
    if (head_text.empty() || body_text.empty()) {
        log(net_log_err, "<packer> first err, json_head or json_body is empty");
        return net_fail;
    }
    std::string tag;
    // Only P2P logins prefix the handshake with a tag built from the kind and the channel.
    if (w->session.p2p_login)
        tag = preamble_tag(kind(), w->session.channel);
    const int result = pack_message(out, w->session, w->session.p2p_login ? &tag : nullptr, head_text, body_text);
    if (result != 0) {
        log(net_log_err, "<packer> first err, %s, use_session_id:%d, version:%d", net_error_name(result),
            use_session_id ? 1 : 0, v1);
        return result;
    }
    log(net_log_info, "<packer> first success, use_session_id:%d, version:%d", use_session_id ? 1 : 0, v1);
    return net_success;
}

int stream_client::pack_open_request(buffer& out)
{
    base_client_wrapper* w = wrapper();
    // Both ids come from the handshake reply through report_result.
    if (w->session_id.empty() || w->check_id.empty()) {
        log(net_log_err, "<packer> second err, session_id or check_id is empty");
        return net_fail;
    }
    Json::Value head(Json::objectValue);
    head["session_id"] = w->session_id;
    // The kind's hooks run after the common members are set.
    packer_json_head(head);
    Json::Value body(Json::objectValue);
    body["check_id"] = w->check_id;
    body["seq"] = Json::UInt(++m_seq);
    packer_json_body(body);
    const std::string head_text = write_json(head);
    const std::string body_text = write_json(body);
    if (head_text.empty() || body_text.empty()) {
        log(net_log_err, "<packer> second err, json_head or json_body is empty");
        return net_fail;
    }
    const int result = pack_message(out, w->session, nullptr, head_text, body_text);
    if (result != 0) {
        log(net_log_err, "<packer> second err, %s", net_error_name(result));
        return result;
    }
    log(net_log_info, "<packer> second success");
    return net_success;
}

int stream_client::send_small_msg(buffer& out, int msg_type, const char* payload, int length)
{
    base_client_wrapper* w = wrapper();
    // Until the open result is reported, this returns success and leaves out empty, so callers
    // check readable() before sending.
    if (!w || !m_open_reported)
        return net_success;
    if (w->session_id.empty() || w->check_id.empty()) {
        log(net_log_err, "<send_small_msg> err, session_id or check_id is empty");
        return net_fail;
    }
    Json::Value head(Json::objectValue);
    head["session_id"] = w->session_id;
    head["msg_type"] = msg_type;
    Json::Value body(Json::objectValue);
    body["check_id"] = w->check_id;
    body["seq"] = Json::UInt(++m_seq);
    std::uint32_t frame_length = 0;
    std::uint32_t h = 0;
    // m_out_encrypt is 0 or 0x7FFFFFFF (set by message 11), so h is 0 or the whole frame. For
    // example, a 1000-byte frame with encryption on gives h 1000 and encrypt_length 1028.
    if (msg_type == 8) {
        if (!payload || length <= 0)
            return net_fail;
        frame_length = static_cast<std::uint32_t>(length);
        h = m_out_encrypt < frame_length ? m_out_encrypt : frame_length;
        body["encrypt_length"] = Json::UInt(h ? h + 28 : 0);
    }
    const std::string head_text = write_json(head);
    const std::string body_text = write_json(body);
    if (head_text.empty() || body_text.empty()) {
        log(net_log_err, "<send_small_msg> err, json_head or json_body is empty");
        return net_fail;
    }
    const int result = pack_message(out, w->session, nullptr, head_text, body_text,
                                    reinterpret_cast<const std::uint8_t*>(payload), frame_length, h);
    if (result != 0)
        log(net_log_err, "<send_small_msg> err, %s", net_error_name(result));
    return result;
}

int stream_client::packer_heat_beat(buffer& out) { return send_small_msg(out, 9, nullptr, 0); }

int stream_client::send_media_data(buffer&& frame)
{
    buffer out;
    const int result = send_small_msg(out, 8, reinterpret_cast<const char*>(frame.read_ptr()),
                                      static_cast<int>(frame.readable()));
    // Before the session opens, the frame is dropped and success is returned.
    if (result != 0 || !out.readable())
        return result;
    // Logged once per connection, since reset_stream_flags clears m_encrypt_logged.
    if (!m_encrypt_logged) {
        m_encrypt_logged = true;
        log(net_log_info, "<send_from_out>, send A01 encrypt_frame:%d", m_out_encrypt ? 1 : 0);
        std::printf("<send_from_out>, send A01 encrypt_frame:%d\n", m_out_encrypt ? 1 : 0);
    }
    push_send(std::move(out));
    return net_success;
}

int stream_client::unpacker(buffer& in)
{
    // Each framed message in the buffer goes to dispatch_msg; a non-zero result is logged and
    // returned to the transport.
    const int result = unpack_messages(in, [this](received_message& msg) { return dispatch_msg(msg); });
    if (result != 0)
        log(net_log_err, "<unpacker> err, %s", net_error_name(result));
    return result;
}

void stream_client::report_result(const parsed_json& parsed)
{
    base_client_wrapper* w = wrapper();
    // session_id is taken only together with a check_id, so a reply without a check_id leaves both
    // ids unchanged.
    if (parsed.has_check_id) {
        w->check_id = parsed.check_id;
        if (parsed.has_session_id)
            w->session_id = parsed.session_id;
    }
    // Only the first open result of a connection becomes a status: 200 means success, and anything
    // else means failed.
    if (parsed.open_result && !m_open_reported) {
        m_open_reported = true;
        handle_connect_status(parsed.result == 200 ? stream_open_success : stream_open_failed);
    }
}

int stream_client::dispatch_msg(received_message& msg)
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return net_fail;
    parsed_json parsed;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    int result = decode_message(msg, w->session, parsed, offset, length);
    if (result != 0)
        return result;
    // This runs before the result check below, so a refused open reports "open stream failed"
    // before its refusal text.
    report_result(parsed);
    // Frames (8) are never logged per message, and heartbeats (9) only when the heartbeat log
    // switch is on.
    if (parsed.msg_type != 8 && parsed.msg_type != 9)
        log(net_log_info, "<dispatch_msg>, type:%d, head size:%d, body size:%d, result:%d", parsed.msg_type,
            static_cast<int>(msg.head_length), static_cast<int>(msg.body_length), parsed.result);
    else if (parsed.msg_type == 9 && net_log_switch(gEnableHttpStreamHeartBeatStatus))
        log(net_log_info, "<recv_heat_beat>, type:%d, head size:%d, body size:%d, result:%d", parsed.msg_type,
            static_cast<int>(msg.head_length), static_cast<int>(msg.body_length), parsed.result);
    // Every non-200 result fails the message, after the refusal status for results 400..414 other
    // than 407.
    if (parsed.result != 200) {
        const int refusal = stream_refusal_kind(parsed.result);
        if (refusal)
            handle_connect_status(refusal);
        log(net_log_err, "<parse_json> err, result(%d) is not equal to 200", parsed.result);
        return net_fail;
    }
    switch (parsed.msg_type) {
    // Type 4 is the device's permission for the next batch. Type 9 only retries under the same
    // conditions and grants nothing new.
    case 4:
        m_more_allowed = true;
        handle_request_more(false);
        break;
    case 9:
        handle_request_more(false);
        break;
    // This is the handshake reply. m_first_packed is now true, so packer builds the open request.
    case 10: {
        buffer open;
        result = packer(open);
        if (result != 0)
            return result;
        if (open.readable())
            push_send(std::move(open));
        break;
    }
    case 11:
        // Turns whole-frame encryption of outgoing media on or off.
        m_out_encrypt = parsed.encrypt_length != 0 ? 0x7FFFFFFF : 0;
        break;
    case 6:
    case 7:
        handle_connect_status(parsed.msg_type == 6 ? stream_no_data : stream_file_end);
        // At the end of the record the resume point is forgotten, so a later connection does not
        // try to continue.
        w->last_frame_time = 0;
        w->last_frame_no = 0;
        // The owner's end of the data sees what was delivered (whether a
        // resend missed frames) before it is forgotten.
        deliver(nullptr, 0);
        w->delivered.clear();
        break;
    case 8: {
        const std::uint8_t* frame = msg.start + offset;
        // A frame means the batch is under way, so the next request waits for a new type 4.
        m_more_allowed = false;
        __WJ_FRAME_S__ head;
        // Copying the head avoids reading the struct at an unaligned offset inside the message.
        std::memcpy(&head, frame, sizeof(head));
        // The first-frame status and on_first_frame fire even if admits then drops this frame.
        if (!m_first_frame) {
            m_first_frame = true;
            handle_connect_status(stream_first_frame);
            char line[256];
            std::snprintf(line, sizeof(line),
                          "<dispatch_msg>, receive first cur_type:%c, cur_time:%s, cur_no:%d, recv A01 "
                          "encrypt_frame:%d",
                          head.FrameType, utc_date_text(head.Time, whole_second::nearest).c_str(),
                          static_cast<int>(head.FrameNo), parsed.encrypt_length ? 1 : 0);
            log(net_log_info, "%s", line);
            std::printf("%s\n", line);
            on_first_frame(head);
        }
        // A refused frame neither moves the resume point nor reaches the consumer.
        if (!admits(head, frame, length)) {
            ++m_dropped;
            break;
        }
        remember_frame(head, frame, length);
        deliver(reinterpret_cast<const char*>(frame), static_cast<int>(length));
        break;
    }
    default:
        break;
    }
    return net_success;
}

int stream_client::begin_start(const char* json, bool ready, bool resume, Json::Value& root)
{
    base_client_wrapper* w = wrapper();
    // ready is false when the kind's required callback is missing.
    if (!w || !ready)
        return -1;
    if (!parse_json_object(json, root))
        return -3;
    w->session.update_from(root);
    // Resuming keeps both ids, so the handshake presents the earlier session_id.
    if (!resume) {
        w->session_id.clear();
        w->check_id.clear();
    }
    return 0;
}

std::string stream_client::stream_mode_of(const Json::Value& root)
{
    static const char* const kModes[][2] = {
        {"main stream", "Mainstream"},     {"sub stream", "Substream"},   {"mobile stream", "Mobilestream"},
        {"fourth stream", "Fourthstream"}, {"zero stream", "Zerostream"},
    };
    // Matching is exact and case-sensitive; a non-string or unknown value gives "Mainstream".
    const Json::Value* type = json_find(root, "stream type");
    if (type && type->isString()) {
        const std::string text = type->asString();
        for (const auto& mode : kModes)
            if (text == mode[0])
                return mode[1];
    }
    return "Mainstream";
}

int stream_client::launch(bool auto_reconnect, const char* op)
{
    const base_client_wrapper* w = wrapper();
    set_server(w->session.host, w->session.log_prefix, w->session.media_port, w->session.channel, auto_reconnect);
    // Logged before the start: afterwards the io thread owns the wrapper.
    log_start(op);
    start();
    return 0;
}

int stream_client::start_reset()
{
    if (!wrapper())
        return -1;
    // Returns -1 without a wrapper, otherwise the 0 of launch.
    return launch(false, "<start_reset>");
}

void stream_client::take_request(wj_net_status_callback status, wj_net_data_callback data, void* user)
{
    base_client_wrapper* w = wrapper();
    // The resume point is reset before the new callbacks are stored.
    w->reset_resume_state();
    w->status_callback = status;
    w->data_callback = data;
    w->user = user;
}

int stream_client::read_record_range(const Json::Value& root)
{
    base_client_wrapper* w = wrapper();
    const Json::Value* begin = json_find(root, "begin time");
    const Json::Value* end = json_find(root, "end time");
    record_date_time from;
    record_date_time to;
    // Both members must be strings that parse. The optional members below keep their earlier
    // values when absent.
    if (!begin || !end || !begin->isString() || !end->isString() || !parse_record_time(begin->asString(), from) ||
        !parse_record_time(end->asString(), to))
        return net_frame_head_size_incorrect;
    w->start_date = from.date;
    w->start_time = from.time;
    w->end_date = to.date;
    w->end_time = to.time;
    long long n = 0;
    if (json_get_int(root, "record type", n))
        w->record_type = static_cast<std::uint32_t>(n);
    if (json_get_int(root, "request frame count", n))
        w->request_frame_count = static_cast<int>(n);
    return 0;
}

void stream_client::prepare_record_resume()
{
    base_client_wrapper* w = wrapper();
    if (!w)
        return;
    // A connection continues only when the earlier one delivered a frame and recorded a key frame
    // time. check_done 0 makes admits consult resume_accepts.
    if (w->last_frame_no != 0 && w->last_key_frame_time != 0) {
        w->check_done = 0;
        return;
    }
    w->check_done = 1;
    w->last_frame_type = '0';
    w->last_frame_time = 0;
    w->last_frame_no = 0;
}

void stream_client::remember_frame(const __WJ_FRAME_S__& frame, const std::uint8_t*, std::uint32_t)
{
    base_client_wrapper* w = wrapper();
    // Audio frames never move the resume point.
    if (frame.FrameType == WJ_FRAME_A)
        return;
    w->last_frame_type = static_cast<char>(frame.FrameType);
    w->last_frame_time = frame.Time;
    w->last_frame_no = frame.FrameNo;
    // Any frame type other than A and P counts as a key frame time.
    if (frame.FrameType != WJ_FRAME_P)
        w->last_key_frame_time = frame.Time;
}

void stream_client::deliver(const char* data, int length)
{
    base_client_wrapper* w = wrapper();
    if (!w || !w->data_callback)
        return;
    // The refusal latch stays set until handle_request_more actually sends a request.
    if (!w->data_callback(data, length, w->user))
        m_consumer_refused = true;
}

void stream_client::handle_request_more(bool force)
{
    if (!wrapper())
        return;
    // The force latches until a request goes out. A forced request made before the device allows
    // one is therefore sent when the next 4 or 9 arrives.
    if (force)
        m_more_forced = true;
    if (!m_more_allowed || (!m_more_forced && m_consumer_refused))
        return;
    buffer out;
    const int result = send_small_msg(out, 5, nullptr, 0);
    log(net_log_info, "<handle_request_more>, result:%s", net_error_name(result));
    if (result == 0 && out.readable())
        push_send(std::move(out));
    // All three flags are cleared even when nothing was packed, for example before the open
    // result.
    m_more_allowed = false;
    m_more_forced = false;
    m_consumer_refused = false;
}

void stream_client::request_more()
{
    // The shared_ptr keeps the client alive until the lambda runs. dispatch may run the lambda
    // inline on the io thread, and the lambda does nothing once a stop was requested.
    std::shared_ptr<tcp_client> self = shared_from_this();
    boost::asio::dispatch(io().get_io_context(), [self] {
        if (!self->stop_requested())
            static_cast<stream_client*>(self.get())->handle_request_more(true);
    });
}

}  // namespace wj
