/*
 * Wraps the correction object CFishCorrect in C-style functions over a void* handle. Create
 * allocates one without throwing, and the other calls cast the handle back and forward to its
 * methods. Release deletes the object and nulls the caller's pointer. A null handle is tested
 * before any use, so a failed create does no harm downstream.
 */
#include "FishEyeApi.h"

#include <new>

#include "FishCorrect.h"
#include "FishEyeCtrl.h"
#include "FishModel.h"

namespace {
CFishCorrect* cast(void* handle) { return static_cast<CFishCorrect*>(handle); }
}  // namespace

// nothrow new gives null on allocation failure instead of throwing, so callers must test the
// result.
void* fishEyeCreate() { return new (std::nothrow) CFishCorrect(); }

void fishEyeRealese(void** handle)
{
    // Either the outer pointer or the handle it holds may be null; both cases make release a
    // no-op, so releasing twice is harmless.
    if (!handle || !*handle)
        return;
    delete cast(*handle);
    *handle = nullptr;
}

bool fishEyeInit(void* handle, wjFISH_INTRIC_PARA_S* intrinsic, wjFISHEYE_COMB_TYPE_E type)
{
    return handle && cast(handle)->fishCorrectInit(intrinsic, type);
}

bool fishEyeSetMode(void* handle, wjFISHEYE_COMB_TYPE_E type)
{
    if (!handle)
        return false;
    // Coasting left over from a drag release is stopped before the type changes. A zero countdown
    // ends the control thread's panning loop.
    cast(handle)->Ctrl()->mouseSpeedClear();
    cast(handle)->fishSetMode(type);
    return true;
}

bool fishEyeGetParam(void* handle, wjFISHEYE_ATTR_S* params) { return handle && cast(handle)->fishGetParam(params); }

bool fishEyeSetParam(void* handle, const wjFISHEYE_ATTR_S* params)
{
    return handle && params && cast(handle)->fishSetParam(*params);
}

bool fishEyeCorrect(void* handle, wjIMAGE_S* in, wjFISH_OUT_INFO_S* out, wjFISH_RENDER_RANGE_S* range)
{
    if (!handle)
        return false;
    // The correction's own outcome is not reported: only a null handle gives false.
    cast(handle)->fishCorrect(in, out, range);
    return true;
}

int fishEyeGetChn(wjFISHEYE_COMB_TYPE_E type) { return fishGetChn(type); }

bool fishSetInitAngle(void* handle, wjFISHEYE_INITANGLE_S* angle)
{
    return handle && cast(handle)->fishSetInitAngle(angle);
}

bool fishGetInitAngle(void* handle, wjFISHEYE_INITANGLE_S* angle)
{
    return handle && cast(handle)->fishGetInitAngle(angle);
}

bool fishEyeUIControl(void* handle, _FISH_CONTROL_REQ_S_& request)
{
    return handle && cast(handle)->fishUIControl(request);
}

bool ChnSelectEvent(void* handle, unsigned char* view)
{
    if (!handle || !view)
        return false;
    *view = static_cast<unsigned char>(cast(handle)->Ctrl()->PressedView());
    return true;
}

bool SnapShotEvent(void* handle, int view, const char* path, int kind)
{
    return handle && cast(handle)->fishSnapShot(view, path, kind);
}

bool PreivewControlEvent(void* handle) { return handle && cast(handle)->fishTogglePreview(); }

bool fishGetImage(void* handle) { return handle != nullptr; }
