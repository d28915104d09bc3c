#pragma once
// A thin blocking layer over one BSD socket (TCP or UDP) for the device
// services' message sockets: resolves addresses, connects with a time-out,
// sends and receives exact byte counts, and writes one error line per
// failed call to the network log while gEnableNetErr is on. Every send
// passes MSG_NOSIGNAL; waits use poll, except that a TCP receive waits in
// the receive itself (SO_RCVTIMEO).
//
// TCP receives go through a receive buffer: one read takes what the socket
// holds (up to 64 KiB) and the byte counts the callers ask for are served
// from it, so that a message head or a media packet costs no system call of
// its own; a count larger than a read's room goes straight to the caller's
// memory. The bytes reach the callers in order and exactly once, as they
// would from the socket itself; a new connection drops what is held.
//
// Threads: one socket is used by one thread at a time (its service's task);
// no lock. Another thread may shut the descriptor down (a service's stop):
// a waiting receive then ends as a closed connection.
#include <netdb.h>

#include <cstddef>
#include <cstdint>

#include "HttpAPI/Net/src/io/recv_buffer.h"

// Why a receive failed; the playback and alarm services branch on a
// time-out, which is told apart from a closed or broken connection.
enum class recv_fail {
    none = 0,
    timed_out,  // the receive time-out passed with nothing more to read
    closed,     // the peer closed the connection
    error,      // a socket error, no socket, or a size beyond the limit
    refused,    // bytes arrived but broke the protocol (size, envelope, packet)
};

class SyncSocket {
public:
    // Largest count that one Recv accepts.
    static constexpr std::size_t kMaxRecv = 16u * 1024u * 1024u;

    SyncSocket();
    virtual ~SyncSocket();
    SyncSocket(const SyncSocket&) = delete;
    SyncSocket& operator=(const SyncSocket&) = delete;

    bool Socket(const char* host, int port, const char* tag, bool tcp);
    bool FindAddr(const char* host, int port, bool tcp);
    bool Bind(const char* host, int port);
    // An IPv4 datagram port free right now (host order), 0 on failure.
    static int GetFreeUdpPort();
    bool SetSockOpt(int option, int value, int level);
    bool GetSockopt(int option, int& value, int level);
    bool SetNonBlock(bool on);
    bool Connect_();
    // Waits for readability (or writability); a time-out is reported
    // through timed_out and fails; ready succeeds only with SO_ERROR 0.
    // Bytes held by the receive buffer count as readable.
    bool Select(bool for_write, int milliseconds, bool* timed_out = nullptr);
    bool ConnectTimeout(int milliseconds);
    // Exactly n bytes; n above kMaxRecv fails at once, 0 succeeds at once.
    bool Recv(void* buffer, std::size_t n, recv_fail* why = nullptr);
    // All n bytes.
    bool Send(const void* data, std::size_t n);
    bool SendTo(const void* data, std::size_t n);
    // One datagram; size in: room, out: bytes received.
    bool RecvFrom(void* buffer, std::size_t& size, recv_fail* why = nullptr);
    void KillSocket(int call_site);
    void CloseSocket(int call_site);

    // Receives wait at most this long for more bytes (0: no limit); a
    // receive of many bytes may take longer while they keep coming.
    void SetRecvTimeout(int milliseconds) { m_recv_timeout_ms = milliseconds; }
    // Sends give up after this long (SO_SNDTIMEO; 0: no limit).
    bool SetSendTimeout(int milliseconds);
    // Datagrams whose source address (port not compared) is not the one
    // of Socket are refused by RecvFrom (recv_fail::refused).
    void SetPeerOnly(bool on) { m_peer_only = on; }

    int descriptor() const { return m_fd; }
    bool is_tcp() const { return m_tcp; }
    const char* tag() const { return m_tag; }
    const char* name() const { return m_name; }

protected:
    void set_name(const char* name);
    void log_error(const char* fun, int line, const char* detail = "");

    int m_fd = -1;
    addrinfo* m_addr = nullptr;
    bool m_tcp = true;
    bool m_nothing_sent = true;
    bool m_nothing_received = true;
    char m_tag[64];
    char m_name[64];
    int m_recv_timeout_ms = 0;
    bool m_peer_only = false;

private:
    // Bytes one read takes at most into the receive buffer; a larger
    // remainder of a receive is read straight into the caller's memory.
    static constexpr std::size_t kRecvBlock = 64 * 1024;

    bool wait_readable(recv_fail* why);
    // One receive of what the socket holds, at most room bytes, waiting as
    // the receive time-out says: the count (> 0), or the receive's result
    // (0 closed, -1) with why set.
    long read_some(uint8_t* out, std::size_t room, recv_fail* why);

    wj::recv_buffer m_in{0, kRecvBlock};
    // The receive time-out set on the descriptor (SO_RCVTIMEO), -1 unknown.
    int m_applied_recv_timeout_ms = -1;
};
