#pragma once
// Channel thumbnails: one picture per request entry (request 812), written
// at once on the receive task to files named from the time in milliseconds;
// the callback runs on the receive task's thread, then (null, user) at the
// end, also after a stop (but not after one made on an io thread, which
// shuts the callbacks off).
#include "service/ThumbnailsBase.h"

class CChannelThumbnailsConn : public ThumbnailsBase {
public:
    explicit CChannelThumbnailsConn(DevConnection* dev);

private:
    void on_no_picture(const uint8_t* head, uint32_t head_length) override;
    void on_picture(const uint8_t* head, uint32_t head_length, const uint8_t* frame, uint32_t length) override;
    void on_malformed(const uint8_t* head, uint32_t head_length) override;
    void on_end() override;
};
