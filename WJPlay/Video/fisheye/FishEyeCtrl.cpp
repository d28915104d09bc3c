/*
 * Turns pointer, wheel, PTZ and wall-angle input into edits of the correction object's view
 * parameters. A background thread keeps panning a view after a fast drag is released. Each event
 * handler takes m_eventMutex and changes parameters only through fishModifyParam callbacks. Press
 * records the pressed and moved views that later moves, wheel and PTZ requests target. Release
 * sets a speed and a 100-step countdown and wakes the thread. The thread lowers the speed each
 * step and pans until the countdown ends, a press arrives or the control shuts down. The thread
 * starts in the constructor and is joined in the destructor.
 */
#include "FishEyeCtrl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "FishCorrect.h"
#include "FishMath.h"
#include "WJTiming.h"

namespace {
const double kPi = 3.14159265358979323846;
}

// ------------------------------------------------------------------ threads

int FishEye::CreateThread(void* (*fn)(void*), void* arg, pthread_t* thread, int priority)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    if (priority > 0) {
        sched_param sp;
        std::memset(&sp, 0, sizeof(sp));
        sp.sched_priority = priority;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &sp);
    }
    const int rc = pthread_create(thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int FishEye::CreateNormalThread(void* (*fn)(void*), void* arg, pthread_t* thread)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    // A detached thread cannot be joined, so WaitExitThread must not be used on it.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    const int rc = pthread_create(thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::printf("-----------CreateNormalThread failed.\n");
        return -1;
    }
    return 0;
}

int FishEye::WaitExitThread(pthread_t thread) { return pthread_join(thread, nullptr) == 0 ? 0 : -1; }

// ------------------------------------------------------------------ control

CFishEyeCtrl::CFishEyeCtrl(CFishCorrect* correct) : m_pCorrect(correct)
{
    // m_thread is zeroed first so it holds a defined value even if creation fails.
    std::memset(&m_thread, 0, sizeof(m_thread));
    MouseReleaseThreadInit();
}

CFishEyeCtrl::~CFishEyeCtrl() { MouseReleaseThreadDeInit(); }

int CFishEyeCtrl::MouseReleaseThreadInit()
{
    // When already running, a second call starts nothing.
    if (m_running.load())
        return 0;
    // m_running is set before the thread exists, so the first check in MotionLoop sees true.
    m_running = true;
    if (FishEye::CreateThread(&CFishEyeCtrl::MotionThread, this, &m_thread, 0) != 0) {
        m_running = false;
        return -1;
    }
    return 0;
}

int CFishEyeCtrl::MouseReleaseThreadDeInit()
{
    if (!m_running.load())
        return 0;
    {
        // m_running is cleared under the wake mutex. A waiter therefore cannot test its predicate
        // and then miss the notify.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_running = false;
    }
    m_wake.notify_all();
    return FishEye::WaitExitThread(m_thread);
}

void* CFishEyeCtrl::MotionThread(void* self)
{
    static_cast<CFishEyeCtrl*>(self)->MotionLoop();
    return nullptr;
}

// Waits up to ms but wakes early on shutdown or a new press. The return value tells the coasting
// loop whether to go on; a press makes that loop stop at its own m_pressed check.
bool CFishEyeCtrl::Sleep(unsigned ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // A press ends the motion at once rather than after the step.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running.load() || m_pressed.load(); });
    return m_running.load();
}

