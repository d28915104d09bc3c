#pragma once
// The process-wide control of the local P2P service
// (Singleton<CP2PServer>): looks up the loopback port of a device's tunnel
// for a caller and stops tunnels that nobody wants.
//
// Threads: StartGetIPAndPort and StopGetIPAndPort run on the caller's
// thread, status_callback on the pool's io threads. m_mutex guards m_entries
// and is never held while a caller's callback runs; each entry's call mutex
// is held while its callback runs, so that StopGetIPAndPort returns only
// after a running callback of that request ended and none follows. A
// callback may call StartGetIPAndPort and StopGetIPAndPort. Order: m_mutex
// is never taken while a call mutex is waited for.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Singleton.h"

namespace wjnet {
struct res_info;
class session_http;
}  // namespace wjnet

// The result handed to a caller's callback.
struct _P2P_INFO_ {
    void* user;
    uint8_t mode;  // 0 p2p, 1 relay, 2 lan
    int64_t p2p_seq;
    uint16_t vid;
    uint16_t pid;
    uint16_t gid;
    uint32_t reserved1;
    uint32_t protocol;  // bits: 8 https, 2 http, 0x40 media
    uint64_t reserved2;
};

// (local port of the tunnel, 0 on failure; the result)
typedef void (*p2p_lookup_callback)(uint16_t port, const _P2P_INFO_* info);

// The parameters of StartGetIPAndPort.
struct P2PLookupParam {
    char address[64];  // device ID or address, NUL-terminated
    uint16_t web_port;
    int8_t kind;  // 2 "tutk", 5 "vv", 7 "wjvv", 24 "wj"
    int8_t p2p_alone;
    void* user;
    p2p_lookup_callback callback;
    uint32_t protocol;  // one bit: 8 https, 2 http, 0x40 media; else auto
};

class CP2PServer {
public:
    CP2PServer() = default;
    ~CP2PServer() = default;
    CP2PServer(const CP2PServer&) = delete;
    CP2PServer& operator=(const CP2PServer&) = delete;

    // Starts a "/StartP2P" request; the sequence (from 1), 0 for no
    // parameters. The callback may run before this returns.
    long StartGetIPAndPort(void* parameters);
    // Forgets the request, cuts it off and stops its tunnel; 1.
    int StopGetIPAndPort(long sequence);
    // "/StopP2P" for a tunnel; nothing for p2p_seq 0 or an empty kind.
    void stop_p2p(int p2p_seq, const std::string& kind);
    // One request's result.
    void status_callback(const wjnet::res_info& result);

    // The kind name of a kind code, the protocol text of protocol bits.
    static std::string kind_name(int8_t kind);
    static std::string protocol_name(uint32_t bits);

private:
    struct call_state {
        std::mutex call;
        std::atomic<std::thread::id> calling{};
        bool removed = false;  // set under call
    };
    struct entry {
        std::weak_ptr<wjnet::session_http> session;
        int32_t p2p_seq = 0;
        std::string kind;
        void* user = nullptr;
        p2p_lookup_callback callback = nullptr;
        std::shared_ptr<call_state> state;
    };

    std::atomic<uint64_t> m_counter{0};
    std::mutex m_mutex;
    std::map<int64_t, entry> m_entries;
};

typedef Singleton<CP2PServer> CP2PServerSingleton;
