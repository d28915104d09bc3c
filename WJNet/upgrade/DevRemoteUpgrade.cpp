/*
 * Runs one firmware upgrade on a worker task. The file is read whole, a set-up request is sent,
 * then the data goes in chunks, followed by a check or reply and, for sections and cameras, a loop
 * of device progress messages. Progress and outcome reach the caller only through report, which
 * stays silent once Stop has set the flag. run always closes the socket and file and sets the exit
 * event that Stop waits on. The sequence number grows by one for each message sent, and
 * check_reply matches the reply against it.
 */
#include "upgrade/DevRemoteUpgrade.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "DevConnection.h"
#include "servicekit/ServiceHandle.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/net_log.h"
#include "sl_task.h"

using namespace wj::upgrade;

namespace {

uint64_t now_ms()
{
    // A steady clock, so the progress rate limit is unaffected by wall-clock changes.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Files larger than this cannot be described to the device (a 32-bit size).
constexpr uint64_t kMaxFile = 0xFFFFFFFFull;

}  // namespace

DevRemoteUpgrade::DevRemoteUpgrade(DevConnection& dev) : m_dev(dev), m_socket(dev, "upgrade")
{
    sl_event_init(&m_exit, true, false);
}

DevRemoteUpgrade::~DevRemoteUpgrade() { sl_event_destroy(&m_exit); }

bool DevRemoteUpgrade::Start(const WJNetRemoteUpgradeParamEx& param)
{
    if (!param.path || param.type < 3 || param.type > 7)
        return false;
    // The path text is copied, so the caller's buffer need not outlive the call. The masks fill
    // nine words: word 0 from channel_mask, words 1 to 8 from channel_masks.
    m_path = param.path;
    m_callback = param.callback;
    m_user = param.user;
    m_type = param.type;
    m_chunk_delay_ms = param.chunk_delay_ms;
    m_mask.words[0] = param.channel_mask;
    for (int k = 0; k < 8; ++k)
        m_mask.words[1 + k] = param.channel_masks[k];
    // Flag and exit event are reset before the task is added, so the new task cannot see a
    // previous run's stop.
    m_stop = false;
    sl_event_reset(&m_exit);
    return sl_task_add(&DevRemoteUpgrade::TransFun, this) == 0;
}

void DevRemoteUpgrade::Stop()
{
    // The flag is set before the socket is shut, so a failure the shutdown causes is not reported.
    // The wait ends when run sets m_exit.
    m_stop = true;
    m_socket.stop();
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);
}

