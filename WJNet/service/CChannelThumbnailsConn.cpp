/*
 * Delivers channel thumbnails through ThumbnailsBase, using the request layout in kForm. The
 * on_no_picture, on_malformed and on_picture hooks each build a result holding the entry's head
 * and a status, and hand it to deliver at once. on_end delivers null. Pictures are written
 * straight away, with names from a millisecond clock. The exports create, initialise and start a
 * connection, and stop and delete it through stop_handle.
 */
#include "service/CChannelThumbnailsConn.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "servicekit/ServiceHandle.h"
#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"

namespace {
const ThumbnailsBase::form kForm{812, 56, 40, 12, 17, "channel_thumbnail", true, true};

long long now_ms_since_1970()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CChannelThumbnailsConn::CChannelThumbnailsConn(DevConnection* dev) : ThumbnailsBase(dev, kForm) {}

void CChannelThumbnailsConn::on_no_picture(const uint8_t* head, uint32_t)
{
    const WJNetChannelThumbnailResult r{head, kNoPicture, nullptr};
    deliver(&r);
}

void CChannelThumbnailsConn::on_malformed(const uint8_t* head, uint32_t)
{
    const WJNetChannelThumbnailResult r{head, kUnknownType, nullptr};
    deliver(&r);
}

void CChannelThumbnailsConn::on_picture(const uint8_t* head, uint32_t, const uint8_t* frame, uint32_t length)
{
    std::printf("======recv :%u\n", m_index);
    std::string name;
    // The counter starts at the current millisecond and rises with each name asked for, so names
    // stay distinct within one millisecond: 5000, then 5001.
    long long stamp = now_ms_since_1970();
    const int status = write_picture(
        head[17], frame + wjmsg::kFrameHeadLength, length - wjmsg::kFrameHeadLength, [&] { return stamp++; }, name);
    // With nothing written the file name is null, not an empty string.
    const WJNetChannelThumbnailResult r{head, status, name.empty() ? nullptr : name.c_str()};
    deliver(&r);
}

void CChannelThumbnailsConn::on_end()
{
    std::printf("======recv file end\n");
    deliver(nullptr);
}

extern "C" {

void* WJNetStartGetChannelThumbnails(void* connection, const WJNetThumbnailsParam* param)
{
    if (!connection || !param)
        return nullptr;
    auto* t = new (std::nothrow) CChannelThumbnailsConn(static_cast<DevConnection*>(connection));
    if (!t)
        return nullptr;
    // If either Init or Start fails, the object is deleted and the caller gets null.
    if (!t->Init(*param, false) || !t->Start()) {
        delete t;
        return nullptr;
    }
    return t;
}

void WJNetStopGetChannelThumbnails(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* t = static_cast<ThumbnailsBase*>(*handle);
    // Stop and delete run as one step inside stop_handle.
    wj::service::stop_handle(handle, t, t->callbacks(), t->connection(), "thumbnails", [t] {
        t->Stop();
        delete t;
    });
}

}  // extern "C"
