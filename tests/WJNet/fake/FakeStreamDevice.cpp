/*
 * Builds stream wire bytes (frame heads, stream packets, control packets) and relays device-side
 * stream sockets. FakeStreamDevice's accept thread makes one StreamConnection per client. That
 * connection connects to a FakeBinaryDevice of its own and pumps bytes both ways, so the client
 * talks to that fake. The fake's responder diverts open commands to on_open(). on_open() either
 * answers at once or queues the request for the connection's script thread. Each answer with
 * status 0 is reported back to the owner, which orders the streams by request arrival. Ending
 * either direction shuts down both; stop() joins all three threads before closing the sockets.
 */
#include "FakeStreamDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "FakeBytes.h"

namespace wjfake {

namespace {

// Low 32 bits first, then the high half at p+4, in the same order put32 writes its bytes.
void put64(uint8_t* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A blocking connect to 127.0.0.1. On failure the socket is closed and -1 is returned.
int connect_loopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<uint8_t> make_stream_frame(const StreamFrameSpec& s)
{
    // The head is 40 bytes; bytes 37..39 stay zero. For example, a 100-byte payload gives a
    // 140-byte frame whose length field at 12 holds 100.
    std::vector<uint8_t> f(40);
    std::memcpy(f.data(), "WJFm", 4);
    f[4] = static_cast<uint8_t>(s.type);
    f[5] = s.codec;
    f[6] = s.channel;
    f[7] = s.flags;
    put32(&f[8], s.number);
    put32(&f[12], static_cast<uint32_t>(s.payload.size()));
    put64(&f[16], s.time_us);
    put64(&f[24], s.pts_us);
    put16(&f[32], s.width);
    put16(&f[34], s.height);
    f[36] = s.frame_rate;
    f.insert(f.end(), s.payload.begin(), s.payload.end());
    return f;
}

std::vector<uint8_t> stream_packets(const std::vector<uint8_t>& frame, uint32_t frame_id, const PacketPlan& plan)
{
    const std::size_t unit = plan.large_units ? 8192 : 1400;
    // Ceiling division. For example, 3000 bytes in 1400-byte units gives 3 packets of 1400, 1400
    // and 200. An empty frame still yields one packet of size 0.
    const std::size_t count = frame.empty() ? 1 : (frame.size() + unit - 1) / unit;
    const std::size_t ext = static_cast<std::size_t>(plan.extension_words & 0x3F) * 4;
    std::vector<uint8_t> out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = plan.reverse ? count - 1 - k : k;
        // A dropped index is skipped, but count still includes it, so the receiver sees a gap
        // rather than a shorter frame.
        if (plan.drop.count(static_cast<uint16_t>(i)))
            continue;
        // The inner min keeps the subtraction from going below zero. For the last packet of the
        // example, i=2 gives 3000-2800 = 200.
        const std::size_t size = std::min(unit, frame.size() - std::min(frame.size(), i * unit));
        uint8_t h[12] = {0};
        // Byte 0 holds bit 0 for large units and the extension word count from bit 2 up. Byte 1,
        // the packet type, stays 0 for data, unlike in control_packet().
        h[0] = static_cast<uint8_t>((plan.large_units ? 1 : 0) | (plan.extension_words << 2));
        put16(h + 2, static_cast<uint16_t>(count));
        put32(h + 4, frame_id);
        put16(h + 8, static_cast<uint16_t>(i));
        put16(h + 10, static_cast<uint16_t>(size));
        out.insert(out.end(), h, h + 12);
        out.insert(out.end(), ext, 0xEE);
        out.insert(out.end(), frame.begin() + static_cast<long>(i * unit),
                   frame.begin() + static_cast<long>(i * unit + size));
    }
    return out;
}

// Same 12-byte head as a data packet, with the type in byte 1, a count of 1, and index and size
// left 0.
std::vector<uint8_t> control_packet(uint8_t type, uint32_t frame_id)
{
    std::vector<uint8_t> h(12, 0);
    h[1] = type;
    put16(&h[2], 1);
    put32(&h[4], frame_id);
    return h;
}

// ---- one stream socket ----

StreamConnection::StreamConnection(FakeStreamDevice& owner, int index, const FakeBinaryConfig& config)
    : m_owner(owner), m_index(index), m_device(std::make_unique<FakeBinaryDevice>(config))
{
    // This runs on the FakeBinaryDevice's threads for every request. Returning true for an open
    // command tells that device the request is handled, and the answer is then sent by on_open()
    // or by the script.
    m_device->set_responder([this](const BinaryMessage& request, std::vector<ScriptedReply>& replies) {
        if (m_owner.m_open_commands.count(request.main)) {
            on_open(request);
            return true;  // answered by on_open or the script
        }
        return m_owner.ask_responder(*this, request, replies);
    });
}

StreamConnection::~StreamConnection()
{
    // Shuts down and joins the relay and script threads and closes both sockets, before m_device,
    // the last member, is destroyed.
    stop();
    // The device goes with the members: its destructor joins the threads
    // that read m_device, and the pointer is cleared only after that.
}

bool StreamConnection::start(int client_fd)
{
    // Stored before the backend connect, so stop() still closes the client socket when start()
    // fails.
    m_client = client_fd;
    m_backend = connect_loopback(m_device->port());
    if (m_backend < 0)
        return false;
    // Up carries client to fake device, down carries fake device to client. Each holds one end of
    // the pair.
    m_up = std::thread([this] { pump(m_client, m_backend); });
    m_down = std::thread([this] { pump(m_backend, m_client); });
    m_script = std::thread([this] { run_scripts(); });
    return true;
}

// Copies bytes one way until either side ends; then ends both.
void StreamConnection::pump(int from, int to)
{
    std::vector<uint8_t> buf(65536);
    for (;;) {
        const ssize_t got = ::recv(from, buf.data(), buf.size(), 0);
        // An interrupted recv is retried rather than taken as the end of the connection.
        if (got < 0 && errno == EINTR)
            continue;
        // Shutting down both sockets also wakes the other pump's recv, so ending either direction
        // ends both.
        if (got <= 0 || !write_all(to, buf.data(), static_cast<std::size_t>(got)))
            break;
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The second pump to finish is the one that reports the end to the owner. closed() already
        // turns true after the first.
        last = ++m_pumps_ended == 2;
    }
    m_changed.notify_all();
    if (!last)
        return;
    // The device's count first, so that a test woken by wait_closed sees it.
    m_owner.ended();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

void StreamConnection::on_open(const BinaryMessage& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded first, so that answer() without a script replies to this request.
        m_request = request;
    }
    const std::size_t no = m_owner.opened(*this, request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request_no = no;
    }
    StreamScript script;
    uint16_t status = 0;
    {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        script = m_owner.m_script;
        status = m_owner.m_open_status;
    }
    // Without a script, the answer is sent at once on the fake device's thread. With a script, the
    // request is queued for the script thread. The owner's lock and this connection's lock are
    // taken one after the other, never nested.
    if (!script) {
        answer(status);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.emplace_back(request, no);
    }
    m_changed.notify_all();
}

void StreamConnection::run_scripts()
{
    for (;;) {
        BinaryMessage request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Stopping wins over queued requests: they are dropped unrun.
            m_changed.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping)
                return;
            request = m_pending.front().first;
            // m_request is set again here, because a later open on this connection may have
            // overwritten it in on_open() while this one was queued. The script's answer() then
            // replies to the request it is handling.
            m_request = request;
            m_request_no = m_pending.front().second;
            m_pending.erase(m_pending.begin());
        }
        StreamScript script;
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            // The script is read afresh under the owner's lock for each request and run without
            // any lock held, so it may call back into both objects.
            script = m_owner.m_script;
        }
        if (script)
            script(*this);
    }
}

