/*
 * Runs a fake HTTP or HTTPS device for tests. An acceptor thread takes connections from a listener
 * on the configured address and gives each one its own thread in connection_main, which may read a
 * debug preamble, may run a TLS handshake that records the ClientHello's server name, and then
 * runs serve on the plain socket or the TLS stream. serve reads requests in a loop, checks them by
 * cookie, Basic or Digest (challenge issues the nonces that verdict checks in m_nonces), passes
 * authorised ones to the handler registered for their path, records each request and writes the
 * scripted kind of reply. Counters and lists shared by threads are under m_mutex, and m_changed is
 * notified on each change so the wait_for_ methods can block on them. stop() sets m_stopping,
 * shuts down every open socket, then joins the acceptor and every connection thread; the
 * destructor calls it too.
 */
#include "FakeHttpDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <json/reader.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace wjfake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The opaque value of every Digest challenge; verdict refuses an answer that does not return it
// unchanged.
const char kOpaque[] = "0123abcd";

// Digests text with md and returns it as lowercase hex, two characters per byte: 32 for MD5, 64
// for SHA-256.
std::string hex(const EVP_MD* md, const std::string& text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, md, nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", d[i]);
        out += two;
    }
    return out;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values; only
// ASCII letters change.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The server_name extension of a ClientHello (RFC 6066 3): a list of two
// length bytes holding, here, exactly one host_name (type 0) of two length
// bytes and at least one byte of its own; nothing after it.
TlsHelloRecord read_server_name(SSL* ssl)
{
    TlsHelloRecord record;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // Without the extension the record keeps its defaults and only what they say about the name is
    // known.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) != 1)
        return record;
    record.server_name_sent = true;
    // Each return from here on leaves a record that says the extension was sent but broke the
    // layout.
    record.well_formed = false;
    // Worked for the name "ab": data is 00 05 00 00 02 'a' 'b', size 7; the list length 5 equals 7
    // - 2, the type is 0, and the name length 2 equals 7 - 5.
    if (size < 2 || ((std::size_t(data[0]) << 8) | data[1]) != size - 2)
        return record;
    if (size < 5 || data[2] != 0)  // host_name
        return record;
    const std::size_t length = (std::size_t(data[3]) << 8) | data[4];
    // A second entry in the list makes the first name's length differ from size - 5, so such a
    // hello is refused too.
    if (length == 0 || length != size - 5)
        return record;
    record.server_name.assign(reinterpret_cast<const char*>(data + 5), length);
    record.well_formed = true;
    return record;
}

// Sizes the output for the encoded length, then trims it to what the encoder wrote; "admin:secret"
// (12 bytes) becomes 16 characters.
std::string base64(const std::string& s)
{
    std::string out(boost::beast::detail::base64::encoded_size(s.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(&out[0], s.data(), s.size()));
    return out;
}

}  // namespace

// A raw 200 answer whose only header is Content-Length; a body of "{}" gives "Content-Length: 2".
std::string fake_ok_answer(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string fake_md5_hex(const std::string& text) { return hex(EVP_md5(), text); }
std::string fake_sha256_hex(const std::string& text) { return hex(EVP_sha256(), text); }

// Parses comma-separated name=value pairs; a quoted value ends at the first unescaped quote, and a
// backslash takes the next character literally, so a="x\"y", b=1 gives a = x"y and b = 1. An
// unquoted value runs to the next comma and keeps its spaces. Returns false for a name without '='
// or an unclosed quote; a trailing lone backslash counts as unclosed.
bool fake_parse_auth_params(const std::string& text, std::map<std::string, std::string>& out)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ','))
            ++i;
        if (i >= n)
            break;
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            return false;
        std::string name = text.substr(i, eq - i);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        i = eq + 1;
        std::string value;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == '\\' && i + 1 < n) {
                    value += text[i + 1];
                    i += 2;
                } else if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value += text[i++];
                }
            }
            if (!closed)
                return false;
        } else {
            while (i < n && text[i] != ',')
                value += text[i++];
        }
        // A repeated name keeps only its last value.
        out[name] = value;
    }
    return true;
}

