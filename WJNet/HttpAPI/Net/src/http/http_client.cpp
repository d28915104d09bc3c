#include "HttpAPI/Net/src/http/http_client.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <optional>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include "WJTiming.h"
#include "HttpAPI/crypto/http_auth.h"
#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/http/tls_pins.h"
#include "HttpAPI/Net/src/message/probe_message.h"

namespace wj {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ------------------------------------------------------------------ errors

namespace {

const char* http_err_name(int value)
{
    static const char* const names[] = {"app_stopped",    "new_err",       "generate_auth_err", "shutdown_err",
                                        "read_timeout",   "read_err",      "write_timeout",     "write_err",
                                        "handshake_err",  "connect_timeout", "connect_err",     "resolve_err",
                                        "scheme_err",     "unknown_err",   "operation_fail",    "operation_success"};
    if (value < -15 || value > 0)
        return "unknown_err";
    return names[value + 15];
}

class http_err_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "http_err_category"; }
    std::string message(int value) const override { return http_err_name(value); }
};

const char kEventCheck[] = "/API/Event/Check";
const int kMaxSeconds = 3599;
const std::size_t kMaxPreambleText = 255;  // of the debug preamble that opens an own-P2P login

bool has_control(const std::string& s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A time-out in milliseconds: 0 takes the setting, 1..3599 seconds are the
// caller's; anything else is refused (0).
unsigned timeout_ms(int seconds, unsigned setting)
{
    if (seconds == 0)
        return setting;
    if (seconds < 1 || seconds > kMaxSeconds)
        return 0;
    return static_cast<unsigned>(seconds) * 1000u;
}

// The bounds of a request beyond the time-outs of its steps. Its reply's
// (a span of 0: none): the caller's limit of the reply as a whole, else,
// for a blocking request whose caller waits for it, the timing setting's
// span and fair rate (a reply that keeps that rate goes on, reply_pace.h).
// Asynchronous requests are bounded by silence only (a long reply that
// keeps coming is read whole). A blocking request as a whole ends at the
// timing setting's http_blocking_ms after it was asked, however its replies
// keep their rate.
request_bound bound_of(const client_info& info, bool blocking, std::chrono::steady_clock::time_point asked)
{
    request_bound bound;
    if (info.reply_seconds > 0) {
        bound.reply.span = std::chrono::milliseconds(timeout_ms(info.reply_seconds, 0));
    } else if (blocking) {
        bound.reply.span = std::chrono::milliseconds(wj_timing().http_reply_ms.load());
        bound.reply.fair_rate = wj_timing().http_reply_rate.load();
    }
    if (blocking)
        bound.end = asked + std::chrono::milliseconds(wj_timing().http_blocking_ms.load());
    return bound;
}

}  // namespace

const boost::system::error_category& http_err_category()
{
    static const http_err_category_impl category;
    return category;
}

error_code make_error_code(http_err e) { return error_code(static_cast<int>(e), http_err_category()); }

std::string host_field(const std::string& ip)
{
    if (ip.find(':') != std::string::npos && ip[0] != '[')
        return "[" + ip + "]";
    return ip;
}

void client_info::set_tag(const std::string& text)
{
    const std::size_t n = text.size() < sizeof(tag) - 1 ? text.size() : sizeof(tag) - 1;
    std::memcpy(tag, text.data(), n);
    tag[n] = '\0';
}

// -------------------------------------------------------------- connection

// One connection of a client. Lives through its pending handlers and its
// hold timer; holds its client alive.
class private_client : public std::enable_shared_from_this<private_client> {
public:
    private_client(std::shared_ptr<http_client> owner, const client_info& info, bool post, unsigned connect_ms,
                   unsigned read_ms, const request_bound& bound)
        : m_owner(std::move(owner)),
          m_target(info.target),
          m_body(info.body),
          m_https(info.https),
          m_post(post),
          m_tag(info.tag[0] ? std::string(info.tag, strnlen(info.tag, sizeof(info.tag))) : std::string("empty")),
          m_hold(m_owner->m_io.get_io_context()),
          m_connect_ms(connect_ms),
          m_read_ms(read_ms),
          m_bound(bound),
          m_body_limit(info.body_limit)
    {
        new_pipe();
    }

