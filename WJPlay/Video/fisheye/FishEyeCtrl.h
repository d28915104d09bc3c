#pragma once
// Turns pointer presses, drags, releases, double clicks, wheel steps and
// pan-tilt-zoom requests into changes of the current fisheye parameters, and
// keeps a flicked view turning for a while after release (motion thread).
//
// Events run on the caller's thread, one at a time; the motion thread shares
// the flags, counters and speeds below as atomics and changes the
// parameters through the correction's locked read-modify-write.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "FishTypes.h"

class CFishCorrect;

namespace FishEye {
// With a priority above 0 the thread runs round-robin at that priority. 0 or -1.
int CreateThread(void* (*fn)(void*), void* arg, pthread_t* thread, int priority);
// A detached thread. 0 or -1.
int CreateNormalThread(void* (*fn)(void*), void* arg, pthread_t* thread);
int WaitExitThread(pthread_t thread);
}  // namespace FishEye

class CFishEyeCtrl {
public:
    explicit CFishEyeCtrl(CFishCorrect* correct);
    ~CFishEyeCtrl();
    CFishEyeCtrl(const CFishEyeCtrl&) = delete;
    CFishEyeCtrl& operator=(const CFishEyeCtrl&) = delete;

    void mousePressEvent(const wjFISHEYE_CTRL_INFO_S& info);
    void mouseMoveEvent(const wjFISHEYE_CTRL_INFO_S& info);
    void mouseReleaseEvent();
    void mouseDoubleClickEvent(const wjFISHEYE_CTRL_INFO_S& info);
    void wheelEvent(const wjFISHEYE_CTRL_INFO_S& info);
    void ptzEvent(const wjFISH_MOVE_S& move);
    void mouseSpeedClear();
    void SetWallInitAngle(const wjFISHEYE_CTRL_INFO_S& info);
    void GetWallInitAngle(wjFISHEYE_CTRL_INFO_S* info);
    void SelectFishEyeType(int type);
    int MouseReleaseThreadInit();
    int MouseReleaseThreadDeInit();

    bool MotionRunning() const { return m_motion.load(); }
    bool Pressed() const { return m_pressed.load(); }
    int PressedView() const { return m_pressedView.load(); }
    void SetPressedView(int view) { m_pressedView = view; }
    int MovedView() const { return m_movedView.load(); }
    float Speed() const { return m_speed.load(); }
    int Countdown() const { return m_countdown.load(); }

private:
    static void* MotionThread(void* self);
    void MotionLoop();
    // Waits up to `ms` or until stopped; false once stopped.
    bool Sleep(unsigned ms);
    int ViewAt(const wjFISHEYE_ATTR_S& a, float fx, float fy) const;
    // aspect: width over height of the picture view in pixels.
    int ViewLookingAt(const wjFISHEYE_ATTR_S& a, int picture_view, float fx, float fy, float aspect) const;

    std::atomic<int> m_pressedView{0};
    std::atomic<bool> m_motion{false};
    std::atomic<bool> m_pressed{false};
    std::atomic<int> m_movedView{0};
    CFishCorrect* m_pCorrect;
    std::atomic<bool> m_running{false};
    pthread_t m_thread;
    float m_pressX = 0, m_pressY = 0;
    std::atomic<float> m_lastDx{0}, m_lastDy{0};
    std::atomic<float> m_releaseX{0}, m_releaseY{0};
    std::atomic<int> m_countdown{0};
    std::atomic<float> m_speed{0};

    std::mutex m_eventMutex;  // one event at a time
    std::mutex m_wakeMutex;   // the motion thread's sleeps
    std::condition_variable m_wake;
};
