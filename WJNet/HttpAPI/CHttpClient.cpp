/*
 * Sends one HTTP GET or POST to a caller's URL and hands the answer, summed up as a JSON text, to
 * the caller's callback. Start splits the URL, builds the request and login for a new
 * wj::http_client, and gives the completion a shared result_target rather than the object itself.
 * The completion builds an HttpResultText from the answer. build advances that text in 2 MiB
 * slices, each reposted on the io thread, and then deliver passes the callback gate and calls the
 * callback. Stop shuts the gate through result_target::stop before it stops the clients, and
 * WJNetStopHttpClient keeps a handle whose stop was refused.
 */
#include "HttpAPI/CHttpClient.h"

#include <algorithm>
#include <limits>
#include <new>

#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "WJTiming.h"
#include "HttpAPI/HttpResultText.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"

namespace {

// The body's bytes one step of a result text takes on the io thread.
constexpr std::size_t kResultSlice = 2u * 1024u * 1024u;

// Whole seconds of a time-out in milliseconds, 1 to 3599.
int whole_seconds(unsigned ms) { return static_cast<int>(std::clamp<unsigned>((ms + 999) / 1000, 1, 3599)); }

// A null caller pointer becomes an empty string, never a std::string built from null.
std::string text_or_empty(const char* p) { return p ? std::string(p) : std::string(); }

// The transport's error text: the code's name, and for a reply beyond a
// size limit which limit it was.
std::string error_text(boost::system::error_code code, boost::system::error_code net)
{
    namespace http = boost::beast::http;
    // Only a reply past the body or header limit adds the beast error's text after the code's
    // message, so the caller can tell which limit it was. Any other net error is left out of the
    // text.
    if (net == http::error::body_limit || net == http::error::header_limit)
        return code.message() + ": " + net.message();
    return code.message();
}

}  // namespace

bool CHttpClient::split_url(const std::string& url, url_parts& out)
{
    // parse_uri accepts only absolute URIs, so a URL without a scheme fails here.
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    const boost::urls::url_view u = *parsed;
    // After an authority a path starts with "/" (a port such as "80x" is
    // otherwise read as 80 and a path "x").
    const auto path = u.encoded_path();
    if (!u.has_authority() || u.host_address().empty() || (!path.empty() && path.front() != '/'))
        return false;
    out.scheme = std::string(u.scheme());
    out.host = std::string(u.host_address());
    if (u.has_port()) {
        // A port that is not a number from 1 to 65535 cannot be asked.
        const std::string port(u.port());
        // The check is capped at five digits, so stoi can neither overflow nor accept a sign or
        // spaces. "99999" passes here but fails the range check below, and so does "0".
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.port = std::stoi(port);
        if (out.port < 1 || out.port > 65535)
            return false;
    } else {
        // Only "http" defaults to 80. Every other scheme, "ftp" as well as "https", gets 443 and
        // TLS.
        out.port = out.scheme == "http" ? 80 : 443;
    }
    out.tls = out.scheme != "http";
    out.target = path.empty() ? std::string("/") : std::string(path);
    if (u.has_query())
        out.target += "?" + std::string(u.encoded_query());
    return true;
}

std::string CHttpClient::result_json(int code, const std::string& error_text, unsigned http_code,
                                     const std::string& body, const std::string* cookie, const std::string* token)
{
    HttpResultText text(code, error_text, http_code, body, cookie, token);
    // Loops until step reports the text complete, all on the caller's thread, unlike build, which
    // splits the work into slices.
    while (!text.step(std::numeric_limits<std::size_t>::max())) {
    }
    return text.text();
}

void CHttpClient::result_target::deliver(const std::string& json)
{
    // gate.enter below still refuses once Stop has shut the gate, which covers a stop that lands
    // between this check and the call.
    if (!running.load())
        return;
    const wj::service::callback_gate::pass in = gate.enter();
    if (!in)
        return;
    WJNetHttpClientResult result{};
    result.json = json.c_str();
    result.user = user;
    callback(&result);
}

bool CHttpClient::result_target::stop()
{
    // Off the io threads this waits for a callback under way. On an io thread try_shut fails while
    // the callback runs, and running stays set so the caller can stop again.
    if (!wj::io_service::on_any_thread())
        gate.shut_and_wait();
    else if (!gate.try_shut())
        return false;
    // running is cleared only once the gate is shut. Completions and slices queued later read it
    // and drop their work.
    running = false;
    return true;
}

void CHttpClient::build(std::shared_ptr<result_target> target, wj::io_service& io,
                        std::shared_ptr<HttpResultText> text)
{
    if (!target->running.load())
        return;  // stopped: the text is dropped with the last step
    // step returns false while body remains. A 5 MiB body takes three runs: 0–2 MiB and a post,
    // 2–4 MiB and a post, then the rest and the delivery.
    if (!text->step(kResultSlice)) {
        // The next slice behind what else waits for the io thread (a stop).
        io.post([target = std::move(target), &io, text = std::move(text)]() mutable {
            build(std::move(target), io, std::move(text));
        });
        return;
    }
    target->deliver(text->text());
}

