#pragma once
// Records of the fisheye correction: combination types, projection models,
// view records, the parameters of one combination type, movement and control
// requests, and the picture handed in and read back. Plain C layouts, so that
// callers of the play library can fill them too.
#include <stdint.h>
#include <sys/time.h>

// wjFISHEYE_COMB_TYPE_E (0..40; WJ_FISHEYE_NONE, 41, for no correction) and
// the control request come from the play library's interface.
#include "WJPlay.h"

#define WJ_FISH_COMB_COUNT 41
#define WJ_FISH_COMB_NONE 41

// Projection model of one view, 0..10.
typedef int wjFISHEYE_MODEL_E;
#define WJ_FISH_MODEL_COUNT 11

// Mount mode: 0 for types 0..12, 1 for 13..24, 2 for 25..32, 3 for 33..40;
// 4 for anything else.
typedef int wjFISHEYE_MOUNT_MODE_E;
#define WJ_FISH_MOUNT_INVALID 4

#define WJ_FISH_MAX_VIEWS 9
#define WJ_FISH_NO_VIEW 9  // "no view" in the highlighted and picture view fields

// Pan, tilt and zoom of a view.
typedef struct wjFISH_ROAM_PARA_S {
    float fPan;
    float fTilt;
    float fZoom;
} wjFISH_ROAM_PARA_S;

// One view of a combination type.
typedef struct wjFISHEYE_VIEW_S {
    int s32Model;
    wjFISH_ROAM_PARA_S stRoam;  // degrees; window pixels (pan, tilt) for model 5
    unsigned char bSelect;      // shown alone over the whole window
    unsigned char bCruise;
    float fViewX, fViewY, fViewW, fViewH;  // fractions of the window, origin lower left
    float fLeft, fRight, fBottom, fTop, fNear, fFar;  // orthographic box
    float fBaseAngle;  // degrees
} wjFISHEYE_VIEW_S;

// A movement request.
typedef struct wjFISH_MOVE_S {
    int s32MoveType;  // 0..10
    float fK;         // zoom step
    float fStep;      // pan / tilt step
    unsigned char u8CruiseChn;  // view number + 1, 0 none
    unsigned char u8MoveChn;    // view number + 1, 0 none; 9 in a request: the control's pressed view
    unsigned char u8Motion;     // copy of the control's motion flag
} wjFISH_MOVE_S;

// An animated change from one view record to another.
typedef struct wjFISHEYE_DYNAMIC_S {
    wjFISHEYE_VIEW_S stCur;
    wjFISHEYE_VIEW_S stTarget;
    float fK;
    unsigned char bStarted;
    unsigned char bActive;
} wjFISHEYE_DYNAMIC_S;

// Snapshot and preview requests of one view (kept as data).
typedef struct wjFISH_VIEW_REQ_S {
    char szPath[256];
    int s32SnapKind;
    unsigned char bSnapshot;
    unsigned char bPreview;
} wjFISH_VIEW_REQ_S;

// The parameters of one combination type.
typedef struct wjFISHEYE_ATTR_S {
    int s32MountMode;
    int s32CombType;
    unsigned char u8ChnNum;
    unsigned char u8CurChn;
    wjFISHEYE_VIEW_S astView[WJ_FISH_MAX_VIEWS];
    wjFISH_MOVE_S stMove;
    // Range overlay: where each view looks on the whole picture.
    int s32RangeProgram;  // 1..4, 0 when the type has no picture view
    unsigned char bShowRange;
    struct timeval stLastMove;
    unsigned char bRangeEnable;
    unsigned char u8HighlightChn;
    unsigned char u8PictureChn;  // the view showing the whole picture, 9 none
    wjFISHEYE_DYNAMIC_S stDynamic;
    wjFISH_VIEW_REQ_S astReq[WJ_FISH_MAX_VIEWS];
} wjFISHEYE_ATTR_S;

// Intrinsic parameters of the lens (stored, handed to the mesh builders).
typedef struct wjFISH_INTRIC_PARA_S {
    float f32Para[4];
    int s32Para;
} wjFISH_INTRIC_PARA_S;

// The initial angle record (wall calibration).
typedef struct wjFISHEYE_INITANGLE_S {
    unsigned char bEnable;
    float fX, fY, fWidth, fHeight;  // window pixels
    float fAngle;                   // degrees
    int s32State;
} wjFISHEYE_INITANGLE_S;

// The window drawn into.
typedef struct wjEGL_INFO_S {
    unsigned int u32Framebuffer;
    int s32Width;
    int s32Height;
    int s32X;  // offset of the window in the view
    int s32Y;
} wjEGL_INFO_S;

typedef struct wjFISH_RENDER_RANGE_S {
    int s32X;
    int s32Y;
    int s32Width;
    int s32Height;
} wjFISH_RENDER_RANGE_S;

// A picture: its Y, U and V planes as GL textures of the drawing context,
// or as memory that the correction uploads into textures of its own.
// A read-back describes its BGR pixels in plane 0.
typedef struct wjIMAGE_S {
    int s32Width[3];
    int s32Height[3];
    int s32Stride[3];
    unsigned char* pu8Data[3];
    unsigned int u32Texture[3];
    // The picture's colour matrix and range (WJPictureMatrix, WJPictureRange
    // values); an unknown matrix is chosen by the size of plane 0.
    unsigned char u8Matrix;
    unsigned char u8Range;
} wjIMAGE_S;

// What a frame gives back: with the snapshot flag set, the window's pixels.
// The pixels belong to the correction object and stay valid until its next
// frame or its release.
typedef struct wjFISH_OUT_INFO_S {
    unsigned char bSnapshot;
    wjIMAGE_S astImage[1];
} wjFISH_OUT_INFO_S;

// One control event.
typedef struct wjFISHEYE_CTRL_INFO_S {
    float fWinWidth;
    float fWinHeight;
    float fX;  // window pixels, origin upper left
    float fY;
    float fWheel;
    int s32Chn;
    unsigned char bPressed;
    unsigned char bDoubleClick;
    wjFISHEYE_INITANGLE_S stInitAngle;
} wjFISHEYE_CTRL_INFO_S;

// _FISH_CONTROL_REQ_S_, the control request of WJPlayFishControl, is in WJPlay.h.
