#include "link/InnerPoll.h"

#include <atomic>

#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/Net/src/http/http_client.h"

namespace wj {
namespace link {

namespace {

class InnerPoll : public MediaStream {
public:
    InnerPoll(DevConnection& connection, const stream_open& open, const stream_events& events,
              sl_event* stop_event)
        : m_connection(connection), m_open(open), m_events(events), m_stop_event(stop_event),
          m_client(http_client::create())
    {
    }

    void prepare() override { m_stopped = false; }
    void attempt() override;
    void stop() override
    {
        m_stopped = true;
        m_client->stop();
    }
    void finish() override { m_client->stop(); }
    bool send_frame(const uint8_t*, uint32_t, bool) override { return false; }
    bool send_heartbeat() override { return true; }
    bool send_message(uint16_t, uint16_t, const std::vector<uint8_t>&) override { return false; }
    void request_more() override {}

private:
    bool stop_set() const { return m_stopped.load() || sl_event_wait(m_stop_event, 0) == 1; }

    DevConnection& m_connection;
    const stream_open m_open;
    const stream_events m_events;
    sl_event* const m_stop_event;
    const std::shared_ptr<http_client> m_client;
    std::atomic<bool> m_stopped{false};
};

void InnerPoll::attempt()
{
    const DevHttpLogin settings = dev_http_login(m_connection);
    if (stop_set())
        return;
    dev_http_client_start(*m_client, settings);
    // A stop that came before the client ran found nothing to stop: it is
    // seen here. One that comes later stops the running client.
    if (stop_set()) {
        m_client->stop();
        return;
    }
    m_events.step(stream_step::opened, step_info{});
    bool failed = true;
    for (;;) {
        std::string answer;
        if (!poll_post(*m_client, m_open.poll_target, settings.tls, answer) || !m_events.answer(answer))
            break;
        if (stop_set() || !m_connection.logged_in()) {
            failed = false;
            break;
        }
    }
    m_client->stop();
    step_info info;
    info.back_off = failed;
    m_events.step(stream_step::ended, info);
}

}  // namespace

std::unique_ptr<MediaStream> inner_poll(DevConnection& connection, const stream_open& open,
                                        const stream_events& events, sl_event* stop_event)
{
    return std::make_unique<InnerPoll>(connection, open, events, stop_event);
}

bool poll_post(http_client& client, const std::string& target, bool tls, std::string& answer)
{
    client_info info;
    info.target = target;
    info.https = tls;
    info.set_tag(target);
    bool ok = false;
    client.post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                     const http_client::response& res) {
        ok = code.value() == static_cast<int>(http_err::operation_success) && res.result_int() == 200;
        if (ok)
            answer = res.body();
    });
    return ok;
}

}  // namespace link
}  // namespace wj
