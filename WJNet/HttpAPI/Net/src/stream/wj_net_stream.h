#pragma once
// The inner stream interface: the device services start, pause, resume,
// feed and stop the media stream clients through these functions when a
// connection does not speak the private binary protocol.
//
// Results: 0 success; -1 the handle holds no client (paused, or its start
// failed) or the client refused; -5 a null handle; -2 only from
// wj_net_send_talk_data; -3 an update text that is not JSON;
// wj_net_download_not_whole only from wj_net_stop_download: the download's
// file is not whole (the data had not ended, or an open, write or close
// failed) and was put aside. The start functions return a handle, or null
// when the start failed (nothing is left behind then).
//
// Threads: only the thread that owns a handle calls the functions for it,
// never an io thread of the library (the stops wait for the io thread).
// The callbacks run on an io thread of the library: they must not block it
// or stop their own stream.
//
// The functions keep C linkage but stay inside the library: the library's
// own device services are their only callers, so the version script does
// not export them.
#include "HttpAPI/Net/src/io/wj_net_init.h"

extern "C" {

// {"status":"..."} texts of a stream, with "session_index" when it has one.
typedef void (*wj_net_status_callback)(const char* status_json, void* user);
// One private media frame (40-byte head and data) per call, or (null, 0) at
// the end of recorded data; false pauses a remote playback's requests.
typedef bool (*wj_net_data_callback)(const char* data, int length, void* user);
// A download's frame callback: non-zero lets the frame be written.
typedef int (*wj_net_download_data_callback)(const char* data, int length, void* user);

typedef void* wj_net_handle;

enum { wj_net_download_not_whole = -6 };

struct wj_net_stream_request {
    const char* json;
    wj_net_status_callback status_callback;
    wj_net_data_callback data_callback;
    void* user;
};

// The remote playback start: a stream request and two bytes asking for a
// leading control frame (number 0 or number 1) before the first frame.
struct wj_net_playback_request {
    const char* json;
    wj_net_status_callback status_callback;
    wj_net_data_callback data_callback;
    void* user;
    unsigned char leading_control_frame[2];
};

struct wj_net_download_request {
    const char* json;
    wj_net_status_callback status_callback;
    wj_net_download_data_callback data_callback;  // may be null
    void* user;
};

int wj_net_search_device();

wj_net_handle wj_net_start_preview(const wj_net_stream_request* request);
int wj_net_pause_preview(wj_net_handle handle);
int wj_net_resume_preview(wj_net_handle handle, const wj_net_stream_request* request);
int wj_net_stop_preview(wj_net_handle handle);

wj_net_handle wj_net_start_remote_playback(const wj_net_playback_request* request);
int wj_net_remote_playback_request_more(wj_net_handle handle, int unused);
int wj_net_pause_remote_playback(wj_net_handle handle);
int wj_net_resume_remote_playback(wj_net_handle handle, const wj_net_playback_request* request);
int wj_net_stop_playback(wj_net_handle handle);

wj_net_handle wj_net_start_download_by_file(const wj_net_download_request* request);
wj_net_handle wj_net_start_download_by_time(const wj_net_download_request* request);
int wj_net_stop_download(wj_net_handle handle);

wj_net_handle wj_net_start_talk_to_device(const wj_net_stream_request* request);
wj_net_handle wj_net_start_talk_to_channel(const wj_net_stream_request* request);
int wj_net_send_talk_data(wj_net_handle handle, const char* frame, int length);
int wj_net_stop_talk(wj_net_handle handle);

int wj_net_update_session_info(wj_net_handle handle, const char* json);

}  // extern "C"
