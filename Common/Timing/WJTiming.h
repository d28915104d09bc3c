#pragma once
// One place for every time-out, tick and poll interval of the system.
// The defaults are the product's values; tests shorten them through
// wj_timing() before they start the component they measure. Values are
// atomics so that a change never races with a thread that reads them.
#include <atomic>

// X(name, default) for every setting, in milliseconds.
#define WJ_TIMING_FIELDS(X)                                                    \
    /* worker pool: an idle worker thread ends after this long without work */ \
    X(worker_idle_ms, 30000)                                                   \
    /* timer manager: entries due within this window run in one wake-up */    \
    X(timer_window_ms, 2)                                                      \
    /* timer manager: the shortest sleep between two wake-ups */               \
    X(timer_min_wait_ms, 3)                                                    \
    /* play instance: the stop looks for running tasks this often */           \
    X(stop_poll_ms, 3)                                                         \
    /* play instance: the black screen is drawn again this often */            \
    X(black_redraw_ms, 30)                                                     \
    /* play instance: a snapshot waits this long for the next drawn picture */ \
    X(capture_wait_ms, 3000)                                                   \
    /* file play: a reader whose frame found no memory tries again after */    \
    X(reader_retry_ms, 20)                                                     \
    /* sound: a server that did not answer is asked again after */             \
    X(sound_retry_ms, 1000)                                                    \
    /* sound: the longest wait for the server or a stream to get ready */      \
    X(sound_connect_ms, 2000)                                                  \
    /* synchronous group: the wait while it has no member or no picture, */   \
    /* and the redraw tick while it is paused */                               \
    X(sync_idle_ms, 40)                                                        \
    /* synchronous group: looks for a member's render step to end this often */ \
    X(sync_busy_poll_ms, 3)                                                  \
    /* fisheye: a flicked view turns one step this often after release */   \
    X(fish_motion_step_ms, 10)                                               \
    /* fisheye: the motion thread looks for a flick this often when idle */  \
    X(fish_motion_idle_ms, 100)                                              \
    /* fisheye: the views' outlines vanish this long after a movement */     \
    X(fish_range_show_ms, 10000)                                             \
    /* fisheye: a cruise pauses this long after a pointer event */           \
    X(fish_cruise_sleep_ms, 3000)                                            \
    /* ---- device connections: HTTP client and local P2P service ---- */   \
    /* HTTP client: connect time-out of a request that gives 0 seconds */   \
    X(http_connect_ms, 5000)                                                 \
    /* HTTP client: write and read time-out of a request giving 0 seconds */ \
    X(http_read_ms, 15000)                                                   \
    /* HTTP client: a blocking request's reply ends when a span this long */ \
    /* passes in which it brought less than its fair rate (below) */         \
    X(http_reply_ms, 15000)                                                  \
    /* HTTP client: the fair rate of a blocking request's reply, which then */ \
    /* goes on however long it is (bytes a second, not milliseconds) */      \
    X(http_reply_rate, 16384)                                                \
    /* HTTP client: a blocking request ends at the latest this long after */ \
    /* it was asked, whatever the device sends: 9.4 MiB at the fair rate */  \
    X(http_blocking_ms, 600000)                                              \
    /* local P2P service: the deadline of each step of one request */       \
    X(p2p_request_ms, 15000)                                                 \
    /* ---- media stream clients ---- */                                     \
    /* stream client: the tick that counts read, write and heartbeat time */ \
    X(stream_tick_ms, 2000)                                                  \
    /* stream client: the longest name resolution */                         \
    X(stream_resolve_timeout_ms, 5000)                                       \
    /* stream client: the longest connect */                                 \
    X(stream_connect_timeout_ms, 5000)                                       \
    /* stream client: a new attempt starts this long after a closed link */  \
    X(stream_reconnect_delay_ms, 5000)                                       \
    /* stream client: silence beyond this (counted by ticks) ends a link */  \
    X(stream_read_timeout_ms, 15000)                                         \
    /* stream client: one write outstanding beyond this ends a link */       \
    X(stream_write_timeout_ms, 15000)                                        \
    /* stream client: a heartbeat goes out once the counter exceeds this */  \
    X(stream_heartbeat_interval_ms, 5000)                                    \
    /* ---- address resolution: probe sessions ---- */                       \
    /* probes: the deadline of each connect, write, handshake and read */   \
    X(probe_step_ms, 15000)                                                  \
    /* TCP probe: the deadline of its name resolution */                     \
    X(probe_resolve_ms, 5000)                                                \
    /* ---- device search, network settings, one-shot exchanges ---- */     \
    /* device search: the send time-out of a search message */               \
    X(search_send_ms, 1000)                                                  \
    /* device search: one address ends after this long without a message */ \
    X(search_recv_ms, 250)                                                   \
    /* device search: one address is listened to at most this long */       \
    X(search_window_ms, 5000)                                                \
    /* network settings: the send time-out of a settings message */         \
    X(modify_send_ms, 5000)                                                  \
    /* network settings: a worker ends after this long without a message */ \
    X(modify_recv_ms, 10000)                                                 \
    /* network settings: the deadline of the whole change */                \
    X(modify_deadline_ms, 30000)                                             \
    /* one-shot exchanges: the connect time-out */                          \
    X(exchange_connect_ms, 5000)                                             \
    /* one-shot exchanges: the send time-out */                             \
    X(exchange_send_ms, 5000)                                                \
    /* one-shot exchanges: the receive time-out */                          \
    X(exchange_recv_ms, 15000)                                               \
    /* HTTP client object: connect and read time-out (whole seconds) */     \
    X(http_object_ms, 15000)                                                 \
    /* ---- binary device connection and its pending requests ---- */       \
    /* binary connection: the watchdog's tick */                             \
    X(media_tick_ms, 1000)                                                   \
    /* binary connection: a heartbeat goes out this often once logged in */ \
    X(media_heartbeat_ms, 6000)                                              \
    /* binary connection: silence beyond this is checked against the */     \
    /* unanswered heartbeats */                                              \
    X(media_idle_ms, 15000)                                                  \
    /* pending requests: the time-out of a request that gives none */      \
    X(media_request_ms, 25000)                                               \
    /* pending requests: the time-out of temporary and JSON queries */      \
    X(media_long_request_ms, 30000)                                          \
    /* ---- device login: HTTP-API connection and device session ---- */    \
    /* HTTP-API connection: deadline of a connect, handshake or write */     \
    X(http_api_step_ms, 15000)                                               \
    /* HTTP-API connection: the longest wait for a reply */                  \
    X(http_api_read_ms, 30000)                                               \
    /* HTTP-API connection: a heart beat goes out this often */              \
    X(http_api_heart_beat_ms, 10000)                                         \
    /* HTTP-API connection: deadline of the logout's write */                \
    X(http_api_logout_ms, 3000)                                              \
    /* device session: the tick that counts the stages */                    \
    X(session_tick_ms, 1000)                                                 \
    /* device session: resolution and connection end at this many ticks */  \
    /* (a count of ticks, not milliseconds) */                               \
    X(session_stage_ticks, 16)                                               \
    /* device session: a lost connection restarts at this many ticks */      \
    /* (a count of ticks, not milliseconds) */                               \
    X(session_disconnected_ticks, 6)                                         \
    /* device object: a query waits this long beyond its own time-out */     \
    X(query_margin_ms, 2000)                                                 \
    /* library release: the io threads' time to run out of work once what */ \
    /* was left running is stopped; work still going then is cut off */     \
    X(release_grace_ms, 2000)                                                \
    /* TLS pin file: the longest wait for its lock while another program */ \
    /* writes it; the changes then stay in memory and are tried again */    \
    X(pin_lock_wait_ms, 2000)                                                \
    /* TLS pin file: a lock held elsewhere is asked for again this often */ \
    X(pin_lock_poll_ms, 10)                                                  \
    /* snapshot file: the longest wait for the locks of a file written */   \
    /* over in place (of the process's other writers and of other */        \
    /* programs, together); the snapshot then fails */                       \
    X(snapshot_lock_wait_ms, 2000)                                           \
    /* snapshot file: a lock held elsewhere is asked for again this often */ \
    X(snapshot_lock_poll_ms, 10)                                             \
    /* snapshot file: the longest the writing of a picture to a pipe's or */ \
    /* a device's reader may take, at whatever pace it reads; the */         \
    /* snapshot then fails */                                                \
    X(snapshot_pipe_wait_ms, 10000)                                          \
    /* player: a second start has this long to hand its files to the first */ \
    X(single_hand_over_ms, 10000)                                            \
    /* player: a second start asks a first that does not listen yet again */ \
    X(single_retry_ms, 100)                                                  \
    /* player: a sender that does not finish its message is dropped after */ \
    X(single_read_ms, 5000)                                                  \
    /* player: the longest wait for the window manager to let go of a */    \
    /* hidden full-screen window before it is put back into the player */   \
    X(window_release_ms, 5000)                                               \
    /* player: a snapshot asked for before the play has a picture to take */ \
    /* (right after an open or a seek) waits this long for the next one */  \
    X(snapshot_wait_ms, 3000)                                                \
    /* player: the longest run of the program that shows a folder (when */  \
    /* no file manager answers on the session bus); then it is ended */    \
    X(open_program_ms, 10000)                                                \
    /* player: the longest wait for the file manager service's answer */   \
    X(file_manager_call_ms, 10000)                                           \
    /* ---- device services: upgrade, timing, pictures, alarm streams ---- */ \
    /* device services: the login wait looks at the service's stop this often */ \
    X(service_login_poll_ms, 100)                                            \
    /* upgrade: connect, send and receive time-out of the request */        \
    X(upgrade_step_ms, 15000)                                                \
    /* upgrade: send time-out of the data, receive time-out of the verdict */ \
    X(upgrade_long_ms, 30000)                                                \
    /* stream upgrade: receive time-out of the request and the verdict */   \
    X(upgrade_stream_recv_ms, 35000)                                         \
    /* upgrade: progress is reported at most this often */                  \
    X(upgrade_percent_ms, 301)                                               \
    /* timing, device capture, stored pictures: connect and send time-out */ \
    X(service_connect_ms, 5000)                                              \
    /* timing: receive time-out of the reply */                             \
    X(timing_recv_ms, 35000)                                                 \
    /* device capture: receive time-out of the reply and the picture */     \
    X(capture_recv_ms, 15000)                                                \
    /* stored pictures: receive time-out of the reply and every packet */   \
    X(picture_recv_ms, 5000)                                                 \
    /* stored pictures: a refused attempt is tried again after */           \
    X(picture_retry_ms, 1000)                                                \
    /* alarm streams: connect time-out */                                    \
    X(alarm_connect_ms, 5000)                                                \
    /* alarm streams: send time-out */                                       \
    X(alarm_send_ms, 3000)                                                   \
    /* alarm stream: receive time-out of the frames */                      \
    X(alarm_recv_ms, 30000)                                                  \
    /* alarm parameters: receive time-out (repeated while heartbeats go) */ \
    X(alarm_param_recv_ms, 5000)                                             \
    /* alarm parameters: receive time-out of the session's open reply */    \
    X(alarm_param_open_ms, 5000)                                             \
    /* alarm streams: a refused or failed connection is tried again after */ \
    X(alarm_retry_ms, 10000)                                                 \
    /* alarm streams: a closed stream or failed poll is tried again after */ \
    X(alarm_backoff_ms, 1000)                                                \
    /* alarm parameters: a heartbeat goes out this often */                 \
    X(alarm_heartbeat_ms, 5000)                                              \
    /* alarm parameters: the pause after each 1024-byte piece of a long */  \
    /* message to a device reached through the local P2P service */         \
    X(alarm_piece_pause_ms, 5)                                               \
    /* ---- device services: talk, thumbnails, downloads ---- */           \
    /* services: a stop on a connection not logged in waits this long */    \
    X(service_stop_grace_ms, 1500)                                           \
    /* services: a stop on an io thread allowed to wait asks for a worker */ \
    /* for the service's end again after this long */                       \
    X(stop_worker_retry_ms, 50)                                              \
    /* services: the pause before another attempt after a failed one */     \
    X(service_retry_ms, 1000)                                                \
    /* talk: send and receive time-outs of the open request */              \
    X(talk_open_send_ms, 3000)                                               \
    X(talk_open_recv_ms, 5000)                                               \
    /* talk: send and receive time-outs once the talk is open */            \
    X(talk_send_ms, 5000)                                                    \
    X(talk_recv_ms, 15000)                                                   \
    /* talk: the heartbeat interval, also the send task's longest sleep */  \
    X(talk_heartbeat_ms, 5000)                                               \
    /* talk and downloads: the inner path looks at its session this often */ \
    X(service_inner_wait_ms, 5000)                                           \
    /* thumbnails: send and receive time-out */                             \
    X(thumbnail_io_ms, 5000)                                                 \
    /* downloads: send and receive time-outs of the request */              \
    X(download_send_ms, 3000)                                                \
    X(download_recv_ms, 5000)                                                \
    /* downloads: progress is reported at most this often */                \
    X(download_progress_ms, 301)                                             \
    /* ---- remote playback ---- */                                          \
    /* playback: the connect time-out of an open */                         \
    X(playback_connect_ms, 5000)                                             \
    /* playback: the send time-out of its socket */                         \
    X(playback_send_ms, 5000)                                                \
    /* playback: the receive time-out of the open and of the stream */      \
    X(playback_recv_ms, 15000)                                               \
    /* playback: the stop event is looked at this often while logged out */ \
    X(playback_login_poll_ms, 100)                                           \
    /* playback: a failed open is tried again after this long */            \
    X(playback_retry_ms, 1000)                                               \
    /* playback: the stop event is looked at this often on the inner path */ \
    X(playback_inner_wait_ms, 5000)                                          \
    /* playback: a seek not confirmed within this long is abandoned */      \
    X(playback_seek_ms, 30000)                                               \
    /* ---- live preview ---- */                                             \
    /* live preview: the connect time-out of an open */                     \
    X(preview_connect_ms, 5000)                                              \
    /* live preview: the send time-out of its socket */                     \
    X(preview_send_ms, 5000)                                                 \
    /* live preview: the receive time-out of the open and of the stream */  \
    X(preview_recv_ms, 15000)                                                \
    /* live preview: the same when the local P2P service's type is 9 */     \
    X(preview_recv_p2p_ms, 30000)                                            \
    /* live preview: the stop event is looked at this often while logged out */ \
    X(preview_login_poll_ms, 100)                                            \
    /* live preview: a failed open is tried again after this long */        \
    X(preview_retry_ms, 1000)                                                \
    /* live preview: a refused open waits this long before that */          \
    X(preview_refusal_ms, 2000)                                              \
    /* live preview: the stop event is looked at this often on the inner path */ \
    X(preview_inner_wait_ms, 5000)

struct WJTimingSettings {
#define WJ_TIMING_DECLARE(name, def) std::atomic<unsigned> name{def};
    WJ_TIMING_FIELDS(WJ_TIMING_DECLARE)
#undef WJ_TIMING_DECLARE
};

// The process-wide settings.
WJTimingSettings& wj_timing();

// Restores every value to its default.
void wj_timing_reset();