BinaryMessage StreamConnection::request() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
}

bool StreamConnection::answer(uint16_t status)
{
    BinaryMessage r;
    std::size_t no = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        r = m_request;
        no = m_request_no;
    }
    // The reply reuses the request's main, sub and sequence number with an empty body. The owner
    // is told only when the send succeeded.
    if (!m_device->send_message(r.main, r.sub, status, {}, r.seq))
        return false;
    m_owner.answered(*this, no, status);
    return true;
}

bool StreamConnection::send_frame(const std::vector<uint8_t>& frame, uint32_t frame_id, const PacketPlan& plan)
{
    return m_device->send_raw(stream_packets(frame, frame_id, plan));
}

bool StreamConnection::send_envelope(const std::vector<uint8_t>& frame, bool encrypt)
{
    // 4 is the mode word of the media frame envelope.
    return m_device->send_frame_envelope(frame, encrypt, 4);
}

bool StreamConnection::send_raw(const std::vector<uint8_t>& bytes) { return m_device->send_raw(bytes); }

// Only shuts the sockets down. The descriptors stay open until stop(), so the pumps see the end
// without their numbers being closed under them.
void StreamConnection::close()
{
    ::shutdown(m_client, SHUT_RDWR);
    ::shutdown(m_backend, SHUT_RDWR);
}

bool StreamConnection::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pumps_ended > 0;
}

bool StreamConnection::wait_closed(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_ended; });
}

// Returns true when the full pause elapsed. wait_for returns the predicate, which is true early on
// stop or end, so that case yields false.
bool StreamConnection::pause_ms(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return m_stopping || m_pumps_ended > 0; });
}

void StreamConnection::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call returns at once, so the destructor and the owner's destructor can both
        // call stop().
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
    if (m_backend >= 0)
        ::shutdown(m_backend, SHUT_RDWR);
    for (std::thread* t : {&m_up, &m_down, &m_script})
        if (t->joinable())
            t->join();
    // Closed only after the joins, so no thread still reads or writes these descriptors.
    if (m_client >= 0)
        ::close(m_client);
    if (m_backend >= 0)
        ::close(m_backend);
}