// serve stores names lowercased, so callers must pass lowercase names; a missing field and an
// empty one both give an empty string.
std::string HttpRequestRecord::field(const std::string& lower_name) const
{
    const auto it = fields.find(lower_name);
    return it == fields.end() ? std::string() : it->second;
}

FakeHttpDevice::FakeHttpDevice(Options options)
    : m_options(std::move(options)), m_listener(m_options.address, m_options.port)
{
    // The identity is made before any thread starts, so connection threads read it without
    // locking.
    if (m_options.tls && m_options.identity.cert_pem.empty())
        m_options.identity = make_tls_identity();
    // If the listener did not open, no acceptor runs and no connection is ever served.
    if (m_listener.ok())
        m_acceptor = std::thread([this] { accept_loop(); });
}

FakeHttpDevice::~FakeHttpDevice() { stop(); }

// Keys are paths without a query; registering a target again replaces its handler, also while
// requests are being served.
void FakeHttpDevice::on(const std::string& target, HttpHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[target] = std::move(handler);
}

// The body is copied into the handler; status and other fields keep HttpReply's defaults.
void FakeHttpDevice::on_json(const std::string& target, const std::string& body)
{
    on(target, [body](const HttpRequestRecord&) {
        HttpReply r;
        r.body = body;
        r.fields.emplace_back("Content-Type", "application/json");
        return r;
    });
}

std::vector<HttpRequestRecord> FakeHttpDevice::requests() const { return m_requests.snapshot(); }

std::vector<TlsHelloRecord> FakeHttpDevice::hellos() const { return m_hellos.snapshot(); }

bool FakeHttpDevice::wait_for_hellos(std::size_t n, int ms) const { return m_hellos.wait_count(n, ms); }

int FakeHttpDevice::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool FakeHttpDevice::wait_for_requests(std::size_t n, int ms) const { return m_requests.wait_count(n, ms); }

// Like the other wait_for_ methods: true once the counter reaches n within ms, false on timeout.
bool FakeHttpDevice::wait_for_connections(int n, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_connections >= n; });
}

bool FakeHttpDevice::wait_for_idle_closes(int n, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_idle_closes >= n; });
}

bool FakeHttpDevice::wait_for_ended(int n, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_ended >= n; });
}

bool FakeHttpDevice::wait_for_unasked(int n, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_unasked >= n; });
}

// Counts under the lock and wakes every waiter so it re-checks its predicate.
void FakeHttpDevice::count(int& counter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++counter;
    m_changed.notify_all();
}

// True when the full ms passed without a stop, false as soon as stop() is called; paced writes use
// it to give up quickly.
bool FakeHttpDevice::pause_unless_stopping(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

// Holds a connection thread, with its socket open and unanswered, until stop() is called.
bool FakeHttpDevice::wait_stopping()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopping; });
    return true;
}

void FakeHttpDevice::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns at once once everything is stopped and joined, so the destructor's call after an
        // explicit stop() does nothing.
        if (m_stopping && !m_acceptor.joinable() && m_threads.empty())
            return;
        m_stopping = true;
        // The shutdown wakes connection threads blocked in reads or polls on these sockets.
        for (const int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Only the acceptor adds threads, so after this join m_threads gets no new entries past the
    // swap below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    m_listener.close();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined outside the lock: a finishing connection thread takes m_mutex to unlist its
        // socket and update counters.
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
}

void FakeHttpDevice::accept_loop()
{
    // Each accepted socket gets a 1-based connection number, is listed as open so stop() can shut
    // it down, and gets its own thread.
    accept_until_stopped(m_listener, m_mutex, m_stopping, [this](int fd) {
        const int connection = ++m_connections;
        m_open_fds.push_back(fd);
        m_threads.emplace_back([this, fd, connection] { connection_main(fd, connection); });
        m_changed.notify_all();
    });
}

