#pragma once
// Fake devices of the UDP device search and network-settings change, all
// on loopback: every device has an address of its own (127.0.0.N) and all
// share one port that the system chooses. Point to point, each device's
// socket is bound to its address and that port; in broadcast form one
// socket on 0.0.0.0 and the port takes the messages sent to the loopback
// broadcast address (127.255.255.255) and every device answers from a
// socket bound to its own address.
//
// Written from the message head's byte table: a search message is answered
// with a reply body that carries the device's identity at offset 240, a
// settings message (12 or 13) with a body that begins with the identity
// the message carried. Strict: a datagram whose head does not fit its
// length, which is not plain, or whose body has the wrong size is counted
// as an error and not answered.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include "Recorder.h"
#include "WaitLimit.h"

namespace wjfake {

struct SearchDeviceConfig {
    std::string address;     // 127.0.0.N
    std::string identity;    // the device's identity text
    int copies = 1;          // answers per search message
    // Further answers per search message, each naming a device of its own
    // ("<identity>-<n>", n from 1), as a flood on the network would.
    int others = 0;
    bool stray_first = false;  // first a reply with another sequence number
    // When set, a correct reply is also sent from a socket bound to this
    // address, as from a device that was not asked.
    std::string foreign_address;
    bool answers_settings = true;
    uint16_t settings_status = 0;  // head status of the settings confirmation
};

struct SearchDatagram {
    std::string at;    // the device address that took it, or "broadcast"
    std::string from;  // the sender's address
    uint8_t flags = 0;
    uint16_t main = 0;
    uint16_t sub = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> body;
};

class FakeSearchDevices {
public:
    // Reply bodies to a search are this long (the library keeps 452 bytes).
    static constexpr std::size_t kReplyBodyLength = 500;

    // `port` 0: the system chooses one; otherwise that port (a test in a
    // network of its own takes the devices' well-known port).
    FakeSearchDevices(std::vector<SearchDeviceConfig> devices, bool broadcast, uint16_t port = 0);
    ~FakeSearchDevices();
    FakeSearchDevices(const FakeSearchDevices&) = delete;
    FakeSearchDevices& operator=(const FakeSearchDevices&) = delete;

    bool ok() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    bool wait_received(std::size_t n, int timeout_ms = wjkit::kEventLimitMs);
    std::vector<SearchDatagram> received() const;
    int errors() const { return m_errors.load(); }

private:
    struct endpoint {
        int fd = -1;        // where messages arrive (-1 in broadcast form for devices)
        int reply_fd = -1;  // where answers leave from
        int foreign_fd = -1;
    };
    bool bind_all(bool broadcast);
    void close_all();
    void run();
    void take(int fd, const std::string& at);
    void answer(const SearchDeviceConfig& device, const endpoint& e, const SearchDatagram& m, const void* peer,
                unsigned peer_length);

    std::vector<SearchDeviceConfig> m_devices;
    std::vector<endpoint> m_endpoints;
    uint16_t m_fixed_port = 0;
    int m_broadcast_fd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_errors{0};
    wjkit::Recorder<SearchDatagram> m_received;
};

}  // namespace wjfake