    bool https() const { return m_https; }
    bool closed() const { return m_closed; }
    // Whether the connection may carry the next request: not once its peer
    // sent what no request asked for, here or on any other connection of
    // the library (http_pipe::may_carry_next).
    bool may_carry_next() { return m_pipe->may_carry_next(); }
    const std::string& target() const { return m_target; }

    void start()
    {
        auto self = shared_from_this();
        m_hold.expires_at(asio::steady_timer::time_point::max());
        m_hold.async_wait([self](const error_code&) {});
        build_request();
        connect();
    }

    // The next request on this kept connection.
    void send(const client_info& info, bool post, const request_bound& bound)
    {
        m_target = info.target;
        m_body = info.body;
        m_post = post;
        m_body_limit = info.body_limit;
        m_bound = bound;
        m_reused = true;
        build_request();
        write_request();
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_hold.cancel();
        if (m_owner->m_connection.lock().get() == this)
            m_owner->m_connection.reset();
        m_pipe->cancel();
        if (m_busy || m_writing)
            return;  // the pending handler ends in fail(), which finds the connection closed
        if (m_https && m_pipe->handshaken()) {
            m_pipe->expires_after(std::chrono::milliseconds(m_read_ms));
            auto self = shared_from_this();
            m_pipe->tls_shutdown([self](const error_code&) {});
        } else {
            m_pipe->close();
        }
    }

private:
    void new_pipe()
    {
        m_pipe = std::make_unique<http_pipe>(m_owner->m_io.get_io_context(), m_https ? &WJNetNS::ssl_context_manager::context() : nullptr);
    }

    bool running() const { return m_owner->m_app_running; }

    // The deadline of a step of ms, cut to the end of the request as a
    // whole.
    std::chrono::milliseconds step(unsigned ms) const
    {
        using namespace std::chrono;
        const milliseconds want(ms);
        if (m_bound.end == steady_clock::time_point::max())
            return want;
        const auto left = duration_cast<milliseconds>(m_bound.end - steady_clock::now());
        if (left < milliseconds(0))
            return milliseconds(0);
        return left < want ? left : want;
    }

    void connect()
    {
        ++m_connect_count;
        m_busy = true;
        m_pipe->expires_after(step(m_connect_ms));
        auto self = shared_from_this();
        m_pipe->connect(m_owner->m_results,
                        [self](const error_code& ec, const tcp::endpoint&) { self->on_connect(ec); });
    }

    void on_connect(const error_code& ec)
    {
        m_busy = false;
        if (!running())
            return fail(http_err::app_stopped, error_code());
        if (http_timed_out(ec))
            return fail(http_err::connect_timeout, ec);
        if (ec)
            return fail(http_err::connect_err, ec);
        if (m_owner->m_login.options[0] && !m_target.empty()) {
            m_preamble = wjprobe::build_debug_preamble(m_target.c_str(), m_tag.c_str(), kMaxPreambleText);
            m_writing = true;
            auto self = shared_from_this();
            m_pipe->write_raw(m_preamble, [self](const error_code& e) {
                self->m_writing = false;
                if (!self->running())
                    return self->fail(http_err::app_stopped, error_code());
                if (e)
                    return self->fail(http_err::write_err, e);
                self->after_connect();
            });
            return;
        }
        after_connect();
    }

    // TLS: the peer's certificate by the authorities first when the login
    // asks for it, else (or when no authority signs it) its public key
    // against its pin (pinned at first contact).
    void after_connect()
    {
        if (!m_https)
            return write_request();
        const login_param& login = m_owner->m_login;
        tls_peer_check peer;
        peer.host = login.ip;
        peer.pin_name = tls_pin_name(login.pin_id, login.ip, static_cast<unsigned>(login.port));
        peer.authority_first = login.authority_first;
        m_busy = true;
        auto self = shared_from_this();
        m_pipe->handshake(peer, [self, name = peer.pin_name](const error_code& ec) {
            self->m_busy = false;
            if (!self->running())
                return self->fail(http_err::app_stopped, error_code());
            if (self->m_pipe->pin_refused() && net_log_switch(gEnableHttpStatus))
                net_log_print(net_log_err, net_log_http_cli, "===[ip:%s, this:%p]: the TLS key of %s was refused\n",
                              self->m_owner->label().c_str(), static_cast<void*>(self->m_owner.get()),
                              net_log_escape(name).c_str());
            if (ec)
                return self->fail(http_err::handshake_err, ec);
            self->write_request();
        });
    }

