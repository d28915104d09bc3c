#pragma once
// A media session of the JSON-headed stream protocol on top of the
// transport: the handshake with the stream key id, the open request of the
// kind, status texts for the owner, media frames to the owner's data
// callback, requests for more frames, heartbeats and talk audio.
//
// Threads: everything here runs on the client's io thread, except
// start_outside and start_reset (the owner's thread, before the client runs)
// and request_more (any thread: it hands the work to the io thread). The
// wrapper's fields are read and written by the running client only; the
// owner touches them while no client runs (it stops the client with
// stop_sync first). m_wrapper is atomic: the owner clears it when it lets the
// client go, and every handler that comes later finds no owner.
#include <atomic>
#include <cstdint>
#include <string>

#include "WJFrame.h"
#include "HttpAPI/Net/src/stream/message_codec.h"
#include "HttpAPI/Net/src/stream/tcp_client.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

namespace Json {
class Value;
}

namespace wj {

class base_client_wrapper;

// Status kinds of a session beyond those of the transport.
enum stream_status : int {
    stream_open_success = 6,
    stream_open_failed = 7,
    stream_first_frame = 8,
    stream_file_end = 9,
    stream_no_data = 10,
};

// The status text of a kind (results 400..414 map to kinds 11..25), or null.
const char* stream_status_text(int kind);
// The kind that reports a refused open result, or 0 (407, outside 400..414).
int stream_refusal_kind(int result);
// {"status":"text"} or {"status":"text","session_index":N} when N is not 0.
std::string stream_status_json(const char* text, std::uint32_t session_index);

class stream_client : public tcp_client {
public:
    stream_client(int kind, base_client_wrapper* wrapper);
    ~stream_client() override;

    int packer(buffer& out) override;
    int unpacker(buffer& in) override;
    int packer_heat_beat(buffer& out) override;
    int handle_connect_status(int kind) override;
    int reset_stream_flags() override;
    int send_media_data(buffer&& frame) override;

    // Restarts with the wrapper's session after an update, without
    // reconnecting by itself; 0.
    int start_reset();

    // Flow control on the io thread: asks for the next batch when the
    // device allows it and the consumer did not refuse (or force is set).
    void handle_request_more(bool force);
    // Hands handle_request_more(true) to the io thread.
    void request_more();
    // The owner lets the client go: later handlers find no wrapper.
    void detach_wrapper() { m_wrapper.store(nullptr); }

    // Packs a request for more (5), a heartbeat (9) or a media frame (8).
    // Packs nothing (0) until the open request was answered.
    int send_small_msg(buffer& out, int msg_type, const char* payload, int length);
    // One received message (called by unpacker).
    int dispatch_msg(received_message& msg);

protected:
    // Adds "msg_type" to the open request's head.
    virtual int packer_json_head(Json::Value& head) = 0;
    // Adds the kind's members to the open request's body.
    virtual int packer_json_body(Json::Value& body) = 0;
    // At the first packing of a connection: whether frames are checked
    // against the last delivered one.
    virtual void prepare_resume();
    // While the check runs: whether this frame continues the stream
    // (which ends the check).
    virtual bool resume_accepts(const __WJ_FRAME_S__& frame);
    // Whether a received frame (head, and the whole frame of length bytes)
    // goes to the owner: while the check runs, the first one resume_accepts
    // takes, which ends the check; afterwards every one.
    virtual bool admits(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length);
    // The log line of the frame that ended the check.
    void log_accepted(const __WJ_FRAME_S__& head) const;
    // After "network frame arrieved" on the first frame of a connection.
    virtual void on_first_frame(const __WJ_FRAME_S__& frame);

    base_client_wrapper* wrapper() const { return m_wrapper.load(); }
    // Hands data to the wrapper's data callback; false from it marks the
    // consumer as refusing.
    void deliver(const char* data, int length);
    // Remembers an admitted frame (head, and the whole frame of length
    // bytes) as the resume point, before it is delivered.
    virtual void remember_frame(const __WJ_FRAME_S__& head, const std::uint8_t* frame, std::uint32_t length);
    // The body's ids and the first open result of the connection.
    void report_result(const parsed_json& parsed);
    // The common first steps of a start: -1 without a wrapper or without
    // what the kind needs (ready false), parse json into root (-3 when it
    // is not a JSON object), take its session keys, and forget the session
    // id and check id unless resuming.
    int begin_start(const char* json, bool ready, bool resume, Json::Value& root);
    // "stream type" mapped to the stream mode ("Mainstream" when unknown).
    static std::string stream_mode_of(const Json::Value& root);
    // Points the transport at the wrapper's session, logs the start (op
    // names it) and starts; 0.
    int launch(bool auto_reconnect, const char* op);
    // The kind's log line of a start.
    virtual void log_start(const char* op) const = 0;
    // A start request's callbacks into the wrapper; the resume point is
    // forgotten.
    void take_request(wj_net_status_callback status, wj_net_data_callback data, void* user);
    // Recorded media: "begin time" and "end time" into the wrapper's range
    // (-14 when either is missing or malformed), "record type" and
    // "request frame count".
    int read_record_range(const Json::Value& root);
    // Recorded media: frames are checked against the last delivered one
    // when the stream continues an earlier connection.
    void prepare_record_resume();

    std::atomic<base_client_wrapper*> m_wrapper;
    std::uint32_t m_seq;
    bool m_first_packed = false;
    bool m_open_reported = false;
    bool m_first_frame = false;
    bool m_encrypt_logged = false;
    bool m_more_allowed = false;
    bool m_more_forced = false;
    bool m_consumer_refused = false;
    std::uint32_t m_dropped = 0;
    std::uint32_t m_out_encrypt = 0;

private:
    int pack_open_request(buffer& out);
};

}  // namespace wj
