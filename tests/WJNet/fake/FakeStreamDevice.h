#pragma once
// The stream side of a fake device of the private protocol: the stream
// emitter (frames, cut into stream packets with drops, reordering, large
// units, extensions and control packets, or sent as media frame envelopes,
// encrypted or plain) and a device that serves several stream sockets at
// once.
//
// FakeStreamDevice listens on one loopback port; every connection it
// accepts is relayed byte for byte to a FakeBinaryDevice of its own, which
// reads the client strictly (protection modes, the SRP exchange) and
// answers ordinary requests as that fake does. An open request (main
// command 71 or 81 by default) is answered by the connection: with the
// configured status, or by the script when one is set, which then runs on
// a thread of the connection's own. Tests push frames through the
// connection once its open was answered.
//
// Written from the protocol's byte tables; it shares no code with the
// network library.
//
// Threads: the accept thread, two relay threads and the script thread of
// each connection, the threads of each connection's FakeBinaryDevice, and
// the test's. m_mutex guards the connection list and the open records;
// each connection guards its own state.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "FakeBinaryDevice.h"
#include "FakeLoopback.h"
#include "WaitLimit.h"

namespace wjfake {

// A private frame: the 40-byte head and the payload.
struct StreamFrameSpec {
    char type = 'P';
    uint8_t codec = 2;
    uint8_t channel = 0;
    uint8_t flags = 0;
    uint32_t number = 0;
    uint64_t time_us = 0;
    uint64_t pts_us = 0;
    uint16_t width = 0;   // video: picture size (audio: sample rate low half)
    uint16_t height = 0;
    uint8_t frame_rate = 25;
    std::vector<uint8_t> payload;
};
std::vector<uint8_t> make_stream_frame(const StreamFrameSpec& spec);

// How the packets of one frame go out.
struct PacketPlan {
    bool large_units = false;        // 8192-byte units (flags bit 0), else 1400
    uint8_t extension_words = 0;     // 4-byte words of extension after each head (0-63)
    std::set<uint16_t> drop;         // packet indexes not sent
    bool reverse = false;            // the packets in reverse order
};
// The wire bytes of one frame as stream packets (frame id given).
std::vector<uint8_t> stream_packets(const std::vector<uint8_t>& frame, uint32_t frame_id, const PacketPlan& plan = {});
// A control packet: the given type, no payload.
std::vector<uint8_t> control_packet(uint8_t type, uint32_t frame_id);

class FakeStreamDevice;

// One stream socket of a FakeStreamDevice.
class StreamConnection {
public:
    StreamConnection(FakeStreamDevice& owner, int index, const FakeBinaryConfig& config);
    ~StreamConnection();
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    int index() const { return m_index; }
    // The last open request of this connection.
    BinaryMessage request() const;
    // Answers the last open request with this status and no body.
    bool answer(uint16_t status);
    // A frame as stream packets.
    bool send_frame(const std::vector<uint8_t>& frame, uint32_t frame_id, const PacketPlan& plan = {});
    // A frame in a media frame envelope (mode word 4), encrypted with the
    // connection's key material or plain.
    bool send_envelope(const std::vector<uint8_t>& frame, bool encrypt);
    bool send_raw(const std::vector<uint8_t>& bytes);
    // Ends the connection from the device's side.
    void close();
    // Whether the connection has ended (either side).
    bool closed() const;
    bool wait_closed(int timeout_ms = wjkit::kEventLimitMs);
    // A pause for a script's pacing; false (at once) once the connection
    // ended or the device stops.
    bool pause_ms(int ms);
    FakeBinaryDevice& device() { return *m_device; }

private:
    friend class FakeStreamDevice;
    bool start(int client_fd);
    void pump(int from, int to);
    void on_open(const BinaryMessage& request);
    void run_scripts();
    void stop();

    FakeStreamDevice& m_owner;
    const int m_index;
    int m_client = -1;
    int m_backend = -1;
    std::thread m_up, m_down, m_script;

    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    BinaryMessage m_request;
    std::size_t m_request_no = 0;  // its place among the device's open requests
    // Open requests waiting for the script, with their places.
    std::vector<std::pair<BinaryMessage, std::size_t>> m_pending;
    int m_pumps_ended = 0;
    bool m_ended = false;  // both ways ended and the device counted it
    bool m_stopping = false;
    // Last, so it goes first: its destructor joins the threads that call
    // on_open() and answer(), which use the members above.
    std::unique_ptr<FakeBinaryDevice> m_device;
};

using StreamScript = std::function<void(StreamConnection& connection)>;
// Answers a request that is not an open request, told the connection it came on.
using StreamResponder =
    std::function<bool(StreamConnection& connection, const BinaryMessage& request, std::vector<ScriptedReply>& replies)>;

class FakeStreamDevice {
public:
    explicit FakeStreamDevice(FakeBinaryConfig config = {}, std::set<uint16_t> open_commands = {71, 81});
    ~FakeStreamDevice();
    FakeStreamDevice(const FakeStreamDevice&) = delete;
    FakeStreamDevice& operator=(const FakeStreamDevice&) = delete;

    uint16_t port() const { return m_listener.port(); }
    // Status of the answer to an open request when no script is set.
    void set_open_status(uint16_t status);
    // Runs for each open request on the connection's script thread; it
    // must answer the request itself. Set before the client connects.
    void set_script(StreamScript script);
    // Answers the other requests of every connection (see FakeBinaryDevice).
    void set_responder(BinaryResponder responder);
    void set_responder(StreamResponder responder);

    int connections() const;
    // Connections that have not ended yet.
    int live_connections() const;
    // Every open request received, in order.
    std::vector<BinaryMessage> open_requests() const;
    // Waits until n open requests were answered with status 0.
    bool wait_streams(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    bool wait_open_requests(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    // Waits until no connection is live.
    bool wait_all_closed(int timeout_ms = wjkit::kEventLimitMs);
    // The connection of that index (in order of acceptance), or null.
    std::shared_ptr<StreamConnection> connection(int index) const;
    // The connection of the n-th stream answered with status 0, or null;
    // streams are counted in the order their open requests arrived, not in
    // the order the connections' threads recorded the answers.
    std::shared_ptr<StreamConnection> stream(std::size_t n) const;
    // Format errors seen by every connection.
    int errors() const;

private:
    friend class StreamConnection;
    void run();
    // Records an open request; returns its place among them.
    std::size_t opened(StreamConnection& c, const BinaryMessage& request);
    void answered(StreamConnection& c, std::size_t request_no, uint16_t status);
    void ended();
    bool ask_responder(StreamConnection& c, const BinaryMessage& request, std::vector<ScriptedReply>& replies);

    const FakeBinaryConfig m_config;
    const std::set<uint16_t> m_open_commands;
    LoopbackListener m_listener;
    std::thread m_thread;

    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    bool m_stopping = false;
    uint16_t m_open_status = 0;
    StreamScript m_script;
    StreamResponder m_responder;
    std::vector<std::shared_ptr<StreamConnection>> m_connections;
    std::vector<BinaryMessage> m_open_requests;
    // One per open answered with 0: the request's place and the
    // connection's index, ordered by the place.
    std::vector<std::pair<std::size_t, int>> m_streams;
    int m_live = 0;
};

}  // namespace wjfake