    // A request is built anew each time; its Authorization is its own
    // (computed for its method and target under the client's last
    // challenge, or none).
    void build_request()
    {
        http_client& o = *m_owner;
        http_request_start(m_request, m_post ? http::verb::post : http::verb::get, m_target,
                           host_field(o.m_login.ip));
        if (m_post) {
            m_request.body() = m_body;
            m_request.prepare_payload();
        }
        m_request.set(http::field::content_type, "application/json");
        // Values from the device never break the header.
        if (!o.cookie_.empty() && !o.token_.empty() && !has_control(o.cookie_) && !has_control(o.token_)) {
            m_request.set(http::field::cookie, o.cookie_);
            m_request.set("X-csrftoken", o.token_);
        }
        if (!o.burn_token_.empty() && !has_control(o.burn_token_))
            m_request.set("x-burn-token", o.burn_token_);
        if (o.order_device_id_ != 0)
            m_request.set("x_order_device_id", std::to_string(o.order_device_id_));
        o.m_auth.prepare(m_request, o.m_login.user, o.m_login.password, m_https);
    }

    void write_request()
    {
        m_writing = true;
        m_pipe->expires_after(step(m_read_ms));
        auto self = shared_from_this();
        m_pipe->write(m_request, [self](const error_code& ec) { self->on_write(ec); });
    }

    void on_write(const error_code& ec)
    {
        m_writing = false;
        if (!running())
            return fail(http_err::app_stopped, error_code());
        if (http_timed_out(ec))
            return fail(http_err::write_timeout, ec);
        if (ec && again_on_a_new_connection())
            return;
        if (ec)
            return fail(http_err::write_err, ec);
        m_busy = true;
        // The read seconds bound each silence of the reply; the reply as a
        // whole is bounded when the caller asks, a blocking request's by its
        // progress and by the end of the request as a whole.
        read_timing timing;
        timing.silence = std::chrono::milliseconds(m_read_ms);
        timing.whole = m_bound.reply.span;
        timing.fair_rate = m_bound.reply.fair_rate;
        timing.end = m_bound.end;
        auto self = shared_from_this();
        m_pipe->read(m_body_limit, [self](const error_code& e) { self->on_read(e); }, timing);
    }

    // A kept connection that the peer closed while it was idle (its keep-
    // alive time passed) fails the next request before any byte of an
    // answer: the peer never took the request, so it goes out once more on
    // a new connection to the same endpoints, as HTTP clients do (RFC 9110
    // 9.2.2; a POST too, since no byte came back).
    bool again_on_a_new_connection()
    {
        if (!m_reused || m_closed || m_pipe->reply_started())
            return false;
        m_reused = false;
        if (net_log_switch(gEnableHttpStatus))
            net_log_print(net_log_info, net_log_http_cli,
                          "===[ip:%s, this:%p]: start post(%d):%s, dbg_msg:%s, kept connection closed, connect_socket\n",
                          m_owner->label().c_str(), static_cast<void*>(m_owner.get()), m_https ? 1 : 0,
                          net_log_escape(m_target).c_str(), net_log_escape(m_tag).c_str());
        m_pipe->close();
        new_pipe();
        connect();
        return true;
    }

