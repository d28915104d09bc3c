// The TLS layer of http_pipe: the pipe's construction and end, the TLS
// stream, its handshake with the peer check, its close_notify (its reads
// and writes: http_pipe_tls_io.cpp).
#include "HttpAPI/Net/src/http/http_pipe.h"

#include <utility>

#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>

#include "HttpAPI/Net/src/http/host_text.h"
#include "HttpAPI/Net/src/http/http_pipe_layers.h"
#include "HttpAPI/Net/src/http/ssl_context_manager.h"
#include "HttpAPI/Net/src/http/unasked_answers.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// The authorities first when asked, else (or when no authority signs the
// chain) the peer's public key against its pin (pinned at first contact).
bool peer_accepted(SSL* ssl, const tls_peer_check& peer, bool& pin_refused)
{
    pin_refused = false;
    if (peer.authority_first) {
        switch (tls_peer_authority(ssl, peer.host, peer.pin_name)) {
        case tls_authority::signed_for_host:
            return true;
        case tls_authority::refused:
            return false;
        case tls_authority::unsigned_chain:
            break;
        }
    }
    if (tls_peer_key_accepted(ssl, peer.pin_name))
        return true;
    pin_refused = true;
    return false;
}

}  // namespace

// Here, where the TLS stream is a complete type.
http_pipe::http_pipe(asio::io_context& io, asio::ssl::context* tls) : m_layers(std::make_unique<layers>())
{
    m_layers->tcp = std::make_unique<boost::beast::tcp_stream>(io);
    m_layers->tcp_io.emplace(*m_layers->tcp, m_layers->clock);
    if (tls)
        make_tls(*tls);
}

http_pipe::~http_pipe() = default;

void http_pipe::make_tls(asio::ssl::context& context)
{
    m_layers->tls = std::make_unique<asio::ssl::stream<tcp_layer>>(tcp_layer(*m_layers->tcp, m_layers->clock), context);
}

void http_pipe::handshake(const tls_peer_check& peer, handler done)
{
    auto& stream = *m_layers->tls;
    // A host name goes out as the server name; an address, however it is
    // spelt, does not, nor a name that would read as one.
    const tls_host named = tls_host_of(peer.host);
    if (!named.server_name.empty())
        SSL_set_tlsext_host_name(stream.native_handle(), named.server_name.c_str());
    m_pin_refused = false;
    stream.async_handshake(asio::ssl::stream_base::client, [this, peer, done = std::move(done)](const error_code& ec) {
        if (ec)
            return done(ec);
        m_handshaken = true;
        if (!peer_accepted(m_layers->tls->native_handle(), peer, m_pin_refused))
            return done(boost::system::errc::make_error_code(boost::system::errc::permission_denied));
        done(ec);
    });
}

http_pipe::waiting http_pipe::what_waits(bool* read)
{
    layers& l = *m_layers;
    if (read)
        *read = false;
    if (l.buffer.size() != 0)
        return waiting::answer;
    if (m_peer_ended)
        return waiting::ended;
    // The socket's first byte, or its end, without taking it.
    error_code ec;
    char first = 0;
    l.tcp_io->read_now(asio::buffer(&first, 1), ec, true);
    const bool raw = !ec;
    const bool end = ec && ec != asio::error::would_block;  // the peer's end, a reset
    // Records the TLS layer holds, read or not yet read, come before it.
    SSL* ssl = l.tls ? l.tls->native_handle() : nullptr;
    const bool held = ssl && (SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) != 0);
    if (!raw && !held) {
        m_peer_ended = end;
        return end ? waiting::ended : waiting::none;
    }
    if (!ssl)
        return waiting::answer;
    // The records that came, read through the TLS layer without waiting:
    // application data is an answer, the peer's close_notify (or an end
    // without one) the connection's end; the layer's own records (session
    // tickets, key updates) are taken and leave nothing.
    if (read)
        *read = raw;
    const std::size_t n = l.tls->read_some(l.buffer.prepare(read_block(l.buffer)), ec);
    l.buffer.commit(n);
    if (n != 0)
        return waiting::answer;
    if (ec == asio::error::would_block)
        return waiting::none;
    m_peer_ended = true;
    return waiting::ended;
}

void http_pipe::mark_unasked()
{
    if (!m_connected || !mark_unasked_answer(m_peer))
        return;
    if (net_log_switch(gEnableHttpStatus)) {
        const tcp::endpoint peer = unasked_answer_peer(m_peer);
        net_log_print(net_log_warn, net_log_http_cli,
                      "===[%s:%u] sent an answer that no request asked for: each connection to it carries one "
                      "request from now on\n",
                      net_log_escape(peer.address().to_string()).c_str(), static_cast<unsigned>(peer.port()));
    }
}

bool http_pipe::peer_sends_unasked() const { return m_connected && sends_unasked_answers(m_peer); }

bool http_pipe::may_carry_next()
{
    switch (what_waits()) {
    case waiting::answer:
        mark_unasked();
        return false;
    case waiting::ended:
        return false;
    case waiting::none:
        break;
    }
    return !peer_sends_unasked();
}

void http_pipe::tls_shutdown(handler done)
{
    m_layers->tls->async_shutdown([this, done = std::move(done)](const error_code& ec) {
        error_code ignored;
        m_layers->lowest().socket().close(ignored);
        done(ec);
    });
}

}  // namespace wj