void CFishEyeCtrl::MotionLoop()
{
    while (m_running.load()) {
        // While idle, the thread waits for m_motion, rechecking at the idle interval from
        // wj_timing.
        if (!m_motion.load()) {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(wj_timing().fish_motion_idle_ms.load()),
                            [this] { return !m_running.load() || m_motion.load(); });
            continue;
        }
        // The direction follows the sign of the last horizontal delta. It is reversed when the
        // pressed view has model 2.
        float sign = m_lastDx.load() > 0 ? 1.f : -1.f;
        wjFISHEYE_ATTR_S a;
        const int pressed = m_pressedView.load();
        if (m_pCorrect->fishGetParam(&a) && pressed >= 0 && pressed < a.u8ChnNum && a.astView[pressed].s32Model == 2)
            sign = -sign;
        const float s0 = m_speed.load();
        // Speed falls by s0/100 each step, so it reaches zero over the 100-step countdown. For
        // example, a last delta of 30 pixels gives s0 = 3.0, and the pan steps are 2.97, 2.94 and
        // so on.
        while (m_countdown.load() > 0 && !m_pressed.load() && m_running.load()) {
            m_countdown.fetch_sub(1);
            const float next = m_speed.load() - s0 / 100;
            // A negative result from float rounding is clamped to zero and ends the countdown.
            if (next < 0) {
                m_speed = 0;
                m_countdown = 0;
            } else {
                m_speed = next;
            }
            const float step = m_speed.load() * sign;
            const int moved = m_movedView.load();
            m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& p) {
                if (moved < 0 || moved >= p.u8ChnNum)
                    return false;
                p.astView[moved].stRoam.fPan += step;
                return true;
            });
            // false from Sleep means shutdown, so the loop leaves at once.
            if (!Sleep(wj_timing().fish_motion_step_ms.load()))
                break;
        }
        // However coasting ends, the release state is reset so the next release starts fresh.
        m_countdown = 0;
        m_speed = 0;
        m_releaseX = 0;
        m_releaseY = 0;
        m_lastDx = 0;
        m_lastDy = 0;
        m_motion = false;
    }
}

// Returns the first view whose rectangle, in window fractions with y up, holds the point; the left
// and bottom edges are inclusive. It returns -1 when none does. Overlaps go to the lowest index.
int CFishEyeCtrl::ViewAt(const wjFISHEYE_ATTR_S& a, float fx, float fy) const
{
    for (int i = 0; i < a.u8ChnNum && i < WJ_FISH_MAX_VIEWS; ++i) {
        const wjFISHEYE_VIEW_S& v = a.astView[i];
        if (v.fViewX <= fx && fx < v.fViewX + v.fViewW && v.fViewY <= fy && fy < v.fViewY + v.fViewH)
            return i;
    }
    return -1;
}

// Finds which model-0 view is aimed at a point pressed inside picture view pic. The point is
// turned into a direction, and each model-0 view's forward axis, rotated by its tilt and pan, is
// tested against it.
int CFishEyeCtrl::ViewLookingAt(const wjFISHEYE_ATTR_S& a, int pic, float fx, float fy, float aspect) const
{
    const wjFISHEYE_VIEW_S& pv = a.astView[pic];
    if (pv.fViewW <= 0 || pv.fViewH <= 0)
        return -1;
    // Normalises the point to -1..1 across the picture view, so the view's centre gives (0,0).
    double nx = 2 * (fx - pv.fViewX) / pv.fViewW - 1, ny = 2 * (fy - pv.fViewY) / pv.fViewH - 1;
    if ((pv.s32Model == 0 || pv.s32Model == 4 || pv.s32Model == 5) && aspect > 0) {
        // The round picture keeps its shape in a viewport that is not square.
        if (aspect > 1)
            nx *= aspect;
        else
            ny /= aspect;
    }
    // The pressed point as a direction on the unit sphere.
    Vector3f d;
    double az = 0, el = 0;
    // Model 2 reads x as azimuth over ±π and y as elevation, from 0 at the bottom to π/2 at the
    // top. Other models put the point on a unit hemisphere, with z clamped to 0 outside the
    // circle.
    if (pv.s32Model == 2) {
        az = nx * kPi;
        el = (ny + 1) / 2 * kPi / 2;
        d = Vector3f(static_cast<float>(std::cos(el) * std::sin(az)), static_cast<float>(std::cos(el) * std::cos(az)),
                     static_cast<float>(std::sin(el)));
    } else {
        const double r2 = nx * nx + ny * ny;
        d = Vector3f(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(std::sqrt(r2 < 1 ? 1 - r2 : 0)));
    }
    d.Normalize();
    const int n = a.u8ChnNum;
    for (int j = 0; j < n; ++j) {
        const wjFISHEYE_VIEW_S& v = a.astView[j];
        if (v.s32Model != 0)
            continue;
        Matrix4f rot;
        rot.InitRotateTransform(0, v.stRoam.fTilt, v.stRoam.fPan);
        const float axis[4] = {0, 0, 1, 0};
        float f4[4];
        rot.Apply(axis, f4);
        const Vector3f f(f4[0], f4[1], f4[2]);
        // With exactly 9 views a looser test applies. Model 2 compares elevation and wrapped
        // azimuth against fixed limits in radians; other models compare the x and y components
        // within 0.125.
        if (n == 9) {
            if (pv.s32Model == 2) {
                const double faz = std::atan2(f.x, f.y), fel = std::asin(f.z > 1 ? 1 : (f.z < -1 ? -1 : f.z));
                // The azimuth difference is wrapped into -π..π, so views near the seam still
                // match.
                double daz = az - faz;
                while (daz > kPi) daz -= 2 * kPi;
                while (daz < -kPi) daz += 2 * kPi;
                if (std::fabs(el - fel) <= 0.0982 && std::fabs(daz) <= 0.3927)
                    return j;
            } else if (std::fabs(d.x - f.x) <= 0.125 && std::fabs(d.y - f.y) <= 0.125) {
                return j;
            }
            continue;
        }
        const float c = d.Dot(f);
        // Views facing away from the point, with a non-positive cosine, are skipped.
        if (c <= 0)
            continue;
        // The point in the view's tangent plane.
        const Vector3f q = d * (1 / c) - f;
        // Builds the tangent plane's right and up axes. When the forward axis lies along z the
        // cross product vanishes, and x is used instead.
        Vector3f right = Vector3f(0, 0, 1).Cross(f);
        if (right.Dot(right) < 1e-8f)
            right = Vector3f(1, 0, 0);
        right.Normalize();
        Vector3f up = f.Cross(right);
        up.Normalize();
        // The half-size of the view's footprint shrinks with zoom: zoom 2 gives 0.25. A zero or
        // negative zoom counts as 1.
        const float lim = 0.5f / (v.stRoam.fZoom > 0 ? v.stRoam.fZoom : 1);
        if (std::fabs(q.Dot(right)) <= lim && std::fabs(q.Dot(up)) <= lim)
            return j;
    }
    return -1;
}