void DevRemoteUpgrade::report(unsigned code, void* data)
{
    if (!m_callback || m_stop.load())
        return;
    // Entry through the gate is refused once the gate is shut, and the callback is then skipped.
    const wj::service::callback_gate::pass in = m_callbacks.enter();
    if (!in)
        return;
    if (net_log_switch(gEnableRemoteUpgradeStatus))
        net_log_write("%s DownloadRecord=%p %s param=%u\n", m_dev.log_prefix().c_str(), static_cast<void*>(this),
                      status_name(code), static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    m_callback(code, data, m_user);
}

long DevRemoteUpgrade::TransFun(void* self)
{
    const wj::service::callback_scope scope(self);
    static_cast<DevRemoteUpgrade*>(self)->run();
    return 0;
}

bool DevRemoteUpgrade::read_file()
{
    uint64_t size = 0;
    if (m_file.Create(m_path.c_str(), true) != 0 || m_file.GetSize(size) != 0 || size > kMaxFile)
        return false;
    try {
        m_data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t at = 0; at < m_data.size();) {
        const std::size_t n = std::min(kChunk, m_data.size() - at);
        if (m_file.Read(m_data.data() + at, static_cast<int>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

void DevRemoteUpgrade::run()
{
    // The counters are reset for each run; m_wanted starts as the file size, and section upgrades
    // replace it with the device's figure.
    if (!read_file()) {
        report(kReadFileFail);
    } else {
        m_wanted = m_data.size();
        m_sent = 0;
        m_crc = 0;
        m_last_percent = 0;
        m_last_report_ms = now_ms();
        m_seq = 0;
        // Types 3 and 6 differ only in the main command; 7 (the default after Start's range check)
        // is the raw stream.
        switch (m_type) {
        case 3: section_upgrade(kCmdSection); break;
        case 6: section_upgrade(kCmdSectionOther); break;
        case 4:
        case 5: camera_upgrade(); break;
        default: stream_upgrade(); break;
        }
    }
    // Reached on every path, so Stop's wait always ends once the task runs.
    m_socket.close();
    m_file.Close();
    sl_event_set(&m_exit);
}

bool DevRemoteUpgrade::set_up(uint16_t main, const std::vector<uint8_t>& body, unsigned recv_ms, MsgBuf& reply)
{
    wj::service::connect_timing t;
    // Connect and send use the step timeout; only the receive timeout varies by exchange.
    t.send_ms = wj_timing().upgrade_step_ms.load();
    t.recv_ms = recv_ms;
    t.connect_ms = wj_timing().upgrade_step_ms.load();
    if (!m_dev.logged_in() || !m_socket.connect(t, [this] { return m_stop.load(); })) {
        // A failed connect during a stop is not reported, since the stop caused it.
        if (!m_stop.load())
            report(kClosed);
        return false;
    }
    MsgHeadWrap head = m_socket.head(main, 0, static_cast<uint32_t>(body.size()));
    // Every message takes the next sequence number, so the count stays in step with what the
    // device has seen.
    head.seq = m_seq++;
    if (!m_socket.request(head, body.data(), reply)) {
        if (net_log_switch(gEnableRemoteUpgradeStatus))
            net_log_write("SendReq fail\n");
        report(kClosed);
        return false;
    }
    // On success the caller owns the reply and must call free_external on it.
    return true;
}

bool DevRemoteUpgrade::send_data(std::size_t begin, std::size_t end, uint16_t main, bool raw_stream)
{
    WJSyncSocketWrapper& s = m_socket.socket();
    for (std::size_t at = begin; at < end;) {
        const std::size_t n = std::min(kChunk, end - at);
        const uint8_t* chunk = m_data.data() + at;
        bool ok;
        if (raw_stream) {
            // Stream mode sends the file bytes with no header and does not update the CRC.
            ok = s.Send(chunk, n);
        } else {
            // Raw on every session: no protection bits, never scrambled or
            // enveloped.
            MsgHeadWrap h{MsgHeadWrap::zero_t{}};
            h.main_cmd = main;
            h.sub_cmd = kSubData;
            h.length = static_cast<uint32_t>(n);
            h.seq = m_seq++;
            uint8_t head[wjmsg::kHeadLength];
            h.store(head);
            ok = s.SendRaw(head, sizeof(head), chunk, n);
            // The CRC covers only chunks that were sent successfully, in send order, and
            // check_reply hands it to the device.
            if (ok)
                m_crc = crc32_update(m_crc, chunk, n);
        }
        if (!ok) {
            report(kClosed);
            return false;
        }
        at += n;
        // m_sent accumulates across all calls, so the percent covers every section against
        // m_wanted.
        m_sent += n;
        const unsigned percent = percent_of(m_sent, m_wanted);
        const uint64_t now = now_ms();
        // A new percent is reported only when it changed and at least upgrade_percent_ms has
        // passed since the last report, so a final 100 may be skipped; report_full covers that.
        if (percent != m_last_percent && now - m_last_report_ms >= wj_timing().upgrade_percent_ms.load()) {
            m_last_percent = percent;
            m_last_report_ms = now;
            report(kPercent, reinterpret_cast<void*>(static_cast<uintptr_t>(percent)));
        }
        if (m_chunk_delay_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_chunk_delay_ms));
    }
    return true;
}

void DevRemoteUpgrade::report_full()
{
    // Sends 100 at most once per run, since send_data may already have reached it.
    if (m_last_percent == 100)
        return;
    m_last_percent = 100;
    report(kPercent, reinterpret_cast<void*>(static_cast<uintptr_t>(100)));
}

bool DevRemoteUpgrade::send_end(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body)
{
    MsgHeadWrap h = m_socket.head(main, sub, static_cast<uint32_t>(body.size()));
    h.seq = m_seq++;
    return m_socket.socket().SendMsg(h, body.empty() ? nullptr : body.data());
}

bool DevRemoteUpgrade::check_reply(uint16_t main, MsgBuf& reply)
{
    std::vector<uint8_t> crc(4);
    wjmsg::put_u32(crc.data(), m_crc);
    // send_end uses this sequence number and then increments m_seq, so the reply must echo the
    // value taken here.
    const uint32_t seq = m_seq;
    if (!send_end(main, kSubCheck, crc)) {
        report(kClosed);
        return false;
    }
    // The device may take long to verify the file, hence the long timeout for this receive only.
    m_socket.socket().SetRecvTimeout(static_cast<int>(wj_timing().upgrade_long_ms.load()));
    if (!m_socket.socket().RecvMsg(reply) || reply.head.main_cmd != main || reply.head.sub_cmd != kSubCheck ||
        reply.head.seq != seq) {
        report(kClosed);
        return false;
    }
    if (reply.head.status != 0) {
        if (net_log_switch(gEnableRemoteUpgradeStatus))
            net_log_write("check end rsp ack = %u\n", static_cast<unsigned>(reply.head.status));
        report(kClosed);
        return false;
    }
    // An empty positive reply ends the upgrade as a success with no flash phase; returning false
    // stops the caller.
    if (reply.head.length == 0) {
        report(kOk);
        return false;
    }
    // The first body byte says whether the flash follows; 0 is treated as a failure.
    if (reply.body()[0] == 0) {
        report(kClosed);
        return false;
    }
    report(kWriteFlash);
    return true;
}

void DevRemoteUpgrade::section_upgrade(uint16_t main)
{
    std::vector<section> sections;
    // The value stored big-endian at file offset 4 must match the check value computed over the
    // file, or the file is rejected before any connection.
    if (!read_sections(m_data.data(), m_data.size(), sections) ||
        file_check_value(m_data.data(), m_data.size()) != wjmsg::get_u32(m_data.data() + 4)) {
        report(kInvalidFile);
        return;
    }
    const std::vector<uint8_t> body =
        section_request(m_dev.login_block().login_session_value, m_data.data(), sections.size(), file_name_of(m_path));
    MsgBuf reply;
    if (!set_up(main, body, wj_timing().upgrade_step_ms.load(), reply))
        return;
    if (reply.head.status != 0) {
        report(refusal_code(reply.head.status));
        reply.free_external();
        return;
    }
    if (reply.head.length < 8) {
        report(kClosed);
        reply.free_external();
        return;
    }
    // The device answers with a bit mask of wanted sections and the byte count it expects; that
    // count becomes m_wanted, so percentages track only the wanted bytes.
    const uint32_t mask = wjmsg::get_u32(reply.body());
    m_wanted = wjmsg::get_u32(reply.body() + 4);
    reply.free_external();
    if (net_log_switch(gEnableRemoteUpgradeStatus))
        net_log_write("Rsp want %llu data\n", static_cast<unsigned long long>(m_wanted));
    if (m_wanted != 0) {
        m_socket.socket().SetSendTimeout(static_cast<int>(wj_timing().upgrade_long_ms.load()));
        for (const section& s : sections) {
            // The bit is the section number modulo 32: section 33 is sent when bit 1 is set.
            if (!(mask & (1u << (s.number % 32))))
                continue;
            if (!send_data(s.offset, static_cast<std::size_t>(s.offset) + s.length, main, false)) {
                // send_data has already reported kClosed at this point; kReadFileFail follows it.
                report(kReadFileFail);
                return;
            }
        }
        report_full();
    }
    // The end message goes even when nothing was wanted, so the device still receives the check.
    if (!send_end(main, kSubEnd, {})) {
        report(kClosed);
        return;
    }
    if (!check_reply(main, reply)) {
        reply.free_external();
        return;
    }
    reply.free_external();
    // The flash: progress until done; a dropped connection is the device
    // restarting with the new firmware.
    for (;;) {
        // A failed receive here is counted as success, since the device drops the connection to
        // restart.
        if (!m_socket.socket().RecvMsg(reply)) {
            report(kOk);
            return;
        }
        const uint16_t sub = reply.head.sub_cmd;
        if (sub == kSubFlash) {
            if (reply.head.length > 0)
                report(kPercent, reinterpret_cast<void*>(static_cast<uintptr_t>(reply.body()[0])));
        } else if (sub == kSubFlashDone) {
            reply.free_external();
            report(kOk);
            return;
        } else {
            if (net_log_switch(gEnableRemoteUpgradeStatus))
                net_log_write("check end rsp ack = %u\n", static_cast<unsigned>(reply.head.status));
            reply.free_external();
            report(kClosed);
            return;
        }
        reply.free_external();
    }
}

void DevRemoteUpgrade::camera_upgrade()
{
    const std::vector<uint8_t> body =
        camera_request(m_dev.login_block().login_session_value, static_cast<uint32_t>(m_data.size()), m_mask.words[0],
                       &m_mask.words[1], file_name_of(m_path));
    MsgBuf reply;
    if (!set_up(kCmdCamera, body, wj_timing().upgrade_step_ms.load(), reply))
        return;
    // Only the header is needed from the set-up reply, so the body is freed at once.
    reply.free_external();
    if (reply.head.status != 0) {
        report(refusal_code(reply.head.status));
        return;
    }
    if (!send_data(0, m_data.size(), kCmdCamera, false)) {
        report(kReadFileFail);
        return;
    }
    report_full();
    if (!check_reply(kCmdCamera, reply)) {
        reply.free_external();
        return;
    }
    reply.free_external();
    // Success only when a mask was given and every channel in it finished.
    const bool masked = !m_mask.empty();
    for (;;) {
        if (!m_socket.socket().RecvMsg(reply)) {
            if (net_log_switch(gEnableRemoteUpgradeStatus))
                net_log_write("check end rsp ack = %u\n", static_cast<unsigned>(reply.head.status));
            report(kClosed);
            return;
        }
        const uint8_t* b = reply.body();
        for (const progress_record& r : progress_records(b, reply.head.length)) {
            // The data pointer points into the reply body, which is freed after the loop, so it is
            // valid only during the callback.
            report(kCameraPercent, const_cast<uint8_t*>(b + r.offset));
            if (r.finished)
                m_mask.finish(r.channel);
        }
        reply.free_external();
        // With no mask given, the loop ends after the first message without reporting kOk.
        if (m_mask.empty()) {
            if (masked)
                report(kOk);
            return;
        }
    }
}

void DevRemoteUpgrade::stream_upgrade()
{
    const std::vector<uint8_t> body =
        stream_request(m_dev.login_block().login_session_value, static_cast<uint32_t>(m_data.size()),
                       file_name_of(m_path));
    MsgBuf reply;
    if (!set_up(kCmdStream, body, wj_timing().upgrade_stream_recv_ms.load(), reply))
        return;
    reply.free_external();
    // A non-zero set-up status skips the transfer and goes straight to the verdict.
    uint32_t status = reply.head.status;
    if (status == 0) {
        if (!send_data(0, m_data.size(), kCmdStream, true)) {
            report(kReadFileFail);
            return;
        }
        report_full();
        // The device sends one reply after the raw bytes; its status replaces the set-up status.
        if (!m_socket.socket().RecvMsg(reply)) {
            if (net_log_switch(gEnableRemoteUpgradeStatus))
                net_log_write("RecvRsp fail\n");
            report(kClosed);
            return;
        }
        reply.free_external();
        status = reply.head.status;
    }
    std::string line;
    // Every path that reaches here reports exactly one verdict code.
    const unsigned code = stream_verdict(status, line);
    if (net_log_switch(gEnableRemoteUpgradeStatus))
        net_log_write("%s", line.c_str());
    report(code);
}

// ------------------------------------------------------------------ exports

extern "C" {

void* WJNetStartRemoteUpgradeEx(void* connection, const WJNetRemoteUpgradeParamEx* param)
{
    return wj::service::start_service<DevRemoteUpgrade>(connection, param);
}

void* WJNetStartRemoteUpgrade(void* connection, const WJNetRemoteUpgradeParam* param)
{
    if (!param)
        return nullptr;
    // The older block has no chunk delay or masks; zero-initialization leaves those fields at 0.
    WJNetRemoteUpgradeParamEx ex{};
    ex.path = param->path;
    ex.callback = param->callback;
    ex.user = param->user;
    ex.type = param->type;
    return WJNetStartRemoteUpgradeEx(connection, &ex);
}

void WJNetStopRemoteUpgrade(void** handle) { wj::service::stop_service<DevRemoteUpgrade>(handle, "upgrade"); }

}  // extern "C"
