#pragma once
// Decoding without a view: the pictures reach the caller only through the
// callbacks (before-render, picture and capture callbacks).
#include "NetStreamPlay.h"

class CDecodePlay : public CNetStreamPlay {
public:
    CDecodePlay()
    {
        m_kind = WJ_KIND_DECODE_ONLY;
        m_bRealTime = false;
        m_queue_limit = 10000;
    }
    ~CDecodePlay() override { StopPlay(); }
};