    void on_read(const error_code& ec)
    {
        m_busy = false;
        if (!running())
            return fail(http_err::app_stopped, error_code());
        if (http_timed_out(ec))
            return fail(http_err::read_timeout, ec);
        if (ec && again_on_a_new_connection())
            return;
        if (ec)
            return fail(http_err::read_err, ec);
        http_response& reply = m_pipe->reply();
        if (reply.result_int() == 401) {
            const std::string challenge(reply[http::field::www_authenticate]);
            const login_param& login = m_owner->m_login;
            if (!m_owner->m_auth.answer(m_request, challenge, login.user, login.password, m_https))
                return fail(http_err::generate_auth_err, error_code());
            m_reused = false;  // the 401 was an answer: the peer took the connection
            if (reply.keep_alive() && m_pipe->may_carry_next())
                return write_request();
            // Again on a new connection to the same endpoints.
            m_pipe->close();
            new_pipe();
            return connect();
        }
        // What the log and the connection need, taken before the completion
        // (which may take the body).
        const unsigned status = reply.result_int();
        const bool kept = status == 200 && reply.keep_alive() && m_pipe->may_carry_next();
        const std::size_t body_size = reply.body().size();
        const std::string body_text = status == 200 || !net_log_switch(gEnableHttpStatus) ? std::string()
                                      : reply.body().empty() ? std::string("empty body")
                                                             : net_log_escape(reply.body(), 255);
        bool sent = false;
        if (!m_closed)
            sent = m_owner->deliver(make_error_code(http_err::operation_success), ec, reply);
        log_response(status, body_size, body_text, sent);
        if (!kept)
            close();
        else if (!m_closed)
            watch();
    }

    // A kept connection waits for the next request: bytes that come
    // meanwhile are an answer that no request asked for (a device that
    // answered the last one twice, late), which marks the device, and the
    // connection ends, as it does where the device ended it (its close,
    // its close_notify); the next request goes out on a new one.
    void watch()
    {
        auto self = shared_from_this();
        m_pipe->watch_idle([self] { self->close(); });
    }

    void log_response(unsigned status, std::size_t body_size, const std::string& body_text, bool sent)
    {
        if (!net_log_switch(gEnableHttpStatus))
            return;
        if (status == 200) {
            if (m_target != kEventCheck)
                net_log_print(net_log_info, net_log_http_cli,
                              "===[ip:%s, this:%p]: stop post:%s, callback data:%d===<%d>, send_to_app:%d\n",
                              m_owner->label().c_str(), static_cast<void*>(m_owner.get()),
                              net_log_escape(m_target).c_str(), status, static_cast<int>(body_size), sent ? 1 : 0);
            return;
        }
        net_log_print(net_log_err, net_log_http_cli,
                      "===[ip:%s, this:%p]: stop post:%s, callback data:%d===<%s>, send_to_app:%d\n",
                      m_owner->label().c_str(), static_cast<void*>(m_owner.get()), net_log_escape(m_target).c_str(),
                      status, body_text.c_str(), sent ? 1 : 0);
    }

    void fail(http_err code, const error_code& ec)
    {
        if (!m_closed) {
            const bool sent = m_owner->deliver(make_error_code(code), ec);
            m_owner->log_failure(m_target, make_error_code(code), ec, sent);
        }
        close();
    }

    std::shared_ptr<http_client> m_owner;
    std::string m_target;
    std::string m_body;
    bool m_https;
    bool m_post;
    std::string m_tag;
    std::string m_preamble;
    int m_connect_count = 0;
    std::unique_ptr<http_pipe> m_pipe;
    http_request m_request;
    bool m_busy = false;  // a connect, handshake or read is pending
    bool m_writing = false;
    bool m_closed = false;
    asio::steady_timer m_hold;
    unsigned m_connect_ms;
    unsigned m_read_ms;
    request_bound m_bound;
    std::size_t m_body_limit;
    bool m_reused = false;  // the request went out on a connection kept from an earlier one
};

// ------------------------------------------------------------------ client

struct http_client::waiter {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
};

std::shared_ptr<http_client> http_client::create() { return std::shared_ptr<http_client>(new http_client()); }

http_client::http_client()
    : m_io(io_service_pool::instance().get_io_service()), m_resolver(m_io.get_io_context())
{
    m_empty.version(11);
    m_empty.result(http::status::ok);
    if (net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_info, net_log_http_cli, "===[ip:null, this:%p]: create http_client\n",
                      static_cast<void*>(this));
}

http_client::~http_client()
{
    if (net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_info, net_log_http_cli, "===[ip:%s, this:%p]: destroy http_client\n", label().c_str(),
                      static_cast<void*>(this));
}

std::string http_client::label() const
{
    return net_log_escape(m_login.log_prefix.empty() ? m_login.ip : m_login.log_prefix);
}

