#include "link/InnerPoll.h"

#include <mutex>

#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/HttpApiRequest.h"

namespace wj {
namespace link {

namespace {

class InnerPoll : public MediaStream {
public:
    InnerPoll(DevConnection& connection, const stream_open& open, const stream_events& events,
              sl_event* stop_event)
        : m_connection(connection), m_open(open), m_events(events), m_stop_event(stop_event),
          m_api(std::make_shared<HttpApiRequest>(connection))
    {
    }

    // A stopped request never begins again: a new run gets a new one.
    void prepare() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_api->stopped())
            m_api = std::make_shared<HttpApiRequest>(m_connection);
    }
    void attempt() override;
    void stop() override { api()->stop(); }
    void finish() override { api()->end(); }
    bool send_frame(const uint8_t*, uint32_t, bool) override { return false; }
    bool send_heartbeat() override { return true; }
    bool send_message(uint16_t, uint16_t, const std::vector<uint8_t>&) override { return false; }
    void request_more() override {}

private:
    std::shared_ptr<HttpApiRequest> api() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_api;
    }

    DevConnection& m_connection;
    const stream_open m_open;
    const stream_events m_events;
    sl_event* const m_stop_event;
    // m_mutex guards the pointer only: prepare (the task) replaces a
    // stopped request, stop (any thread) takes the current one.
    mutable std::mutex m_mutex;
    std::shared_ptr<HttpApiRequest> m_api;
};

void InnerPoll::attempt()
{
    const std::shared_ptr<HttpApiRequest> api = this->api();
    const auto stop_set = [&] { return api->stopped() || sl_event_wait(m_stop_event, 0) == 1; };
    const DevHttpLogin settings = dev_http_login(m_connection);
    if (stop_set())
        return;
    // A stop before or while the client takes the login leaves it stopped;
    // a later one stops the running client. Any other refusal shows as a
    // failed poll.
    api->begin(settings);
    if (stop_set()) {
        api->end();
        return;
    }
    m_events.step(stream_step::opened, step_info{});
    api_post poll;
    poll.target = m_open.poll_target;
    poll.tag = m_open.poll_target;
    bool failed = true;
    for (;;) {
        api_answer answer;
        if (!api->post(poll, answer) || answer.status != 200 || !m_events.answer(answer.body))
            break;
        if (stop_set() || !m_connection.logged_in()) {
            failed = false;
            break;
        }
    }
    api->end();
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

}  // namespace link
}  // namespace wj