// ---- the device ----

FakeStreamDevice::FakeStreamDevice(FakeBinaryConfig config, std::set<uint16_t> open_commands)
    : m_config(std::move(config)), m_open_commands(std::move(open_commands))
{
    m_thread = std::thread([this] { run(); });
}

FakeStreamDevice::~FakeStreamDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // The accept thread is joined before the list is taken, so no connection can be added
    // afterwards.
    m_thread.join();
    // Connections end outside the lock: their devices' threads may be
    // waiting for it.
    std::vector<std::shared_ptr<StreamConnection>> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        all.swap(m_connections);
    }
    for (auto& c : all)
        c->stop();
    all.clear();
}

void FakeStreamDevice::run()
{
    accept_until_stopped(m_listener, m_mutex, m_stopping, [this](int fd) {
        // The index is the list size before the push, so it always equals the connection's
        // position. connection() and stream() rely on that.
        auto c = std::make_shared<StreamConnection>(*this, static_cast<int>(m_connections.size()), m_config);
        m_connections.push_back(c);
        // Counted before start(): a pump that ends at once calls ended(), and that must find this
        // count.
        ++m_live;
        if (!c->start(fd)) {
            // No pump runs after a failed start, so nothing else would undo the count. The
            // connection stays listed and still counts in connections().
            --m_live;
            c->close();
        }
        m_changed.notify_all();
    });
}

void FakeStreamDevice::set_open_status(uint16_t status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open_status = status;
}

void FakeStreamDevice::set_script(StreamScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

void FakeStreamDevice::set_responder(BinaryResponder responder)
{
    set_responder(StreamResponder(
        [responder](StreamConnection&, const BinaryMessage& request, std::vector<ScriptedReply>& replies) {
            // An empty responder answers nothing and returns false.
            return responder && responder(request, replies);
        }));
}

void FakeStreamDevice::set_responder(StreamResponder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

bool FakeStreamDevice::ask_responder(StreamConnection& c, const BinaryMessage& request,
                                     std::vector<ScriptedReply>& replies)
{
    StreamResponder responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so it is called without m_mutex held. Because std::mutex is not recursive, a
        // responder can still use the device's locked getters.
        responder = m_responder;
    }
    return responder && responder(c, request, replies);
}

std::size_t FakeStreamDevice::opened(StreamConnection&, const BinaryMessage& request)
{
    std::size_t no = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The place is 0-based and unique per open request, in arrival order across all
        // connections.
        no = m_open_requests.size();
        m_open_requests.push_back(request);
    }
    m_changed.notify_all();
    return no;
}

void FakeStreamDevice::answered(StreamConnection& c, std::size_t request_no, uint16_t status)
{
    if (status != 0)
        return;
    {
        // The answer is recorded after it was sent: a client that opened
        // a second stream once the first was answered can have its second
        // answer recorded first. The place of the request keeps the order.
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::pair<std::size_t, int> entry(request_no, c.index());
        // upper_bound keeps m_streams sorted by place. For example, if request 1 on connection B
        // is recorded before request 0 on connection A, the list becomes (0,A) then (1,B), so
        // stream(0) is A.
        m_streams.insert(std::upper_bound(m_streams.begin(), m_streams.end(), entry,
                                          [](const auto& a, const auto& b) { return a.first < b.first; }),
                         entry);
    }
    m_changed.notify_all();
}

void FakeStreamDevice::ended()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_live;
    }
    m_changed.notify_all();
}

int FakeStreamDevice::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

int FakeStreamDevice::live_connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

std::vector<BinaryMessage> FakeStreamDevice::open_requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open_requests;
}

bool FakeStreamDevice::wait_streams(std::size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_streams.size() >= n; });
}

bool FakeStreamDevice::wait_open_requests(std::size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return m_open_requests.size() >= n; });
}

bool FakeStreamDevice::wait_all_closed(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_live == 0; });
}

std::shared_ptr<StreamConnection> FakeStreamDevice::connection(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_connections.size()))
        return nullptr;
    return m_connections[static_cast<std::size_t>(index)];
}

std::shared_ptr<StreamConnection> FakeStreamDevice::stream(std::size_t n) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n >= m_streams.size())
        return nullptr;
    // Valid because a stored index is always the connection's position in m_connections.
    return m_connections[static_cast<std::size_t>(m_streams[n].second)];
}

int FakeStreamDevice::errors() const
{
    std::vector<std::shared_ptr<StreamConnection>> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy keeps each connection alive while summing, without holding m_mutex during calls
        // into the fake devices.
        all = m_connections;
    }
    int n = 0;
    for (auto& c : all)
        n += c->m_device->errors();
    return n;
}

}  // namespace wjfake
