#pragma once
// The fisheye correction behind an opaque handle. Null handles make every
// function return false or do nothing.
#include "FishTypes.h"

// A new correction object with default parameters; its control's motion
// thread runs until release.
void* fishEyeCreate();
// Destroys the object (GL objects in the current context) and sets *handle to null.
void fishEyeRealese(void** handle);
// Builds programs and meshes in the current context and sets the type.
bool fishEyeInit(void* handle, wjFISH_INTRIC_PARA_S* intrinsic, wjFISHEYE_COMB_TYPE_E type);
bool fishEyeSetMode(void* handle, wjFISHEYE_COMB_TYPE_E type);
bool fishEyeGetParam(void* handle, wjFISHEYE_ATTR_S* params);
bool fishEyeSetParam(void* handle, const wjFISHEYE_ATTR_S* params);
// Draws one frame into the current context's framebuffer, window `range`.
bool fishEyeCorrect(void* handle, wjIMAGE_S* in, wjFISH_OUT_INFO_S* out, wjFISH_RENDER_RANGE_S* range);
int fishEyeGetChn(wjFISHEYE_COMB_TYPE_E type);
bool fishSetInitAngle(void* handle, wjFISHEYE_INITANGLE_S* angle);
bool fishGetInitAngle(void* handle, wjFISHEYE_INITANGLE_S* angle);
bool fishEyeUIControl(void* handle, _FISH_CONTROL_REQ_S_& request);
bool ChnSelectEvent(void* handle, unsigned char* view);
bool SnapShotEvent(void* handle, int view, const char* path, int kind);
bool PreivewControlEvent(void* handle);
bool fishGetImage(void* handle);
