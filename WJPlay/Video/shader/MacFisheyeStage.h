#pragma once
// Where the GLSL view hands a picture to the fisheye correction. The view
// owns one stage while a fisheye mode is current and calls it only from its
// own frame, with its context current and locked; every call of the stage
// is serialised by the play instance's render mutex.
#include <memory>

#include "WJPlay.h"
#include "WJPicture.h"
#include "wj_gl.h"

// One picture to correct: its planes, already uploaded by the view into
// three single-channel textures (Y width x height, U and V half size), and
// the size of the view to draw into.
struct WJFisheyeFrame {
    const __WJ_DEC_FRAME_S__* picture;
    GLuint textures[3];
    int view_width;
    int view_height;
};

class IMacFisheyeStage {
public:
    virtual ~IMacFisheyeStage() = default;
    // The first frame drawn with this stage: set up the correction for a
    // mode (GL may be used). 0, or -1 when it cannot run.
    virtual int Init(int mode) = 0;
    // The current mode changed (context current). 0 or -1.
    virtual int SetMode(int mode) = 0;
    // Draws the corrected picture into the whole view (0, 0, width, height).
    virtual int Draw(const WJFisheyeFrame& frame) = 0;
    // A control request (pan, zoom ...). 0 taken, -1 not.
    virtual int Control(_FISH_CONTROL_REQ_S_* request) = 0;
};

// Makes a stage for the GLSL view; null when no correction can be made.
// Creation must not need a current context.
typedef std::unique_ptr<IMacFisheyeStage> (*WJMacFisheyeFactory)();