CHttpClient* CHttpClient::Start(const _WJNetHttpClientInfo_& info)
{
    // Only the URL and the callback are required. The body, user, cookie and token may be null.
    if (!info.url || !info.callback)
        return nullptr;
    url_parts parts;
    if (!split_url(info.url, parts)) {
        if (net_log_switch(gEnableHttpStatus))
            net_log_write("[http client] the url cannot be split, no request\n");
        return nullptr;
    }
    std::unique_ptr<CHttpClient> self(new CHttpClient());
    self->m_target->callback = info.callback;
    self->m_target->user = info.user;
    // Only method 1 is a POST. Any other value is a GET, which sends no body even when one is
    // given.
    const bool post = info.method == 1;
    wj::client_info request;
    request.target = parts.target;
    request.body = post ? text_or_empty(info.body) : std::string();
    request.https = parts.tls;
    // Example: an http_object_ms of 2500 gives (2500+999)/1000 = 3 seconds, and 0 gives 1 second.
    // The connect and read time-outs get the same value.
    request.connect_seconds = whole_seconds(wj_timing().http_object_ms.load());
    request.read_seconds = request.connect_seconds;
    request.set_tag("http_client");

    std::shared_ptr<wj::http_client> client = wj::http_client::create();
    wj::login_param login;
    login.ip = parts.host;
    login.port = parts.port;
    // The caller's own URL: its certificate is verified by the authorities
    // first (loaded here, not on the io thread during the handshake).
    login.authority_first = true;
    if (parts.tls)
        wj::tls_load_authorities();
    // The cookie and token are used only as a pair. If either is missing, the user name and
    // password are used, but only when both are given; otherwise the request carries no
    // credentials.
    const bool session = info.cookie && info.token;
    if (session) {
        client->cookie_ = info.cookie;
        client->token_ = info.token;
    } else if (info.user_name && info.password) {
        login.user = info.user_name;
        login.password = info.password;
    }
    client->burn_token_ = text_or_empty(info.burn_token);
    client->order_device_id_ = info.order_device_id;
    (post ? self->m_post : self->m_get) = client;
    // Set before the request goes out, so the completion's running check passes.
    self->m_target->running = true;
    // On failure the unique_ptr frees the object, and its destructor runs Stop.
    if (!client->set_login_param(std::move(login)))
        return nullptr;

    wj::io_service& io = client->io();
    // Captures the shared target and not the CHttpClient, so a completion that runs after the
    // handle is freed touches no freed object.
    auto done = [target = self->m_target, &io](boost::system::error_code code, boost::system::error_code net,
                                               wj::http_client::response& res) {
        if (!target->running.load())
            return;
        const auto cookie = res.find(boost::beast::http::field::set_cookie);
        const auto token = res.find("X-csrftoken");
        std::string cookie_text, token_text;
        // Cookie and token reach the text only together. A reply with only Set-Cookie passes
        // neither.
        const bool both = cookie != res.end() && token != res.end();
        if (both) {
            cookie_text = std::string(cookie->value());
            token_text = std::string(token->value());
        }
        std::shared_ptr<HttpResultText> text;
        // If building the text throws a std::exception, the completion ends without any callback.
        try {
            // The body is taken from the answer, never copied.
            text = std::make_shared<HttpResultText>(code.value(), error_text(code, net), res.result_int(),
                                                    std::move(res.body()), both ? &cookie_text : nullptr,
                                                    both ? &token_text : nullptr);
        } catch (const std::exception&) {
            return;
        }
        build(target, io, std::move(text));
    };
    if (post)
        client->async_post(std::move(request), done);
    else
        client->async_get(std::move(request), done);
    // The raw pointer becomes the caller's handle, to be freed only through WJNetStopHttpClient.
    return self.release();
}

bool CHttpClient::Stop()
{
    // A refused stop returns before touching either client, so the object is left unchanged.
    if (!m_target->stop())
        return false;
    if (m_get)
        m_get->stop();
    if (m_post)
        m_post->stop();
    m_get.reset();
    m_post.reset();
    return true;
}

CHttpClient::~CHttpClient() { Stop(); }

extern "C" {

void* WJNetStartHttpClient(const _WJNetHttpClientInfo_* info)
{
    if (!info)
        return nullptr;
    // Any std::exception from Start becomes a null handle, so none crosses the C boundary.
    try {
        return CHttpClient::Start(*info);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void WJNetStopHttpClient(void** handle)
{
    // A null or already-cleared handle is a no-op, so a second stop after a successful one does
    // nothing.
    if (!handle || !*handle)
        return;
    auto* client = static_cast<CHttpClient*>(*handle);
    if (!client->Stop()) {
        net_log_print(net_log_warn, net_log_wrapper,
                      "http client: a stop on an io thread while its callback runs on the other one is refused, stop "
                      "it again once the callback has returned\n");
        return;  // the handle stays
    }
    // The caller's handle is cleared right after the delete, so it never points at the freed
    // object.
    delete client;
    *handle = nullptr;
}

}  // extern "C"
