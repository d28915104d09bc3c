#pragma once
// Playback thumbnails: one picture per recording (request 811). The
// receive task queues each answered entry; a decode task writes the
// pictures to files named from the process-wide counter and calls the
// callback, then (null, user) at the end.
//
// Threads: m_queue_mutex guards the queue; the decode event (auto reset)
// wakes the decode task. The callback runs on the decode task's thread.
#include <deque>
#include <mutex>

#include "service/ThumbnailsBase.h"

class CThumbnailsConn : public ThumbnailsBase {
public:
    explicit CThumbnailsConn(DevConnection* dev);
    ~CThumbnailsConn() override;

    bool Start() override;
    void Stop() override;

private:
    struct block {
        std::vector<uint8_t> bytes;  // the kept head (112 bytes), then the frame
        bool picture = false;
        bool malformed = false;
        bool end = false;
    };
    static long DecodeFun(void* self);
    void NetDecodeVideoFrame();
    void push(block b);
    void on_no_picture(const uint8_t* head, uint32_t head_length) override;
    void on_picture(const uint8_t* head, uint32_t head_length, const uint8_t* frame, uint32_t length) override;
    void on_malformed(const uint8_t* head, uint32_t head_length) override;
    void on_end() override;

    sl_event m_decode_event;
    sl_event m_decode_exit;
    bool m_decode_started = false;
    std::mutex m_queue_mutex;
    std::deque<block> m_queue;
};
