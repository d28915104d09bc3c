/*
 * Implements the C entry points of the stream library. Each start function builds a wrapper of the
 * stream's kind, binds a fresh client to it, starts that client and returns the wrapper as the
 * opaque handle. Pause stops and releases the client but keeps the handle; resume binds and starts
 * a new client with the resume flag; the stop functions end the client and delete the handle. A
 * null handle gives -5, and allocation failures become a null handle or -1 instead of escaping to
 * C callers.
 */
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

#include <memory>
#include <new>

#include "HttpAPI/Net/src/stream/client_wrappers.h"
#include "HttpAPI/Net/src/stream/download_client.h"
#include "HttpAPI/Net/src/stream/download_client_wrapper.h"
#include "HttpAPI/Net/src/stream/live_client.h"
#include "HttpAPI/Net/src/stream/remote_playback_client.h"
#include "HttpAPI/Net/src/stream/talk_client.h"

using wj::base_client_wrapper;

namespace {

// Handles are the wrapper pointers that start_stream releases.
base_client_wrapper* wrapper_of(wj_net_handle handle) { return static_cast<base_client_wrapper*>(handle); }

// Stops the handle's client synchronously and releases it: 0, or -1 when
// the handle held none.
int stop_stream(wj_net_handle handle, const char* message)
{
    return wrapper_of(handle)->stop_client(message) ? 0 : -1;
}

// Stops the client, then destroys the handle.
int stop_and_destroy(wj_net_handle handle, const char* message)
{
    if (!handle)
        return -5;
    const int result = stop_stream(handle, message);
    // The handle is deleted whatever the stop returned, so it is gone after this call.
    delete wrapper_of(handle);
    return result;
}

// Makes the wrapper, binds a new client of its kind and starts it with
// start(client); null (nothing left behind) when any step fails.
template <class Wrapper, class Client, class Start>
wj_net_handle start_stream(Start&& start)
{
    // nothrow new gives null when out of memory, which becomes a null handle.
    std::unique_ptr<Wrapper> owned(new (std::nothrow) Wrapper());
    if (!owned)
        return nullptr;
    try {
        // The cast relies on make_client of Wrapper returning a Client.
        auto client = std::static_pointer_cast<Client>(owned->make_client());
        owned->set_client(client);
        if (start(*owned, *client) != 0)
            return nullptr;  // the wrapper's destructor stops the client
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Ownership passes to the caller only on success; the matching stop function frees it.
    return owned.release();
}

// Starts a new client of the wrapper's kind with the resume flag, in place
// of a paused one; a client that still runs is stopped first.
template <class Client, class Start>
int resume_stream(wj_net_handle handle, const char* message, Start&& start)
{
    if (!handle)
        return -5;
    base_client_wrapper* wrapper = wrapper_of(handle);
    // The result is ignored: a paused handle has no client left to stop.
    wrapper->stop_client(message);
    try {
        auto client = std::static_pointer_cast<Client>(wrapper->make_client());
        wrapper->set_client(client);
        // On failure the new client stays bound to the wrapper until the next pause, resume or
        // stop.
        return start(*client);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

wj_net_handle start_download(const wj_net_download_request* request, bool by_file)
{
    // A null request gives a null handle before anything is built, since the callbacks are read
    // from it below.
    if (!request)
        return nullptr;
    return start_stream<wj::wj_download_client_wrapper, wj::download_client>(
        [request, by_file](wj::wj_download_client_wrapper& wrapper, wj::download_client& client) {
            // The caller's callbacks are stored on the wrapper; the client gets only the JSON
            // text.
            wrapper.caller_status_callback = request->status_callback;
            wrapper.caller_data_callback = request->data_callback;
            wrapper.caller_user = request->user;
            return client.start_outside(request->json, by_file, false);
        });
}

wj_net_handle start_talk(const wj_net_stream_request* request, bool to_device)
{
    return start_stream<wj::wj_talk_client_wrapper, wj::talk_client>(
        [request, to_device](wj::wj_talk_client_wrapper&, wj::talk_client& client) {
            // A null request reaches start_outside, which returns -1 for it, so start_stream gives
            // a null handle.
            return client.start_outside(request, false, to_device);
        });
}

}  // namespace

extern "C" {

int wj_net_search_device() { return -1; }

wj_net_handle wj_net_start_preview(const wj_net_stream_request* request)
{
    return start_stream<wj::wj_live_client_wrapper, wj::live_client>(
        [request](wj::wj_live_client_wrapper&, wj::live_client& client) {
            return client.start_outside(request, false);
        });
}

int wj_net_pause_preview(wj_net_handle handle)
{
    if (!handle)
        return -5;
    // Stops and releases the client but keeps the handle for a later resume or stop.
    return stop_stream(handle, "pause_preview");
}

int wj_net_resume_preview(wj_net_handle handle, const wj_net_stream_request* request)
{
    return resume_stream<wj::live_client>(handle, "resume_preview", [request](wj::live_client& client) {
        return client.start_outside(request, true);
    });
}

int wj_net_stop_preview(wj_net_handle handle) { return stop_and_destroy(handle, "wj_net_stop_preview"); }

wj_net_handle wj_net_start_remote_playback(const wj_net_playback_request* request)
{
    return start_stream<wj::wj_remote_playback_client_wrapper, wj::remote_playback_client>(
        [request](wj::wj_remote_playback_client_wrapper&, wj::remote_playback_client& client) {
            return client.start_outside(request, false);
        });
}

// The count argument is not used; -1 when the handle's client was paused.
int wj_net_remote_playback_request_more(wj_net_handle handle, int)
{
    if (!handle)
        return -5;
    // The local shared_ptr keeps the client alive through the call even if another thread releases
    // it from the wrapper.
    std::shared_ptr<wj::stream_client> client = wrapper_of(handle)->client();
    if (!client)
        return -1;
    client->request_more();
    return 0;
}

int wj_net_pause_remote_playback(wj_net_handle handle)
{
    if (!handle)
        return -5;
    return stop_stream(handle, "pause_remote_playback");
}

int wj_net_resume_remote_playback(wj_net_handle handle, const wj_net_playback_request* request)
{
    return resume_stream<wj::remote_playback_client>(handle, "resume_remote_playback",
                                                      [request](wj::remote_playback_client& client) {
                                                          return client.start_outside(request, true);
                                                      });
}

int wj_net_stop_playback(wj_net_handle handle) { return stop_and_destroy(handle, "wj_net_stop_playback"); }

wj_net_handle wj_net_start_download_by_file(const wj_net_download_request* request)
{
    return start_download(request, true);
}

wj_net_handle wj_net_start_download_by_time(const wj_net_download_request* request)
{
    return start_download(request, false);
}

int wj_net_stop_download(wj_net_handle handle)
{
    if (!handle)
        return -5;
    const int result = stop_stream(handle, "wj_net_stop_download");
    // The file is closed after the stop; its error code takes precedence over the stop's.
    const int file = wrapper_of(handle)->close_file();
    delete wrapper_of(handle);
    return file != 0 ? file : result;
}

wj_net_handle wj_net_start_talk_to_device(const wj_net_stream_request* request) { return start_talk(request, true); }

wj_net_handle wj_net_start_talk_to_channel(const wj_net_stream_request* request) { return start_talk(request, false); }

int wj_net_send_talk_data(wj_net_handle handle, const char* frame, int length)
{
    if (!handle)
        return -5;
    std::shared_ptr<wj::stream_client> client = wrapper_of(handle)->client();
    if (!client)
        return -1;
    const int result = client->send_from_outside(frame, length);
    if (result == 0)
        return 0;
    // Codes are folded: -1 for stopped or not connected, -2 for every other failure (no data or a
    // buffer code).
    return result == -1 ? -1 : -2;
}

int wj_net_stop_talk(wj_net_handle handle) { return stop_and_destroy(handle, "wj_net_stop_talk"); }

int wj_net_update_session_info(wj_net_handle handle, const char* json)
{
    if (!handle)
        return -5;
    try {
        // bad_alloc from the update is turned into -1 here, so it does not cross into C callers.
        return wrapper_of(handle)->update_session_info(json);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // extern "C"
