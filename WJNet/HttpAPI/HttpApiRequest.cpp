#include "HttpAPI/HttpApiRequest.h"

#include <utility>

namespace wj {

HttpApiRequest::HttpApiRequest(DevConnection& dev) : m_dev(dev), m_client(http_client::create()) {}

HttpApiRequest::~HttpApiRequest() = default;

bool HttpApiRequest::begin()
{
    const DevHttpLogin settings = dev_http_login(m_dev);
    return settings.has_session() && begin(settings);
}

bool HttpApiRequest::begin(const DevHttpLogin& settings)
{
    m_tls = settings.tls;
    // Not under m_mutex: the login waits for the io thread, where a stop
    // may wait for that mutex. A stop that came before the client had its
    // login is seen here and stops it again; a later one stops it itself.
    const bool started = dev_http_client_start(*m_client, settings);
    if (stopped()) {
        m_client->stop();
        return false;
    }
    return started;
}

bool HttpApiRequest::post(const api_post& request, api_answer& answer)
{
    client_info info;
    info.target = request.target;
    info.body = request.body;
    info.https = m_tls;
    info.body_limit = request.body_limit;
    info.set_tag(request.tag);
    bool answered = false;
    m_client->post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                        const http_client::response& res) {
        if (code)
            return;
        answer.status = res.result_int();
        answer.body = res.body();
        answered = true;
    });
    return answered;
}

void HttpApiRequest::end() { m_client->stop(); }

void HttpApiRequest::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_client->stop();
}

bool HttpApiRequest::stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

bool http_api_post(DevConnection& dev, const api_post& request, api_answer& answer)
{
    // No client is made for a login without a session.
    const DevHttpLogin settings = dev_http_login(dev);
    if (!settings.has_session())
        return false;
    HttpApiRequest api(dev);
    if (!api.begin(settings))
        return false;
    const bool answered = api.post(request, answer);
    api.end();
    return answered;
}

}  // namespace wj