// The socket object owns fd once assigned; finish unlists fd before closing it, so stop() never
// shuts down a number the system has given to a newer connection.
void FakeHttpDevice::connection_main(int fd, int connection)
{
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
        }
        socket.close(ec);
    };
    if (ec) {
        finish();
        return;
    }
    // The connection stays open with nothing read or written until stop().
    if (m_options.accept_silently) {
        wait_stopping();
        finish();
        return;
    }
    // A P2P debug preamble: "WJP2PMSG", u32 LE length, text with its zero.
    std::string preamble;
    char head[12];
    // Peeks without consuming, so a request that does not start with the preamble still reaches
    // the HTTP parser whole.
    const ssize_t peeked = ::recv(fd, head, 8, MSG_PEEK | MSG_WAITALL);
    if (peeked == 8 && std::memcmp(head, "WJP2PMSG", 8) == 0) {
        uint32_t length = 0;
        // Reads the 8 magic bytes again together with the 4-byte length.
        if (!read_exact(fd, head, 12, 10000)) {
            finish();
            return;
        }
        std::memcpy(&length, head + 8, 4);
        std::string text(length, '\0');
        // Worked: "WJP2PMSG", 03 00 00 00, 'h' 'i' 0 gives length 3, a final zero and the preamble
        // "hi". A length of 0 or above 4096, or text without the final zero, closes the
        // connection.
        if (length == 0 || length > 4096 || !read_exact(fd, &text[0], length, 10000) || text.back() != '\0') {
            finish();  // a broken preamble: strict, nothing is answered
            return;
        }
        text.pop_back();
        preamble = text;
    }
    if (m_options.tls) {
        // Plain HTTP bytes where a TLS server hello is expected, so the client's handshake fails.
        if (m_options.handshake_garbage) {
            const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
            write_all(fd, junk, sizeof(junk) - 1);
            finish();
            return;
        }
        asio::ssl::context ctx(asio::ssl::context::tls_server);
        // Setting both bounds to one value allows only that version.
        if (m_options.tls_version != 0) {
            SSL_CTX_set_min_proto_version(ctx.native_handle(), m_options.tls_version);
            SSL_CTX_set_max_proto_version(ctx.native_handle(), m_options.tls_version);
        }
        // The server name of the ClientHello, read by the fake itself.
        struct hello_seen {
            wjkit::Recorder<TlsHelloRecord>* hellos;
            int connection;
        } seen{&m_hellos, connection};
        // Every hello is recorded with its connection number, malformed ones too; a record that is
        // not well formed aborts the handshake with a decode_error alert.
        SSL_CTX_set_client_hello_cb(
            ctx.native_handle(),
            [](SSL* ssl, int* alert, void* arg) {
                const auto* seen = static_cast<const hello_seen*>(arg);
                TlsHelloRecord record = read_server_name(ssl);
                record.connection = seen->connection;
                const bool well_formed = record.well_formed;
                seen->hellos->push(std::move(record));
                if (well_formed)
                    return SSL_CLIENT_HELLO_SUCCESS;
                *alert = SSL_AD_DECODE_ERROR;
                return SSL_CLIENT_HELLO_ERROR;
            },
            &seen);
        ctx.use_certificate(asio::buffer(m_options.identity.cert_pem), asio::ssl::context::pem, ec);
        ctx.use_private_key(asio::buffer(m_options.identity.key_pem), asio::ssl::context::pem, ec);
        asio::ssl::stream<tcp::socket&> stream(socket, ctx);
        // A failed handshake serves nothing and counts nothing; finish closes the socket.
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec)
            serve(stream, connection, true, preamble);
    } else {
        serve(socket, connection, false, preamble);
    }
    finish();
}

