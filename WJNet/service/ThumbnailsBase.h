#pragma once
// What the playback and channel thumbnail services share: the copied
// entries in fixed slots, the receive task (up to three attempts, each
// asking only for the entries not yet answered), the picture files, and
// the stop. The two services differ in the request, where the response
// head keeps the picture size and type, and in how a result reaches the
// caller (a decode task, or at once).
//
// Threads: the receive task (and the playback's decode task) run on the
// worker pool; start and stop on the caller's thread. The stop clears the
// running flag, sets the stop event, shuts the socket down and waits for
// the tasks' own exit events; it must not be called from the callback.
// The callback passes the callback gate (a stop on an io thread shuts it).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceKit.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class ThumbnailsBase {
public:
    // The form of one service.
    struct form {
        uint16_t command;          // 811 or 812
        uint32_t slot;             // 48 or 56
        uint32_t kept_head;        // response head bytes kept: 112 or 40
        uint32_t size_offset;      // of the picture size in the response head
        uint32_t type_offset;      // of the picture type byte
        const char* socket_name;   // "thumbnail", "channel_thumbnail"
        bool end_ends_task;        // an end packet ends every attempt
        bool pause_only_if_more;   // pause after a failed attempt only while more than one is left
    };
    enum : int { kUnknownType = 1, kWriteFailed = 2, kNoPicture = 3, kJpeg = 5, kPng = 6 };

    virtual ~ThumbnailsBase();
    ThumbnailsBase(const ThumbnailsBase&) = delete;
    ThumbnailsBase& operator=(const ThumbnailsBase&) = delete;

    // Checks the parameter and copies it: false for a bad list, a folder of
    // 256 bytes or more, or one that cannot be made.
    bool Init(const WJNetThumbnailsParam& p, bool user_data_required);
    // Starts the tasks; false (nothing left running) when one cannot start.
    virtual bool Start();
    // Only once; waits for the tasks' own exits.
    virtual void Stop();

    // Writes a picture payload to a new file in the folder: the name comes
    // from name_value (called again for the next free name while a file or
    // link of that name exists). Status 5/6 with the name, 2 on failure, 1
    // for a type other than 1 or 2.
    template <class NameValue>
    int write_picture(uint8_t type, const uint8_t* payload, std::size_t length, NameValue name_value,
                      std::string& name) const;

    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return *m_dev; }

protected:
    ThumbnailsBase(DevConnection* dev, const form& f);
    // One entry without a picture (head of head_length bytes).
    virtual void on_no_picture(const uint8_t* head, uint32_t head_length) = 0;
    // One picture: the kept head and the whole frame (40-byte head and payload).
    virtual void on_picture(const uint8_t* head, uint32_t head_length, const uint8_t* frame, uint32_t length) = 0;
    // One entry whose answer is malformed (wrong length, type 0).
    virtual void on_malformed(const uint8_t* head, uint32_t head_length) = 0;
    // Once at the end of the receive task.
    virtual void on_end() = 0;
    // The callback with one result (null at the end), through the gate.
    void deliver(const void* result) { m_callbacks.call(m_callback, result, m_user); }

    DevConnection* m_dev;
    form m_form;
    wj::service::ServiceSocket m_socket;
    std::atomic<bool> m_running{false};
    sl_event m_stop_event;
    sl_event m_recv_exit;
    bool m_recv_started = false;
    std::vector<uint8_t> m_entries;
    uint32_t m_count = 0;
    uint32_t m_index = 0;
    WJNetThumbnailCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::string m_folder;
    wj::service::callback_gate m_callbacks;

private:
    static long RecvFun(void* self);
    void Recv();
    void receive_answers(bool& end_of_task);
};

template <class NameValue>
int ThumbnailsBase::write_picture(uint8_t type, const uint8_t* payload, std::size_t length, NameValue name_value,
                                  std::string& name) const
{
    if (type != 1 && type != 2)
        return kUnknownType;
    const char* ext = type == 2 ? ".png" : ".jpg";
    // A name taken already (a file or a link) is never opened: the next
    // free one is used.
    for (int tries = 0; tries < 1000; ++tries) {
        name = m_folder + "/" + std::to_string(name_value()) + ext;
        const int fd = wjsvc::create_new_file(name);
        if (fd >= 0)
            return wjsvc::write_and_close(fd, payload, length) ? (type == 2 ? kPng : kJpeg) : kWriteFailed;
        if (errno != EEXIST && errno != ELOOP)
            break;
    }
    name.clear();
    return kWriteFailed;
}
