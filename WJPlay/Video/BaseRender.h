#pragma once
// The video output of one play instance: it receives each picture from the
// render step and hands it to a native view.
#include <vector>

#include "CaptureTypes.h"
#include "WJPlay.h"

class CBaseRender {
public:
    CBaseRender(void* view, bool fisheye) : m_view(view), m_fisheye(fisheye) {}
    virtual ~CBaseRender() = default;
    CBaseRender(const CBaseRender&) = delete;
    CBaseRender& operator=(const CBaseRender&) = delete;

    virtual int Update(__WJ_PICTURE_S__* picture, bool& flag, std::vector<_CAPTURE_PICTURE_INFO_*>* requests) = 0;
    virtual int FishSetMode(wjFISHEYE_COMB_TYPE_E) { return -1; }
    virtual int FishControl(_FISH_CONTROL_REQ_S_*) { return -1; }

    void* View() const { return m_view; }
    bool IsFisheye() const { return m_fisheye; }
    int PictureWidth() const { return m_picture_width; }
    int PictureHeight() const { return m_picture_height; }

protected:
    void* m_view;
    int m_picture_width = 0;
    int m_picture_height = 0;
    bool m_fisheye;
};