// A configured challenge is sent verbatim and registers no nonce. Otherwise each Digest challenge
// issues a new nonce, e.g. "abc", then "abc-1", "abc-2", each registered with a fresh use record,
// giving e.g. Digest realm="r", nonce="abc", qop="auth", opaque="0123abcd".
std::string FakeHttpDevice::challenge(bool stale)
{
    if (!m_options.challenge.empty())
        return m_options.challenge;
    if (m_options.auth == Auth::basic)
        return "Basic realm=\"" + m_options.realm + "\"";
    std::string nonce;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nonce = m_nonce_serial == 0 ? m_options.nonce : m_options.nonce + "-" + std::to_string(m_nonce_serial);
        ++m_nonce_serial;
        m_nonces[nonce] = NonceUse();
    }
    std::string c = "Digest realm=\"" + m_options.realm + "\", nonce=\"" + nonce + "\"";
    if (!m_options.qop.empty())
        c += ", qop=\"" + m_options.qop + "\"";
    if (m_options.auth == Auth::digest_sha256)
        c += ", algorithm=SHA-256";
    c += ", opaque=\"" + std::string(kOpaque) + "\"";
    // stale=true only for a nonce that was used up; say_not_stale adds an explicit stale=false
    // otherwise.
    if (stale)
        c += ", stale=true";
    else if (m_options.say_not_stale)
        c += ", stale=false";
    return c;
}

// The answer is checked as RFC 7616 computes it: the qop one of the
// offered list ("auth"; auth-int would need the body's hash), the opaque
// value returned unchanged (3.4), and for a challenge without qop the
// RFC 2069 form (no qop, cnonce or nc; 3.4.1).
FakeHttpDevice::Verdict FakeHttpDevice::verdict(const HttpRequestRecord& request)
{
    // A matching session cookie authorises without looking at credentials.
    if (!m_options.session_cookie.empty() && request.field("cookie") == m_options.session_cookie)
        return Verdict::authorised;
    const std::string value = request.field("authorization");
    if (m_options.auth == Auth::basic)
        return value == "Basic " + base64(m_options.user + ":" + m_options.password) ? Verdict::authorised
                                                                                       : Verdict::refused;
    if (value.rfind("Digest ", 0) != 0)
        return Verdict::refused;
    std::map<std::string, std::string> p;
    if (!fake_parse_auth_params(value.substr(7), p))
        return Verdict::refused;
    const bool sha = m_options.auth == Auth::digest_sha256;
    const auto H = [sha](const std::string& s) { return sha ? fake_sha256_hex(s) : fake_md5_hex(s); };
    // With userhash the expected username is H(user:realm), and that hashed name also enters HA1
    // below.
    const std::string user = p["userhash"] == "true" ? H(m_options.user + ":" + m_options.realm) : m_options.user;
    const bool rfc2069 = m_options.qop.empty();
    const std::string nc = p.count("nc") ? p["nc"] : std::string();  // (operator[] would add the name)
    if (p["username"] != user || p["realm"] != m_options.realm || p.count("uri") == 0 ||
        p.count("opaque") == 0 || p["opaque"] != kOpaque)
        return Verdict::refused;
    if (rfc2069) {
        if (p.count("qop") != 0 || p.count("nc") != 0 || p.count("cnonce") != 0)
            return Verdict::refused;
    } else {
        // One of the offered list, and only auth is computed here.
        bool offered = false;
        // Splits the offered list on commas and trims spaces: qop "auth, auth-int" offers both,
        // yet an answer with auth-int is still refused below.
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = m_options.qop.find(',', at);
            std::string token = m_options.qop.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!token.empty() && token.front() == ' ')
                token.erase(0, 1);
            while (!token.empty() && token.back() == ' ')
                token.pop_back();
            offered = offered || token == p["qop"];
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        // nc must be exactly eight hex digits, e.g. "00000001".
        if (!offered || p["qop"] != "auth" || nc.size() != 8 ||
            nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || p["cnonce"].empty())
            return Verdict::refused;
    }
    // 3.4.6: the uri names the resource of the request line.
    if (p["uri"] != request.target)
        return Verdict::uri_mismatch;
    // The nonce is looked up only after the response matched; an unknown nonce is refused either
    // way.
    const std::string nonce = p["nonce"];
    const std::string ha1 = H(user + ":" + m_options.realm + ":" + m_options.password);
    const std::string ha2 = H(request.method + ":" + p["uri"]);
    const std::string cnonce = p["cnonce"];
    // Without qop: H(HA1:nonce:HA2); with it: H(HA1:nonce:nc:cnonce:auth:HA2), where HA2 is
    // H(method:uri).
    const std::string want = rfc2069 ? H(ha1 + ":" + nonce + ":" + ha2)
                                     : H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    if (p["response"] != want)
        return Verdict::refused;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_nonces.find(nonce);
    if (it == m_nonces.end())
        return Verdict::refused;  // never issued
    // A negative nonce_uses means no limit; otherwise the answer after nonce_uses accepted ones
    // gets stale, which brings a new challenge with stale=true.
    if (m_options.nonce_uses >= 0 && it->second.uses >= m_options.nonce_uses)
        return Verdict::stale;
    // RFC 2069 has no count: each answer is counted as the next.
    const uint64_t count = rfc2069 ? it->second.last_count + 1 : std::stoull(nc, nullptr, 16);
    if (count <= it->second.last_count)
        return Verdict::refused;  // a replayed count
    it->second.last_count = count;
    ++it->second.uses;
    return Verdict::authorised;
}