void CFishEyeCtrl::mousePressEvent(const wjFISHEYE_CTRL_INFO_S& info)
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    // The negated >= tests also reject NaN sizes.
    if (!(info.fWinWidth >= 1) || !(info.fWinHeight >= 1))
        return;
    m_pressX = info.fX;
    m_pressY = info.fY;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        // m_pressed is set under the wake mutex and notified, so any coasting stops at once.
        m_pressed = true;
    }
    m_wake.notify_all();
    // Window coordinates become fractions with y flipped to point up, matching the views'
    // rectangles.
    const float fx = info.fX / info.fWinWidth, fy = 1 - info.fY / info.fWinHeight;
    wjFISHEYE_INITANGLE_S init;
    m_pCorrect->fishGetInitAngle(&init);
    const struct timeval now = m_pCorrect->Now();
    m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        // The pressed view is the parameters' current view: movement
        // requests and the selected-view query go to it.
        for (int i = 0; i < a.u8ChnNum; ++i)
            if (a.astView[i].bSelect) {
                m_pressedView = i;
                m_movedView = i;
                const bool changed = a.u8CurChn != i;
                a.u8CurChn = static_cast<unsigned char>(i);
                return changed;
            }
        // With a wall init angle enabled, a press outside its rectangle is dropped. A press inside
        // it stays, for mouseMoveEvent to rotate.
        if (init.bEnable) {
            const bool inside = info.fX >= init.fX && info.fX < init.fX + init.fWidth && info.fY >= init.fY &&
                                info.fY < init.fY + init.fHeight;
            if (!inside)
                m_pressed = false;
        } else {
            const int view = ViewAt(a, fx, fy);
            if (view >= 0) {
                m_pressedView = view;
                m_movedView = view;
                const bool changed = a.u8CurChn != view;
                a.u8CurChn = static_cast<unsigned char>(view);
                // A press on the picture view may point at a view drawn inside it; that view then
                // becomes the moved one. aspect is the view's pixel width over height: a 0.5×1
                // view in a 1920×1080 window gives 960/1080 ≈ 0.89.
                if (view == a.u8PictureChn) {
                    const wjFISHEYE_VIEW_S& pv = a.astView[view];
                    const float aspect = (pv.fViewW * info.fWinWidth) / (pv.fViewH * info.fWinHeight);
                    const int looking = ViewLookingAt(a, view, fx, fy, aspect);
                    if (looking >= 0) {
                        m_movedView = looking;
                        return changed;
                    }
                }
            }
        }
        // A dropped press changes nothing more. Otherwise the moved view is highlighted, or
        // WJ_FISH_NO_VIEW is used when it is out of range, and the time is stamped.
        if (!m_pressed.load())
            return false;
        const int moved = m_movedView.load();
        a.bShowRange = 1;
        a.u8HighlightChn = static_cast<unsigned char>(moved >= 0 && moved < a.u8ChnNum ? moved : WJ_FISH_NO_VIEW);
        a.stLastMove = now;
        return true;
    });
}

