#pragma once
// One firmware upgrade of a logged-in device over the private protocol:
// the whole file is read, sent in chunks of 4096 bytes and the device's
// progress and verdict are reported as codes (see UpgradeRules.h). Three
// exchanges by upgrade type: sections of the device's own firmware (3, 6),
// cameras behind a recorder (4, 5), a plain stream (7).
//
// Data chunks travel as raw messages even on protected sessions: the
// devices read them that way.
//
// Threads: the upgrade runs as one worker-pool task; Start and Stop run on
// the caller's thread. The stop flag is atomic; the socket's own guard
// (ServiceSocket) orders the stop's shutdown against the connection's
// set-up. The callback runs on the task's thread, through the callback
// gate (a stop on an io thread shuts it), never after the stop flag is set;
// the stop waits for the task's exit event.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/CWJFile.h"
#include "servicekit/CallbackGate.h"
#include "servicekit/ServiceSocket.h"
#include "upgrade/UpgradeRules.h"
#include "WJNet.h"
#include "sl_event.h"

class DevConnection;

class DevRemoteUpgrade {
public:
    explicit DevRemoteUpgrade(DevConnection& dev);
    ~DevRemoteUpgrade();

    // Copies the block and adds the task; false when the type is not 3-7
    // or the task cannot start.
    bool Start(const WJNetRemoteUpgradeParamEx& param);
    // Shuts the transfer down and waits for the task's end.
    void Stop();
    // What the stop export needs (servicekit/ServiceHandle.h).
    wj::service::callback_gate& callbacks() { return m_callbacks; }
    DevConnection& connection() { return m_dev; }

private:
    static long TransFun(void* self);
    void run();
    void report(unsigned code, void* data = nullptr);
    bool read_file();
    bool set_up(uint16_t main, const std::vector<uint8_t>& body, unsigned recv_ms, MsgBuf& reply);
    bool send_data(std::size_t begin, std::size_t end, uint16_t main, bool raw_stream);
    bool send_end(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body);
    void report_full();
    // The 762 reply: true when the flash (or the cameras) follow.
    bool check_reply(uint16_t main, MsgBuf& reply);
    void section_upgrade(uint16_t main);
    void camera_upgrade();
    void stream_upgrade();

    DevConnection& m_dev;
    std::string m_path;
    WJNetRemoteUpgradeCallback m_callback = nullptr;
    void* m_user = nullptr;
    unsigned m_type = 0;
    unsigned m_chunk_delay_ms = 0;
    wj::upgrade::channel_mask m_mask;
    std::atomic<bool> m_stop{false};
    sl_event m_exit;
    wj::service::ServiceSocket m_socket;
    CWJFile m_file;
    std::vector<uint8_t> m_data;  // the whole file
    uint64_t m_wanted = 0;
    uint64_t m_sent = 0;
    unsigned m_last_percent = 0;
    uint64_t m_last_report_ms = 0;
    uint32_t m_crc = 0;
    uint32_t m_seq = 0;
    wj::service::callback_gate m_callbacks;
};