// Bytes already buffered by Beast or TLS are invisible to poll, so they count as a request at
// once. Otherwise false only when idle_limit_ms passed with nothing to read; readiness, hangup or
// a poll error all give true.
bool FakeHttpDevice::request_within_idle_limit(int fd, bool buffered)
{
    if (buffered)
        return true;
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // A stop shuts the socket down, which wakes the poll too.
    int n = 0;
    do
        n = ::poll(&p, 1, m_options.idle_limit_ms);
    while (n < 0 && errno == EINTR);
    return n != 0;
}

// Returns when the client sends more, the socket ends or ms passes, whichever comes first; the
// result is not needed.
void FakeHttpDevice::wait_next_request(int fd, bool buffered, int ms)
{
    if (buffered)
        return;
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // A stop shuts the socket down, which wakes the poll too.
    int n = 0;
    do
        n = ::poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
}

void FakeHttpDevice::close_idle(tcp::socket::lowest_layer_type& socket)
{
    const int fd = socket.native_handle();
    {
        // Out of the open list first: stop() never shuts down a number that
        // another connection may get next.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
    }
    // A zero linger makes the close send an RST instead of a FIN.
    if (m_options.idle_reset) {
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }
    boost::system::error_code ignored;
    socket.close(ignored);  // the FIN or the RST is out before the close is counted
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_idle_closes;
    m_changed.notify_all();
}

namespace {

// Bytes that a TLS stream decrypted and holds (none for a plain socket).
std::size_t tls_pending(tcp::socket&) { return 0; }
// Counts bytes OpenSSL has already decrypted, which the socket's poll cannot see.
std::size_t tls_pending(asio::ssl::stream<tcp::socket&>& stream)
{
    return static_cast<std::size_t>(SSL_pending(stream.native_handle()));
}

// A TLS stream's close_notify alone (the peer's is not waited for); a plain
// socket has none.
void send_close_notify(tcp::socket&) {}
// Marking the peer's close_notify as received lets shutdown send its own and return without
// reading.
void send_close_notify(asio::ssl::stream<tcp::socket&>& stream)
{
    SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
    boost::system::error_code ignored;
    stream.shutdown(ignored);
}

}  // namespace