void CFishEyeCtrl::mouseMoveEvent(const wjFISHEYE_CTRL_INFO_S& info)
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    if (!m_pressed.load() || !(info.fWinWidth >= 1) || !(info.fWinHeight >= 1))
        return;
    // Deltas are measured from the previous event, since press and each move update m_pressX and
    // m_pressY. Release uses the last delta for the coasting speed.
    const float dx = info.fX - m_pressX, dy = info.fY - m_pressY;
    m_lastDx = dx;
    m_lastDy = dy;
    wjFISHEYE_INITANGLE_S init;
    m_pCorrect->fishGetInitAngle(&init);
    // The drag rotates the wall angle about its rectangle's centre by the change in bearing. With
    // y pointing down, dragging from right of centre to directly below adds 90. The state becomes
    // 2 unless it is already 2 or 3.
    if (init.bEnable) {
        const double cx = init.fX + init.fWidth / 2, cy = init.fY + init.fHeight / 2;
        const double a0 = std::atan2(m_pressY - cy, m_pressX - cx), a1 = std::atan2(info.fY - cy, info.fX - cx);
        init.fAngle += static_cast<float>((a1 - a0) * 180 / kPi);
        init.s32State = init.s32State == 2 || init.s32State == 3 ? init.s32State : 2;
        m_pCorrect->fishSetInitAngle(&init);
        m_pressX = info.fX;
        m_pressY = info.fY;
        return;
    }
    const float W = info.fWinWidth, H = info.fWinHeight;
    const float fx0 = m_pressX / W, fy0 = 1 - m_pressY / H;
    const float fx1 = info.fX / W, fy1 = 1 - info.fY / H;
    const struct timeval now = m_pCorrect->Now();
    m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        const int pv = m_pressedView.load(), mv = m_movedView.load();
        if (pv < 0 || pv >= a.u8ChnNum || mv < 0 || mv >= a.u8ChnNum)
            return false;
        const wjFISHEYE_VIEW_S& p = a.astView[pv];
        wjFISH_ROAM_PARA_S& r = a.astView[mv].stRoam;
        const int mount = a.s32MountMode;
        const int model = p.s32Model;
        // Models 0, 3 and 4 move 0.2 per pixel, so a 50-pixel drag right adds 10 to pan. Mounts 2
        // and 3 reverse tilt except for model 4. On other mounts, model 3 skips tilt when the
        // horizontal move exceeds 20 pixels.
        if (model == 0 || model == 3 || model == 4) {
            r.fPan += dx * 0.2f;
            if (mount == 2 || mount == 3)
                r.fTilt += dy * (model == 4 ? 0.2f : -0.2f);
            else if (!(model == 3 && std::fabs(dx) * 0.2f > 4))
                r.fTilt += dy * 0.2f;
        } else if (model == 2) {
            if (p.fViewW <= 0 || p.fViewH <= 0)
                return false;
            // Model 2 maps the view's full width to 360 of pan and its height to 90 of tilt.
            // Moving from fx 0.2 to 0.3 in a full-width view adds 36 to pan.
            const float u0 = -(fx0 - p.fViewX) / p.fViewW, u1 = -(fx1 - p.fViewX) / p.fViewW;
            const float v0 = -(fy0 - p.fViewY) / p.fViewH, v1 = -(fy1 - p.fViewY) / p.fViewH;
            r.fTilt += (v1 - v0) * 90 * (mount == 1 ? 1 : -1);
            r.fPan += (u1 - u0) * -360;
        } else if (model == 1 || model == 5) {
            if (p.fViewW <= 0 || p.fViewH <= 0)
                return false;
            const float nx0 = 2 * (fx0 - p.fViewX) / p.fViewW - 1, ny0 = -(2 * (fy0 - p.fViewY) / p.fViewH - 1);
            const float nx1 = 2 * (fx1 - p.fViewX) / p.fViewW - 1, ny1 = -(2 * (fy1 - p.fViewY) / p.fViewH - 1);
            // Model 5 on mount 0 or 1 uses polar deltas about the view centre. The radius change
            // times 90 goes to tilt, and the angle change in degrees goes to pan. Otherwise each
            // normalised unit moves 90, and the view spans two units.
            if (model == 5 && (mount == 0 || mount == 1)) {
                const float r0 = std::hypot(nx0, ny0), r1 = std::hypot(nx1, ny1);
                const float g0 = std::atan2(ny0, nx0), g1 = std::atan2(ny1, nx1);
                r.fTilt += (r1 - r0) * 90;
                r.fPan += static_cast<float>((g1 - g0) / kPi * 180) * (mount == 0 ? -1 : 1);
            } else {
                r.fPan -= (nx1 - nx0) * 90;
                r.fTilt += (ny1 - ny0) * 90;
            }
        }
        a.bShowRange = 1;
        a.u8HighlightChn = static_cast<unsigned char>(mv);
        a.stLastMove = now;
        return true;
    });
    // The stored position advances even when the edit was rejected, so the next delta is measured
    // from this event.
    m_pressX = info.fX;
    m_pressY = info.fY;
}

