// The remote playback and key-frame capture exports: a playback handle is
// a pointer to its DevRecordPlay.
#include <cstddef>
#include <new>

#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "playback/DevRecordPlay.h"
#include "WJNet.h"

// On 64-bit builds these offsets pin the block's layout, so a caller built against the exported
// struct reads the same bytes; with 4-byte pointers the check passes without testing anything.
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetRecordPlayParam, begin) == 8 && offsetof(WJNetRecordPlayParam, data_callback) == 24 &&
                   offsetof(WJNetRecordPlayParam, quiet) == 48 && offsetof(WJNetRecordPlayParam, reserved) == 56 &&
                   offsetof(WJNetRecordPlayParam, stream_type) == 60 &&
                   offsetof(WJNetRecordPlayParam, leading_control_frame1) == 63 && sizeof(WJNetRecordPlayParam) == 64),
              "the playback block keeps its layout");
// The extended block's own fields start at offset 64, which is the size of the plain block.
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetRecordPlayParamEx, request_word) == 64 &&
                   offsetof(WJNetRecordPlayParamEx, json_status_callback) == 72 &&
                   sizeof(WJNetRecordPlayParamEx) == 80),
              "the extended playback block keeps its layout");
static_assert(sizeof(ReposRecordDataReq) == 16, "a seek range is two date-times");

namespace {

DevRecordPlay* playback_of(void* handle) { return static_cast<DevRecordPlay*>(handle); }

// Creates the playback on the connection and starts it; the exports pass mode 1 for playback and 0
// for key-frame capture. A null connection or parameter, a failed allocation or a failed start
// each give null, and a playback that failed to start is deleted here.
template <class Param>
void* start(void* connection, const Param* param, uint8_t mode)
{
    if (!connection || !param)
        return nullptr;
    auto* p = new (std::nothrow) DevRecordPlay(static_cast<DevConnection*>(connection));
    if (!p)
        return nullptr;
    bool started = false;
    // Only the size tells the parameter types apart. The extended block goes to StartEx and
    // anything else to Start, so the two structs must keep different sizes.
    if constexpr (sizeof(Param) == sizeof(WJNetRecordPlayParamEx))
        started = p->StartEx(param, mode);
    else
        started = p->Start(param, mode);
    if (!started) {
        delete p;
        return nullptr;
    }
    return p;
}

// Null handles are ignored. Stopping and deleting the playback is handed to the service helper as
// a closure, together with the playback's callbacks and connection.
void stop(void** handle)
{
    if (!handle || !*handle)
        return;
    DevRecordPlay* p = playback_of(*handle);
    wj::service::stop_handle(handle, p, p->callbacks(), p->connection(), "playback", [p] {
        p->Stop();
        delete p;
    });
}

}  // namespace

extern "C" {

void* WJNetStartRecordPlay(void* connection, const WJNetRecordPlayParam* param)
{
    return start(connection, param, 1);
}

void* WJNetStartRecordPlayEx(void* connection, const WJNetRecordPlayParamEx* param)
{
    return start(connection, param, 1);
}

void WJNetStopRecordPlay(void** handle) { stop(handle); }

void WJNetReqRecordData(void* handle)
{
    if (handle)
        playback_of(handle)->ReqRecordData();
}

void WJNetReposRecordData(void* handle, const ReposRecordDataReq* request)
{
    if (handle && request)
        playback_of(handle)->ReposRecordData(request, -1);
}

void WJNetReposRecordDataAsync(void* handle, const ReposRecordDataReq* request, WJNetReposDoneCallback done,
                               void* user)
{
    if (handle && request)
        playback_of(handle)->ReposRecordDataAsync(request, done, user);
}

void WJNetReverseRecordData(void* handle, const ReposRecordDataReq* request, int index)
{
    // Only indexes 20 through 26 are passed on. Any other index, like a null handle or range,
    // makes the call do nothing; the plain reposition passes -1 instead.
    if (handle && request && index >= 20 && index <= 26)
        playback_of(handle)->ReposRecordData(request, index);
}

void WJNetReplayRecordData(void* handle)
{
    if (handle)
        playback_of(handle)->ReplayRecordData();
}

void WJNetReqRecordPlayCtrol(void* handle, unsigned short index)
{
    if (handle)
        playback_of(handle)->ReqRecordPlayCtrol(index);
}

// -1 tells a null handle apart from the playback's own result.
int WJNetPauseRecordPlay(void* handle) { return handle ? playback_of(handle)->Pause() : -1; }

int WJNetResumeRecordPlay(void* handle) { return handle ? playback_of(handle)->Resume() : -1; }

void* WJNetStartCaptureIFrame(void* connection, const WJNetRecordPlayParam* param)
{
    // Key-frame capture is the same playback object started in mode 0, so its stop, reposition and
    // replay exports reuse the playback calls.
    return start(connection, param, 0);
}

void WJNetStopCaptureIFrame(void** handle) { stop(handle); }

void WJNetReposIFrameData(void* handle, const ReposRecordDataReq* request)
{
    if (handle && request)
        playback_of(handle)->ReposRecordData(request, -1);
}

void WJNetReplayIFrameData(void* handle)
{
    if (handle)
        playback_of(handle)->ReplayRecordData();
}

}  // extern "C"
