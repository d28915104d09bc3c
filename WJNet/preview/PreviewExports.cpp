// The live preview exports: subscriptions share one DevPreview per
// connection and sharing key; the connection's preview-list lock is held
// for every start and stop, but not while a stream ends (its task's end may
// wait for an io thread whose callback starts a preview meanwhile).
#include <cstring>
#include <memory>

#include "servicekit/CallbackScope.h"
#include "servicekit/ServiceEnd.h"
#include "servicekit/StopWait.h"
#include "DevConnection.h"
#include "preview/DevPreview.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/io/io_service.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace {

DevPreview* preview_of(void* entry) { return static_cast<DevPreview*>(entry); }

// Inside a preview callback of the connection this thread holds a
// preview's subscriber lock, which a start or stop would wait for.
bool refused_inside_callback(DevConnection* dev, const char* what)
{
    if (!wj::service::callback_scope::inside_previews_of(dev))
        return false;
    net_log_print(net_log_warn, net_log_wrapper,
                  "%s from inside a preview callback of the same connection refused, do it after the callback "
                  "returned\n",
                  what);
    return true;
}

}  // namespace

extern "C" {

void* WJNetStartPreviewV1(void* connection, const WJNetPreviewParamV1* param)
{
    if (!connection || !param)
        return nullptr;
    auto* dev = static_cast<DevConnection*>(connection);
    if (refused_inside_callback(dev, "preview start"))
        return nullptr;
    const DevPreview::Key key = DevPreview::key_of(*param);
    void* handle = nullptr;
    dev->with_previews([&](DevConnection::preview_registry& previews) {
        DevPreview* preview = preview_of(previews.find([&key](void* entry) { return preview_of(entry)->Serves(key); }));
        const bool created = preview == nullptr;
        if (created)
            preview = new DevPreview(dev);
        handle = preview->Subscribe(*param);
        if (created) {
            if (handle)
                previews.add(preview);
            else
                delete preview;
        }
        if (handle)
            previews.subscriber_added();
    });
    return handle;
}

void* WJNetStartPreview(void* connection, const WJNetPreviewParam* param)
{
    if (!connection || !param)
        return nullptr;
    WJNetPreviewParamV1 v1;
    std::memset(&v1, 0, sizeof(v1));
    v1.channel = param->channel;
    v1.type = param->type;
    v1.content = param->content;
    v1.timepos = param->timepos;
    v1.protocol = param->protocol;
    v1.autoreconnect = param->autoreconnect;
    v1.data_callback = param->data_callback;
    v1.user_data = param->user_data;
    v1.quiet = param->quiet;
    v1.reserved = param->reserved;
    v1.status_callback = param->status_callback;
    return WJNetStartPreviewV1(connection, &v1);
}

void WJNetStopPreview(void* connection, void** handle)
{
    if (!connection || !handle || !*handle)
        return;
    auto* dev = static_cast<DevConnection*>(connection);
    if (refused_inside_callback(dev, "preview stop"))
        return;  // the handle stays: the preview still runs
    // On an io thread nothing is waited for: a delivery running on another
    // thread refuses the stop, and the end of a stream whose last
    // subscriber this was follows on a worker; unless the thread's stops
    // may wait (StopWait.h): for a worker outside the lock, and for the
    // delivery as a stop elsewhere does.
    const bool io_thread = wj::io_service::on_any_thread();
    wj::service::stop_wait wait("preview");
    bool wait_delivery = !io_thread;
    std::unique_ptr<wj::service::service_end> later;
    DevPreview* ended = nullptr;  // the stream of the last subscriber, out of the list
    const char* refused = nullptr;
    bool no_worker = false;
    const auto unsubscribe = [&](DevConnection::preview_registry& previews) {
        // The owner is looked up among the connection's streams, so a
        // handle of another connection, or one already stopped, changes
        // nothing.
        DevPreview* preview =
            preview_of(previews.find([handle](void* entry) { return preview_of(entry)->HasSubscriber(*handle); }));
        if (!preview)
            return;
        if (io_thread && preview->SubscriberCount() == 1 && !later) {
            later = wj::service::service_end::reserve(*dev);
            if (!later) {
                refused = "no worker for its end";
                no_worker = true;
                return;
            }
        }
        bool empty = false;
        switch (preview->Unsubscribe(*handle, empty, wait_delivery)) {
        case DevPreview::unsubscribed::not_found:
            return;
        case DevPreview::unsubscribed::busy:
            refused = "a callback of the stream runs on another thread";
            return;
        case DevPreview::unsubscribed::removed:
            break;
        }
        if (empty) {
            // No callback reaches the subscriber any more. The stream ends
            // outside the lock: even halting it may wait for an io thread
            // (its key request's client), whose callback may be waiting for
            // the lock.
            previews.remove(preview);
            ended = preview;
        }
        previews.subscriber_removed();
    };
    dev->with_previews(unsubscribe);
    while (refused && wj::service::stop_wait::allowed()) {
        if (no_worker) {
            later = wait.worker(*dev);
        } else {
            wait.waiting_for("a callback of its stream on another thread");
            wait_delivery = true;
        }
        refused = nullptr;
        no_worker = false;
        dev->with_previews(unsubscribe);
    }
    if (refused) {
        net_log_print(net_log_warn, net_log_wrapper, "preview: a stop on an io thread is refused (%s), stop it again\n",
                      refused);
        return;  // the handle stays: the preview still runs
    }
    *handle = nullptr;
    if (!ended)
        return;
    const auto end = [ended] {
        ended->StopTask();
        delete ended;
    };
    if (later)
        later->run(end);
    else
        end();
}

unsigned long long WJNetGetPreviewBitRate(void* connection, void* handle)
{
    if (!connection || !handle)
        return 0;
    return PreviewSubscriber::from_handle(handle)->owner->TakeBitRate();
}

int WJNetForceIFrame(void* handle)
{
    if (!handle)
        return 0;
    wjmsg::next_head_sequence();
    return 1;
}

int WJNetPausePreview(void) { return -1; }
int WJNetResumePreview(void) { return -1; }

}  // extern "C"