void CFishEyeCtrl::mouseReleaseEvent()
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    m_pressed = false;
    const float dx = m_lastDx.load(), dy = m_lastDy.load();
    m_releaseX = std::fabs(dx);
    m_releaseY = std::fabs(dy);
    // The coasting speed is 0.1 per pixel of the last delta, so 40 pixels gives 4. Motion starts
    // only for a delta of at least 2 pixels on models 0, 2, 3 and 4.
    m_speed = std::fabs(dx) * 0.1f;
    m_countdown = 100;
    wjFISHEYE_ATTR_S a;
    const int pv = m_pressedView.load();
    if (std::fabs(dx) >= 2 && m_pCorrect->fishGetParam(&a) && pv >= 0 && pv < a.u8ChnNum) {
        const int model = a.astView[pv].s32Model;
        if (model == 0 || model == 2 || model == 3 || model == 4) {
            {
                std::lock_guard<std::mutex> lock(m_wakeMutex);
                m_motion = true;
            }
            m_wake.notify_all();
        }
    }
}

void CFishEyeCtrl::mouseDoubleClickEvent(const wjFISHEYE_CTRL_INFO_S& info)
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    if (!(info.fWinWidth >= 1) || !(info.fWinHeight >= 1))
        return;
    const float fx = info.fX / info.fWinWidth, fy = 1 - info.fY / info.fWinHeight;
    const double nx = 2.0 * fx - 1, ny = 2.0 * fy - 1;
    m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        if (a.u8ChnNum == 0)
            return false;
        // When the first view is not model 4, a double click first clears any selected non-model-4
        // view. Only when none is selected does it select the view under the point.
        if (a.astView[0].s32Model != 4) {
            for (int i = 0; i < a.u8ChnNum; ++i)
                if (a.astView[i].bSelect && a.astView[i].s32Model != 4) {
                    a.astView[i].bSelect = 0;
                    return true;
                }
            const int view = ViewAt(a, fx, fy);
            if (view < 0)
                return false;
            a.astView[view].bSelect = 1;
            return true;
        }
        // When the first view is model 4, the zoom toggles through the dynamic target. stCur and
        // stTarget both start from view 0, and only the target changes.
        wjFISHEYE_VIEW_S& v0 = a.astView[0];
        v0.bSelect = 1;
        a.stDynamic.stCur = v0;
        a.stDynamic.stTarget = v0;
        wjFISH_ROAM_PARA_S& t = a.stDynamic.stTarget.stRoam;
        const int mount = a.s32MountMode;
        // Zoomed out means zoom 1 and tilt 0, plus pan 0 on mount 2; mount 3 checks zoom only.
        bool zoomed_out = t.fZoom == 1 && t.fTilt == 0 && (mount != 2 || t.fPan == 0);
        if (mount == 3)
            zoomed_out = t.fZoom == 1;
        if (zoomed_out && mount >= 0 && mount <= 3) {
            // Zooming in aims at the point. For mount 0, a click at mid-height on the right edge
            // (nx 1, ny 0) adds 55 to tilt and sets pan to (int)(-90 + pan) % 360. Mount 3
            // measures from the bottom edge.
            t.fZoom = 4;
            if (mount == 0) {
                t.fTilt += static_cast<float>(std::sqrt(nx * nx + ny * ny) * 55);
                t.fPan = static_cast<float>(static_cast<int>(std::atan2(nx, ny) / -kPi * 180 + t.fPan) % 360);
            } else if (mount == 1) {
                t.fTilt += static_cast<float>(std::sqrt(nx * nx + ny * ny) * -55);
                t.fPan = static_cast<float>(static_cast<int>((kPi - std::atan2(nx, ny)) / kPi * -180 + t.fPan) % 360);
            } else if (mount == 2) {
                t.fPan -= static_cast<float>(nx * 55);
                t.fTilt += static_cast<float>(ny * 55);
            } else {
                t.fTilt += static_cast<float>(std::sqrt(nx * nx + (ny + 1) * (ny + 1)) * 10);
                t.fPan = static_cast<float>(static_cast<int>(std::atan2(nx, ny + 1) / -kPi * 180 + t.fPan) % 360);
            }
        } else {
            // Zooming out restores zoom 1 and tilt 0. Pan becomes 0 on mount 2; otherwise its
            // truncated remainder modulo 360 is removed, so 400.5 becomes 360.5.
            t.fZoom = 1;
            t.fTilt = 0;
            t.fPan = mount == 2 ? 0.f : t.fPan - static_cast<float>(static_cast<int>(t.fPan) % 360);
        }
        return true;
    });
}