bool http_client::set_login_param(login_param login)
{
    auto self = shared_from_this();
    if (!m_io.may_wait()) {
        // From another io thread, which must not wait for this one: the
        // login is taken before any request asked after this call.
        m_io.post([self, login = std::move(login)]() mutable { self->take_login(std::move(login)); });
        return true;
    }
    bool ok = false;
    const std::function<void()> work = [&] { ok = take_login(std::move(login)); };
    if (!m_io.sync(work))
        work();  // a stopped pool runs no handler of this client meanwhile
    return ok;
}

bool http_client::take_login(login_param login)
{
    if (m_app_running)
        return false;
    // The endpoints of another address are not kept for this one.
    if (login.ip != m_login.ip || login.port != m_login.port)
        m_results = {};
    m_login = std::move(login);
    m_auth.reset();
    m_app_running = true;
    // Kept until stopped: the library's release stops it if the owner did not.
    m_io.track(weak_from_this(), "http client " + label(), [this] {
        const bool was_running = m_app_running;
        stop_in_loop();
        return was_running;
    });
    return true;
}

void http_client::stop()
{
    auto self = shared_from_this();
    const std::function<void()> work = [self] { self->stop_in_loop(); };
    if (!m_io.may_wait())
        m_io.post(work);  // from another io thread: not waited for
    else if (!m_io.sync(work))
        work();
}

void http_client::stop_in_loop()
{
    m_app_running = false;
    // A resolution under way ends here (and, should its result be on its
    // way already, finds the count changed); requests posted before now
    // end with "app_stopped".
    m_stops.fetch_add(1);
    m_resolver.cancel();
    const bool sent = deliver(make_error_code(http_err::app_stopped), error_code());
    log_failure("null", make_error_code(http_err::app_stopped), error_code(), sent);
    if (auto c = m_connection.lock())
        c->close();
    m_connection.reset();
}

void http_client::fail_at_once(const callback& completion, http_err code) const
{
    response empty = m_empty;
    completion(make_error_code(code), error_code(), empty);
}

bool http_client::deliver(error_code code, error_code net)
{
    response empty = m_empty;
    return deliver(code, net, empty);
}

bool http_client::deliver(error_code code, error_code net, response& res)
{
    if (!m_callback)
        return false;
    callback cb = std::move(m_callback);
    m_callback = nullptr;
    cb(code, net, res);
    return true;
}

void http_client::log_failure(const std::string& target, error_code code, error_code net, bool sent)
{
    if (!net_log_switch(gEnableHttpStatus))
        return;
    net_log_print(net_log_err, net_log_http_cli, "===[ip:%s, this:%p]: stop post:%s, callback fail:%s===<%d-%s>, send_to_app:%d\n",
                  label().c_str(), static_cast<void*>(this), net_log_escape(target).c_str(), code.message().c_str(),
                  net.value(), net.message().c_str(), sent ? 1 : 0);
}

void http_client::post(client_info info, callback completion, bool fresh)
{
    if (io_service::on_any_thread()) {
        // It would wait for itself, or one io thread for another.
        fail_at_once(completion, http_err::operation_fail);
        return;
    }
    if (!m_io.running()) {
        fail_at_once(completion, http_err::app_stopped);
        return;
    }
    auto w = std::make_shared<waiter>();
    callback wrapped = [w, &completion](error_code code, error_code net, response& res) {
        completion(code, net, res);
        std::lock_guard<std::mutex> lock(w->mutex);
        w->done = true;
        w->cond.notify_all();
    };
    request(std::move(info), std::move(wrapped), true, fresh, true);
    std::unique_lock<std::mutex> lock(w->mutex);
    w->cond.wait(lock, [&] { return w->done; });
}

void http_client::async_post(client_info info, callback completion)
{
    request(std::move(info), std::move(completion), true, false, false);
}

void http_client::async_get(client_info info, callback completion)
{
    request(std::move(info), std::move(completion), false, false, false);
}

