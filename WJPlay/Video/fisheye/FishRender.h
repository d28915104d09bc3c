#pragma once
// Per-frame drawing of the fisheye correction into the current context: the
// views of a combination type with their transitions and range overlay, the
// plain picture, the calibration picture, and the view transforms.
#include <sys/time.h>

#include <vector>

#include "FishPipeline.h"
#include "FishShader.h"
#include "FishTypes.h"

// What one frame needs beyond the parameters.
struct FishFrameContext {
    struct timeval now;                 // the frame's time
    unsigned range_show_ms;             // outlines vanish this long after the last movement
    std::vector<unsigned char>* readback;  // owned pixels of a snapshot read-back
};

// Outline colours of the views.
extern const float g_vColor[9][4];

// Draws all views of `params` (the caller holds the parameter lock).
void WJ_FISH_Render(wjFISH_SAHDER_S* shader, const wjEGL_INFO_S* window, wjFISHEYE_ATTR_S* params,
                    const wjFISHEYE_INITANGLE_S* init, const wjIMAGE_S* in, wjFISH_OUT_INFO_S* out,
                    const FishFrameContext& ctx);
// Draws the plain picture, moved and zoomed by the last view of `params`
// (null: as it is).
void WJ_FISH_Flip(wjFISH_SAHDER_S* shader, const wjEGL_INFO_S* window, const wjFISHEYE_ATTR_S* params,
                  const wjIMAGE_S* in, wjFISH_OUT_INFO_S* out, const FishFrameContext& ctx);
// Draws the calibration picture into the initial angle record's rectangle.
void FISH_Render_InitAngle(wjFISH_SAHDER_S* shader, const wjEGL_INFO_S* window, const wjFISHEYE_INITANGLE_S* init);
// The plain picture over the whole window.
void WJ_FISH_Orignal(wjFISH_SAHDER_S* shader, const wjEGL_INFO_S* window);

// The pipeline and texture matrix of the view in the transition records
// (blended by k while a transition runs). Returns the zoom the projection
// uses; `cull` tells whether back faces are culled. `aspect` is the width
// over the height of the viewport the view is drawn into.
float WJ_FISH_ROTMATRIX(Pipeline* pipeline, Matrix4f* texture, wjFISHEYE_DYNAMIC_S* dynamic, int mount,
                        const wjFISHEYE_INITANGLE_S* init, bool* cull, float aspect = 1.f);
// The rotation of a view's outline on the whole picture.
void WJ_FISH_ROTMATRIX_RANGE(Pipeline* pipeline, const wjFISH_ROAM_PARA_S* roam, int mount, int range_program);