// kept counts kept-alive replies. With idle_close_after 2, two requests are answered and the
// connection closes before a third is read; the timed idle close also needs at least one kept
// reply.
template <class Stream>
void FakeHttpDevice::serve(Stream& stream, int connection, bool tls, const std::string& preamble)
{
    boost::beast::flat_buffer buffer;
    int kept = 0;  // replies that kept the connection
    const int fd = stream.lowest_layer().native_handle();
    for (;;) {
        // The keep-alive time passed while the connection was idle.
        const bool idle_by_count = m_options.idle_close_after > 0 && kept == m_options.idle_close_after;
        const bool idle_by_time = m_options.idle_limit_ms > 0 && kept > 0 &&
                                  !request_within_idle_limit(fd, buffer.size() != 0 || tls_pending(stream) != 0);
        if (idle_by_count || idle_by_time) {
            if (m_options.idle_close_notify)
                send_close_notify(stream);
            close_idle(stream.lowest_layer());
            return;
        }
        http::request<http::string_body> req;
        boost::system::error_code ec;
        // A read error, from a client close, a malformed request or stop()'s shutdown, counts the
        // connection as ended.
        http::read(stream, buffer, req, ec);
        if (ec) {
            count(m_ended);
            return;
        }
        HttpRequestRecord record;
        record.connection = connection;
        record.tls = tls;
        record.preamble = preamble;
        record.method = std::string(req.method_string());
        record.target = std::string(req.target());
        record.version = req.version();
        for (const auto& f : req)
            record.fields.emplace(lower(std::string(f.name_string())), std::string(f.value()));
        record.body = req.body();

        HttpReply reply;
        // With Auth::none even the session cookie is not looked at.
        const Verdict v = m_options.auth == Auth::none ? Verdict::authorised : verdict(record);
        if (v == Verdict::uri_mismatch) {
            reply.status = 400;
            reply.body = "uri mismatch";
        } else if (v != Verdict::authorised) {
            reply.status = 401;
            reply.fields.emplace_back("WWW-Authenticate", challenge(v == Verdict::stale));
            reply.keep_alive = m_options.keep_alive_401;
        } else {
            HttpHandler handler;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Handlers match on the path without its query: "/a?x=1" uses the handler of "/a".
                const std::string path = record.target.substr(0, record.target.find('?'));
                const auto it = m_handlers.find(path);
                if (it != m_handlers.end())
                    handler = it->second;
            }
            if (handler)
                reply = handler(record);
            else
                reply.status = 404;
        }
        // Only respond records a status; other actions record 0.
        record.answered = reply.action == HttpReply::respond ? reply.status : 0;
        // Recorded before any byte is written, so a test waiting on requests may see it before the
        // client has its answer.
        m_requests.push(record);
        // silence holds the connection unanswered until stop(); close_early closes it without a
        // reply; withhold reads the next request on the same connection.
        if (reply.action == HttpReply::silence) {
            wait_stopping();
            return;
        }
        if (reply.action == HttpReply::close_early)
            return;
        if (reply.action == HttpReply::withhold)
            continue;
        if (!reply.unending.empty()) {
            // Holds the connection until stop() once the whole stream went out; closes it at once
            // after a write error or a stop during a pause.
            if (send_unending(stream, reply))
                wait_stopping();
            return;
        }
        // Each configured interim status goes before every final answer.
        for (const unsigned status : m_options.interim) {
            // A bare status line and an empty header block (RFC 9110 15.2).
            const std::string line = "HTTP/1.1 " + std::to_string(status) + " Interim\r\n\r\n";
            asio::write(stream, asio::buffer(line), ec);
            if (ec)
                return;
        }
        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        for (const auto& f : reply.fields)
            res.set(f.first, f.second);
        res.body() = reply.body;
        // Kept alive only when both the reply and the request allow it; otherwise serve returns
        // after writing.
        res.keep_alive(reply.keep_alive && req.keep_alive());
        res.prepare_payload();
        const bool unasked_at_once = !reply.unasked.empty() && reply.unasked_late_ms < 0;
        // Any piece size, cut or immediate unasked bytes take the serialised path; a cut drops the
        // unasked bytes and closes after the cut.
        if (reply.piece == 0 && reply.cut_after == 0 && !unasked_at_once) {
            http::write(stream, res, ec);
        } else {
            std::ostringstream text;
            text << res;
            std::string bytes = text.str();
            if (reply.cut_after != 0)
                bytes.resize(std::min(bytes.size(), reply.cut_after));
            else if (unasked_at_once)
                bytes += reply.unasked;
            // Worked: 100 bytes with piece 30 go out as 30, 30, 30 and 10, with a gap_ms pause
            // before each write after the first.
            const std::size_t piece = reply.piece != 0 ? reply.piece : bytes.size();
            for (std::size_t at = 0; at < bytes.size() && !ec; at += piece) {
                if (at != 0 && !pause_unless_stopping(reply.gap_ms))
                    return;
                asio::write(stream, asio::buffer(bytes.data() + at, std::min(piece, bytes.size() - at)), ec);
            }
            if (reply.cut_after != 0)
                return;
        }
        if (ec)
            return;
        if (unasked_at_once)
            count(m_unasked);
        // Late unasked bytes wait for the client's next bytes or unasked_late_ms, are then
        // written, and are counted even if the write fails.
        if (!reply.unasked.empty() && !unasked_at_once) {
            wait_next_request(fd, buffer.size() != 0 || tls_pending(stream) != 0, reply.unasked_late_ms);
            // Whether it reaches the client or not (one that ended the
            // connection): the read below finds the connection's end.
            boost::system::error_code late;
            asio::write(stream, asio::buffer(reply.unasked), late);
            count(m_unasked);
        }
        if (!res.keep_alive())
            return;
        // A withheld request's continue skips this, so it never counts toward idle_close_after.
        ++kept;
    }
}

