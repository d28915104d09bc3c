#include "DevConnection.h"

#include "io_service_pool.h"
#include "ssl_context_manager.h"
#include "tls_pins.h"

DevConnection::DevConnection() : m_io(&wj::io_service_pool::instance().get_io_service())
{
    sl_event_init(&m_login_event, true, false);
}

DevConnection::~DevConnection() { sl_event_destroy(&m_login_event); }

void DevConnection::set_login(const session_param& block, unsigned login_type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logged_in.exchange(false, std::memory_order_acq_rel);
    sl_event_reset(&m_login_event);
    m_login = block;
    m_login_type = login_type;
    m_log_prefix = block.log_prefix;
    m_user = block.user;
    m_password = block.password;
}

void DevConnection::update_login(login_update kind, const session_param& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (kind != login_lost)
        m_login = block;
    if (kind == login_done) {
        m_logged_in.exchange(true, std::memory_order_acq_rel);
        sl_event_set(&m_login_event);
    } else {
        m_logged_in.exchange(false, std::memory_order_acq_rel);
        sl_event_reset(&m_login_event);
    }
}

void DevConnection::clear_login()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logged_in.exchange(false, std::memory_order_acq_rel);
    sl_event_reset(&m_login_event);
}

unsigned DevConnection::login_type() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login_type;
}

std::string DevConnection::log_prefix() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log_prefix;
}

std::string DevConnection::user() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

std::string DevConnection::password() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_password;
}

bool DevConnection::encryption_enabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.encryption_enabled != 0;
}

uint8_t DevConnection::message_protection_mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.message_protection_mode;
}

uint32_t DevConnection::digest_request_type() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login.digest_request_type;
}

session_param DevConnection::login_block() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_login;
}

void DevConnection::GetHttpLoginInfo(std::string& cookie, std::string& token, std::string& address, int& port,
                                     bool& tls, bool& encryption, unsigned& login_type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    cookie = m_login.cookie;
    token = m_login.csrf_token;
    address = m_login.real_address;
    port = static_cast<int>(m_login.real_port);
    tls = m_login.protocol == "https";
    encryption = m_login.encryption_enabled != 0;
    login_type = m_login_type;
}

// ---- remembered SRP login ----

std::string DevConnection::srp_pin_name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return "srp:" + wj::tls_pin_name(std::string(), m_login.address, m_login.port);
}

bool DevConnection::srp_login_seen() const
{
    if (m_srp_login_seen.load(std::memory_order_acquire))
        return true;
    return wj::tls_pins::marked(srp_pin_name());
}

void DevConnection::mark_srp_login()
{
    m_srp_login_seen.store(true, std::memory_order_release);
    wj::tls_pins::mark(srp_pin_name(), "1");
}
