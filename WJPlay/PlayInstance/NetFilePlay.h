#pragma once
// Remote playback of recordings fed in from the network: paced display, a
// deep queue, and message 1 asking for more data once the backlog drained.
#include "NetStreamPlay.h"

class CNetFilePlay : public CNetStreamPlay {
public:
    CNetFilePlay()
    {
        m_kind = WJ_KIND_NET_FILE;
        m_bRealTime = false;
        m_queue_limit = 10000;
    }
    ~CNetFilePlay() override { StopPlay(); }
};