void CFishEyeCtrl::wheelEvent(const wjFISHEYE_CTRL_INFO_S& info)
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    // Only positive finite factors are accepted. The factor multiplies zoom, so 1.1 enlarges by
    // 10%.
    if (!std::isfinite(info.fWheel) || info.fWheel <= 0)
        return;
    m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        // A selected view takes the wheel and becomes the moved view; otherwise the last moved
        // view is used.
        for (int i = 0; i < a.u8ChnNum; ++i)
            if (a.astView[i].bSelect) {
                m_movedView = i;
                break;
            }
        const int mv = m_movedView.load();
        if (mv < 0 || mv >= a.u8ChnNum)
            return false;
        a.astView[mv].stRoam.fZoom *= info.fWheel;
        return true;
    });
}

void CFishEyeCtrl::ptzEvent(const wjFISH_MOVE_S& request)
{
    std::lock_guard<std::mutex> events(m_eventMutex);
    m_pCorrect->fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        wjFISH_MOVE_S move = request;
        // The request goes to the view pressed last, which becomes the
        // parameters' current view.
        int pressed = m_pressedView.load();
        if (pressed < 0 || pressed >= a.u8ChnNum)
            pressed = 0;
        a.u8CurChn = static_cast<unsigned char>(pressed);
        // WJ_FISH_NO_VIEW picks the pressed view, numbered from 1 as pressed+1. Channels above the
        // view count are rejected, and channel 0 clears the cruise channel.
        if (move.u8MoveChn == WJ_FISH_NO_VIEW)
            move.u8MoveChn = static_cast<unsigned char>(pressed + 1);
        if (move.u8MoveChn > a.u8ChnNum)
            return false;
        move.u8CruiseChn = move.u8MoveChn == 0 ? 0 : a.stMove.u8CruiseChn;
        // Records whether release coasting is running at this moment.
        move.u8Motion = m_motion.load() ? 1 : 0;
        a.stMove = move;
        return true;
    });
}

void CFishEyeCtrl::mouseSpeedClear()
{
    // A zero countdown ends the motion thread's panning loop at its next check, and that thread
    // then resets the rest of the release state.
    m_releaseX = 0;
    m_releaseY = 0;
    m_countdown = 0;
    m_speed = 0;
}

void CFishEyeCtrl::SetWallInitAngle(const wjFISHEYE_CTRL_INFO_S& info)
{
    std::printf("InitAngle state=%d\n", info.stInitAngle.bEnable);
    m_pCorrect->fishSetInitAngle(&info.stInitAngle);
}

void CFishEyeCtrl::GetWallInitAngle(wjFISHEYE_CTRL_INFO_S* info)
{
    if (info)
        m_pCorrect->fishGetInitAngle(&info->stInitAngle);
}

void CFishEyeCtrl::SelectFishEyeType(int type)
{
    m_releaseX = 0;
    m_releaseY = 0;
    m_pCorrect->fishSetMode(type);
}
