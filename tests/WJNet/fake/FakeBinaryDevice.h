#pragma once
// A fake device of the private binary protocol (blocking form): one TCP
// listener on loopback, one connection served at a time on a thread of its
// own. It reads messages in every protection mode (plain, scrambled, both
// envelopes), runs the server side of the SRP-6a login exchange (checks
// the client's proof, answers its own), answers requests by echoing them,
// and takes media frames in packets or envelopes. Strict about what it
// receives: a message that breaks the format ends the connection and is
// counted as an error.
//
// Written from the protocol's byte tables and RFC 5054 with OpenSSL
// primitives; it shares no code with the network library.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "FakeLoopback.h"
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjfake {

// The private protocol's scrambler, written as a table of where each bit
// of a group goes.
void fake_scramble(uint8_t* data, std::size_t length);
void fake_unscramble(uint8_t* data, std::size_t length);

// Digests and the mode-2 cipher as the fake computes them, for tests that
// build expected bytes without the library.
std::vector<uint8_t> fake_digest(const EVP_MD* md, std::initializer_list<std::pair<const void*, std::size_t>> parts);
std::string fake_upper_hex(const uint8_t* p, std::size_t n);
void fake_aes128_ofb(uint8_t* p, std::size_t n, const uint8_t* key, const uint8_t* iv);

struct BinaryMessage {
    uint8_t flags = 0;
    uint8_t second = 0;
    uint16_t status = 0;
    uint16_t main = 0;
    uint16_t sub = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> ext;
    std::vector<uint8_t> body;
    int wire_mode = 0;  // how it arrived: 0 plain, 1 scrambled, 2 or 4 enveloped
    uint32_t envelope_seq = 0;
    std::chrono::steady_clock::time_point received{};  // when it was read whole
};

struct BinaryFrame {
    std::vector<uint8_t> frame;  // 40-byte head and payload
    bool enveloped = false;
    bool encrypted = false;
    uint32_t mode_word = 0;      // block word 24 of an envelope
};

// A scripted answer to one request: main and sub command -1 take the
// request's; the sequence number is always the request's.
struct ScriptedReply {
    int main = -1;
    int sub = -1;
    uint16_t status = 0;
    std::vector<uint8_t> body;
};
// Called for every request that is not part of a login; true: the request
// is answered with the replies (none: silence), false: the default answer.
using BinaryResponder = std::function<bool(const BinaryMessage& request, std::vector<ScriptedReply>& replies)>;

// The body of an accepted login reply: 1232 bytes, the marker 0x574A at
// byte 6, session_value at byte 160.
std::vector<uint8_t> fake_login_body(uint32_t session_value = 0);

class FakeBinaryDevice;

struct FakeBinaryConfig {
    std::string user = "admin";
    std::string password = "secret";
    // 0: a login is answered at once; 2 or 4: the first login of a
    // connection is answered with status 10000 demanding that mode, and
    // every SRP exchange switches the connection to it.
    uint32_t demand_mode = 0;
    uint16_t srp_start_status = 0;      // not 0: step 1 is refused with it
    std::vector<uint8_t> srp_salt;      // 16 bytes: the salt of every exchange (else drawn at random)
    uint16_t proof_refusal = 10002;     // status for a client proof that does not match
    bool tamper_m2 = false;             // the device's proof has one character changed
    uint16_t reply_status = 0;          // status of the answers to ordinary requests
    bool last_part = false;             // mode-4 answers set the last-part flag
    std::set<uint16_t> silent;          // main commands that get no answer
    bool packet_stream = false;         // the client sends media packets, not messages
    // Login scenarios of a client that logs in asynchronously:
    uint16_t login_refusal = 0;         // not 0: every login is refused with this status
    uint16_t legacy_refusal = 0;        // not 0: a login without credentials is refused with it (11, 12)
    std::vector<uint8_t> login_body;    // not empty: an accepted login is answered with this body
    // Talk: once a request of one of these main commands was answered, the
    // client sends media packets on that connection (outside mode 4, where
    // frames come in envelopes); a bare packet head of type 6 with every
    // other byte 0 is a heartbeat.
    std::set<uint16_t> packets_after;
    // Called on the serving thread right after a request (not part of a
    // login) was answered: a download or thumbnail device streams its
    // packets from here, in order after the reply.
    std::function<void(const BinaryMessage& request, FakeBinaryDevice& device)> after_reply;
};

class FakeBinaryDevice {
public:
    explicit FakeBinaryDevice(FakeBinaryConfig config = {});
    ~FakeBinaryDevice();
    FakeBinaryDevice(const FakeBinaryDevice&) = delete;
    FakeBinaryDevice& operator=(const FakeBinaryDevice&) = delete;

    uint16_t port() const { return m_listener.port(); }

    // Waits (at most timeout_ms) until n messages or frames were taken.
    bool wait_messages(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    bool wait_frames(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    std::vector<BinaryMessage> messages() const;
    std::vector<BinaryFrame> frames() const;
    // Raw bytes of the first message of each connection, the debug
    // preamble included.
    std::vector<uint8_t> first_bytes() const;
    int errors() const { return m_errors.load(); }
    int srp_exchanges() const { return m_srp_done.load(); }
    int connections() const { return m_connections.load(); }

    // Pushes to the client on the current connection (false without one).
    bool send_message(uint16_t main, uint16_t sub, uint16_t status, const std::vector<uint8_t>& body, uint32_t seq);
    // With max_packets, only the frame's first packets (a frame cut short).
    bool send_packets(const std::vector<uint8_t>& frame, uint32_t frame_no, std::size_t max_packets = SIZE_MAX);
    // A bare packet head of a control type (3: the end of a file or answer).
    bool send_control_packet(uint8_t type);
    // One packet of a type with a payload (count 1, index 0): a thumbnail
    // answer's response head is type 5.
    bool send_typed_packet(uint8_t type, const std::vector<uint8_t>& payload);
    bool send_frame_envelope(const std::vector<uint8_t>& frame, bool encrypt, uint32_t mode_word);
    bool send_raw(const std::vector<uint8_t>& bytes);
    bool wait_connected(int timeout_ms = wjkit::kEventLimitMs);
    // Waits until n connections have ended because the client closed or
    // shut them down (not by the fake's own read limit or an error).
    bool wait_client_closes(int n, int timeout_ms = wjkit::kEventLimitMs);
    // Talk heartbeats taken in packet form, with the time each arrived.
    std::vector<std::chrono::steady_clock::time_point> heartbeats() const;
    bool wait_heartbeats(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    // Ends the current connection.
    void close_connection();
    // Scripted replies per request (any thread; replaces the previous one).
    void set_responder(BinaryResponder responder);

    // A stream of plain bytes without heads follows the message being
    // handled (a responder calls this before its replies): the next n bytes
    // are taken as they come, then messages again.
    void expect_raw(std::size_t n) { m_raw_expected = n; }
    bool wait_raw(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    std::vector<uint8_t> raw_bytes() const;

private:
    struct Srp;
    void run();
    void serve(int fd);
    bool read_message(int fd, BinaryMessage& out, std::vector<uint8_t>& raw_first, bool& is_frame, BinaryFrame& frame);
    bool read_packet_frame(int fd);
    void handle(const BinaryMessage& m);
    bool reply(const BinaryMessage& request, uint16_t status, const std::vector<uint8_t>& ext,
               const std::vector<uint8_t>& body);
    std::vector<uint8_t> wrap(std::vector<uint8_t> message);
    bool write(const std::vector<uint8_t>& bytes);

    FakeBinaryConfig m_cfg;
    LoopbackListener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_errors{0};
    std::atomic<int> m_srp_done{0};
    std::atomic<int> m_connections{0};
    int m_client_closes = 0;  // under m_mutex
    std::atomic<std::size_t> m_raw_expected{0};
    std::vector<uint8_t> m_raw;  // under m_mutex
    // What came, in order (each in a recorder of its own).
    wjkit::Recorder<BinaryMessage> m_messages;
    wjkit::Recorder<BinaryFrame> m_frames;
    wjkit::Recorder<std::chrono::steady_clock::time_point> m_heartbeats;

    // Guards everything below; the serving thread and the test share it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    std::vector<uint8_t> m_first_bytes;
    bool m_packet_mode = false;  // the serving thread's: packets_after reached

    // Connection state, touched by the serving thread (and by pushes,
    // under m_mutex).
    int m_mode = 0;               // 0 plain, 1 scrambled, 2 or 4
    bool m_demanded = false;      // status 10000 already sent on this connection
    uint32_t m_envelope_counter = 0;
    std::vector<uint8_t> m_key;   // key material (S's bytes)
    std::vector<uint8_t> m_iv;    // IV material
    Srp* m_srp = nullptr;
    BinaryResponder m_responder;  // under m_mutex
};

// The firmware upgrade's check value as a device computes it: CRC-32 of
// the reflected polynomial 0xEDB88320 bit by bit, starting from crc (0),
// without the final inversion.
uint32_t fake_upgrade_crc(uint32_t crc, const uint8_t* data, std::size_t n);

// A UDP fake: answers every datagram message by echoing it to its sender
// (scrambled when it came scrambled), and can send datagrams to the last
// sender.
class FakeUdpDevice {
public:
    FakeUdpDevice();
    ~FakeUdpDevice();
    FakeUdpDevice(const FakeUdpDevice&) = delete;
    FakeUdpDevice& operator=(const FakeUdpDevice&) = delete;
    uint16_t port() const { return m_port; }
    bool wait_messages(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    std::vector<BinaryMessage> messages() const;
    bool send_to_last(const std::vector<uint8_t>& bytes);

private:
    void run();
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    wjkit::Recorder<BinaryMessage> m_messages;
    mutable std::mutex m_mutex;  // guards m_last_peer
    std::vector<uint8_t> m_last_peer;
};

}  // namespace wjfake