// Sends reply.raw, then unending_bytes bytes made by repeating reply.unending. Worked: raw empty,
// unending "ab", 5 bytes, piece 4: pending becomes "abab" with 1 left, 4 bytes are written, then
// "a". True when all went out; false on a write error or a stop during a pause.
template <class Stream>
bool FakeHttpDevice::send_unending(Stream& stream, const HttpReply& reply)
{
    // Blocks of 64 KiB at full speed, else the reply's pieces.
    const std::size_t piece = reply.piece != 0 ? reply.piece : 64u * 1024u;
    std::string pending = reply.raw;
    std::size_t left = reply.unending_bytes;
    boost::system::error_code ec;
    bool first = true;
    while (!pending.empty() || left != 0) {
        while (pending.size() < piece && left != 0) {
            const std::size_t n = std::min(left, reply.unending.size());
            pending.append(reply.unending, 0, n);
            left -= n;
        }
        const std::size_t n = std::min(piece, pending.size());
        // The pause comes only between writes, never before the first.
        if (!first && reply.gap_ms != 0 && !pause_unless_stopping(reply.gap_ms))
            return false;
        first = false;
        asio::write(stream, asio::buffer(pending.data(), n), ec);
        if (ec)
            return false;
        pending.erase(0, n);
    }
    return true;
}

// Valid requests get the script's replies in order; once it runs out they are withheld. A request
// that is not a bodiless POST with a cookie and a CSRF token counts an error and gets 400 without
// using an entry. The state has its own mutex because handlers are called outside m_mutex,
// possibly from several connection threads at once.
void FakeHttpDevice::on_process_alarm(std::vector<HttpReply> script)
{
    struct State {
        std::mutex mutex;
        std::vector<HttpReply> replies;
        std::size_t next = 0;
    };
    auto state = std::make_shared<State>();
    state->replies = std::move(script);
    on("/API/AI/processAlarm/Get", [this, state](const HttpRequestRecord& r) {
        if (r.method != "POST" || !r.body.empty() || r.field("cookie").empty() || r.field("x-csrftoken").empty()) {
            ++m_alarm_errors;
            HttpReply bad;
            bad.status = 400;
            return bad;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->next < state->replies.size())
            return state->replies[state->next++];
        HttpReply later;
        later.action = HttpReply::withhold;
        return later;
    });
}

// Parses strictly: text after the JSON value is refused. Everything must match exactly, so
// "application/json; charset=utf-8" is refused. Each refusal increments *refused, which must not
// be null, and returns 400; otherwise answer gets the parsed object.
HttpHandler fake_json_endpoint(std::string cookie, std::string token,
                               std::function<HttpReply(const Json::Value& body)> answer,
                               std::shared_ptr<std::atomic<int>> refused)
{
    return [cookie, token, answer, refused](const HttpRequestRecord& r) {
        Json::Value body;
        std::string errors;
        Json::CharReaderBuilder builder;
        builder["failIfExtra"] = true;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const bool parsed = reader->parse(r.body.data(), r.body.data() + r.body.size(), &body, &errors);
        if (r.method != "POST" || r.field("content-type") != "application/json" || r.field("cookie") != cookie ||
            r.field("x-csrftoken") != token || !parsed || !body.isObject()) {
            ++*refused;
            HttpReply bad;
            bad.status = 400;
            bad.body = "{\"error_code\":\"bad_request\"}";
            return bad;
        }
        return answer(body);
    };
}

}  // namespace wjfake