void http_client::request(client_info info, callback completion, bool post, bool fresh, bool blocking)
{
    auto self = shared_from_this();
    const unsigned stops = m_stops.load();
    const request_bound bound = bound_of(info, blocking, std::chrono::steady_clock::now());
    m_io.post([self, info = std::move(info), completion = std::move(completion), post, fresh, stops,
               bound]() mutable {
        if (self->m_stops.load() != stops) {
            // Stopped after it was asked: it belongs to the stopped login.
            self->fail_at_once(completion, http_err::app_stopped);
            return;
        }
        if (self->m_callback) {
            // One request at a time: the pending one keeps its completion.
            self->fail_at_once(completion, http_err::operation_fail);
            return;
        }
        if (fresh)
            self->m_results = {};
        self->m_callback = std::move(completion);
        self->start_in_loop(info, post, bound);
    });
}

void http_client::start_in_loop(const client_info& info, bool post, const request_bound& bound)
{
    const char* tag = info.tag[0] ? info.tag : "empty";
    const std::string target = net_log_escape(info.target);
    const std::string tag_text = net_log_escape(std::string(tag, strnlen(tag, sizeof(info.tag))));
    const bool quiet = info.target == kEventCheck || !net_log_switch(gEnableHttpStatus);
    const auto log_start = [&](const char* what) {
        if (!quiet)
            net_log_print(net_log_info, net_log_http_cli, "===[ip:%s, this:%p]: start post(%d):%s, dbg_msg:%s, %s\n",
                          label().c_str(), static_cast<void*>(this), info.https ? 1 : 0, target.c_str(),
                          tag_text.c_str(), what);
    };
    if (!m_app_running) {
        log_start("result:closed because app stopped");
        deliver(make_error_code(http_err::app_stopped), error_code());
        return;
    }
    if (timeout_ms(info.connect_seconds, 1) == 0 || timeout_ms(info.read_seconds, 1) == 0 ||
        timeout_ms(info.reply_seconds, 1) == 0 ||
        info.target.empty() || info.target.find_first_of(" \t\r\n") != std::string::npos) {
        const bool sent = deliver(make_error_code(http_err::operation_fail), error_code());
        log_failure(info.target, make_error_code(http_err::operation_fail), error_code(), sent);
        return;
    }
    if (!m_results.empty()) {
        const auto c = m_connection.lock();
        // A kept connection on which the peer sent more than it was
        // asked for (a second reply) is not used again: what it sent
        // would be taken for the answer to this request. Nor is one to a
        // peer that did so on any connection: a second answer that comes
        // after this request went out could not be told from its own.
        if (c && !c->closed() && c->https() == info.https && c->may_carry_next()) {
            log_start("send_request");
            c->send(info, post, bound);
        } else {
            log_start("connect_socket");
            connect_socket(info, post, bound);
        }
        return;
    }
    log_start("async_resolve");
    auto self = shared_from_this();
    const unsigned stops = m_stops.load();
    http_resolve(m_resolver, m_login.ip, std::to_string(m_login.port),
                 [self, info, post, bound, stops](const error_code& ec, tcp::resolver::results_type results) {
                     // A stop came meanwhile: its completion was called
                     // then, and what runs now is another login's.
                     if (self->m_stops.load() != stops)
                         return;
                     if (ec) {
                         const bool sent =
                             self->deliver(make_error_code(http_err::resolve_err), ec);
                         self->log_failure(info.target, make_error_code(http_err::resolve_err), ec, sent);
                         return;
                     }
                     self->m_results = std::move(results);
                     self->connect_socket(info, post, bound);
                 });
}

void http_client::connect_socket(const client_info& info, bool post, const request_bound& bound)
{
    if (auto c = m_connection.lock())
        c->close();
    m_connection.reset();
    std::shared_ptr<private_client> c;
    try {
        c = std::make_shared<private_client>(shared_from_this(), info, post,
                                             timeout_ms(info.connect_seconds, wj_timing().http_connect_ms.load()),
                                             timeout_ms(info.read_seconds, wj_timing().http_read_ms.load()),
                                             bound);
    } catch (const std::exception&) {
        const bool sent = deliver(make_error_code(http_err::new_err), error_code());
        log_failure(info.target, make_error_code(http_err::new_err), error_code(), sent);
        return;
    }
    m_connection = c;
    c->start();
}

}  // namespace wj
