#pragma once
// The play library's UI loop: one thread with its own X connection, standing
// in for the main queue of the views. It runs posted work, routes X events
// to the views that watch their windows, and redraws views marked as needing
// display: each marked view is drawn once per pass however often it was
// marked, so sixteen views never queue sixteen redraws a frame.
//
// A pass with several views is shared between the loop thread and a few draw
// threads of the loop: each view has a context of its own, and under a
// software GL one thread cannot draw a grid of views in time. The loop thread
// waits for the pass to end, running work posted meanwhile (a draw callback
// may post and wait), and keeps every view of the pass alive until then, so
// views are still released on the loop thread. Events are dispatched between
// passes only.
//
// Locks: m_mutex guards the posted work, the marks, the sinks and the pass
// (m_pass, m_pass_next, m_pass_helpers, m_pass_busy, m_draw_stop); it is never held while
// work runs or a view draws. Views draw with the lock of their own target.
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Something the loop draws when it was marked as needing display.
class IUIDrawable {
public:
    virtual ~IUIDrawable() = default;
    virtual void DrawOnUILoop() = 0;
};

// Something that wants the X events of some windows.
class IXEventSink {
public:
    virtual ~IXEventSink() = default;
    virtual void OnXEvent(const XEvent& event) = 0;
    // The loop ends and its connection closes (its thread has stopped).
    virtual void OnLoopEnd() {}
};

class CUILoop {
public:
    // The loop, started on first use; null when no X display can be opened.
    static CUILoop* Instance();
    // The loop if it runs; never starts one.
    static CUILoop* Current();
    // Stops the loop and joins its thread (at library release and exit).
    static void Shutdown();

    // The loop's own connection: only the loop thread uses it.
    Display* GetDisplay() const { return m_display; }
    // The connection the views draw on (EGL), from any thread. Kept apart
    // from the loop's: a draw that waits for a reply reads whatever the
    // server sent, events included, and on a shared connection it could take
    // the loop's events off the socket just before the loop waits in poll,
    // where they would stay unseen until some other event came. Opened once
    // per display for the life of the process, as the EGL display on it.
    Display* GetDrawDisplay() const { return m_draw_display; }
    bool IsLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void Post(std::function<void()> work);
    // Runs the work on the loop and waits for it; inline when called on it.
    void PostAndWait(const std::function<void()>& work);

    // Marks a view as needing display; only a weak handle is kept, so a view
    // destroyed meanwhile is simply not drawn.
    void SetNeedsDisplay(const std::weak_ptr<IUIDrawable>& view);

    // Routes the events of a window to a sink (weakly held); a window may
    // have several sinks.
    void Watch(Window window, const std::weak_ptr<IXEventSink>& sink);
    void Unwatch(Window window, const IXEventSink* sink);

    // The last X protocol error seen on this connection (0 when none).
    int LastXError() const { return s_last_error.load(); }
    void ClearXError() { s_last_error = 0; }

    // Threads that draw one pass, the loop thread included (at least 1;
    // 1 draws every view on the loop thread). Read at the start of a pass.
    void SetDrawThreads(unsigned count);
    unsigned DrawThreads() const { return m_draw_threads.load(); }
    // What a loop starts with: 1, the loop thread drawing every view. The
    // software GL (Mesa's llvmpipe) reads objects another thread's context
    // already freed when contexts draw on several threads at once: sixteen
    // views ended the process within minutes once the allocator gave freed
    // heap pages back to the system. The rasteriser spreads a draw over its
    // own threads, so one thread still keeps sixteen views in time.
    static unsigned DefaultDrawThreads();
    static constexpr unsigned kMaxDrawThreads = 8;

    // Draw passes made, views drawn, the time spent drawing and the CPU time
    // of the threads while they drew (diagnostics).
    unsigned long long DrawPasses() const { return m_draw_passes.load(); }
    unsigned long long ViewsDrawn() const { return m_views_drawn.load(); }
    unsigned long long DrawNanoseconds() const { return m_draw_ns.load(); }
    unsigned long long DrawCpuNanoseconds() const { return m_draw_cpu_ns.load(); }

private:
    CUILoop(Display* display, Display* draw_display, int wake_fd);
    static Display* DrawDisplayFor(const char* name);
    static bool IsDrawDisplay(Display* display);
    ~CUILoop();
    void Run();
    void Wake();
    void RunPosted();
    void DispatchEvents();
    void DrawDirty();
    void DrawPass(std::vector<std::shared_ptr<IUIDrawable>>& views, unsigned threads);
    // Draws views of the current pass until none is left; m_mutex held on
    // entry and on return.
    void DrawFromPass(std::unique_lock<std::mutex>& lock);
    void DrawView(IUIDrawable* view);
    void DrawThreadMain(unsigned index);
    void StopDrawThreads();
    static int OnXError(Display* display, XErrorEvent* error);

    Display* m_display;
    Display* m_draw_display;
    int m_wake_fd;
    std::thread m_thread;
    std::atomic<bool> m_running{true};

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_posted;
    std::map<const void*, std::weak_ptr<IUIDrawable>> m_dirty;
    bool m_woken = false;

    std::vector<std::thread> m_drawers;  // loop thread only (started and joined there or at the end)
    std::condition_variable m_draw_cv;   // a pass has views to draw, or the drawers stop
    std::condition_variable m_pass_cv;   // a view of the pass was drawn, or work was posted
    std::vector<IUIDrawable*> m_pass;    // views of the current pass, kept alive by the loop thread
    size_t m_pass_next = 0;              // next view of the pass nobody draws yet
    unsigned m_pass_helpers = 0;         // draw threads 0..n-1 take part in the pass
    unsigned m_pass_busy = 0;            // views being drawn now
    bool m_draw_stop = false;
    std::atomic<unsigned> m_draw_threads{1};

    std::multimap<Window, std::weak_ptr<IXEventSink>> m_sinks;
    std::atomic<unsigned long long> m_draw_passes{0};
    std::atomic<unsigned long long> m_views_drawn{0};
    std::atomic<unsigned long long> m_draw_ns{0};
    std::atomic<unsigned long long> m_draw_cpu_ns{0};

    static std::atomic<int> s_last_error;
    static Display* s_display;
    static int (*s_previous_handler)(Display*, XErrorEvent*);
};
