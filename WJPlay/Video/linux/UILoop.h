#pragma once
// The play library's UI loop: one thread with its own X connection, standing
// in for the main queue of the views. It runs posted work, routes X events
// to the views that watch their windows, and redraws views marked as needing
// display: each marked view is drawn once per pass however often it was
// marked, so sixteen views never queue sixteen redraws a frame.
//
// The loop thread draws every view itself, one after the other, each in its
// own context: no other thread of the loop draws. A draw callback may post
// work and wait for it: on the loop thread it runs at once. Events are
// dispatched between passes only, and a view let go of during a pass goes on
// the loop thread.
//
// A pass has two steps: every view draws, then every view drawn shows what
// it drew. Under a software GL a view's swap waits until the rasteriser has
// drawn it; swapped right after its draw, each view waited for its own
// rasterisation before the next view began, and on a busy machine a grid of
// sixteen views took so long a pass that pictures were replaced before they
// were drawn. Drawn first and shown after, the views of a pass are
// rasterised at once (each context has its own rasteriser threads), while
// the loop thread goes on with the next view.
//
// Locks: m_mutex guards the posted work, the marks and the sinks; it is never
// held while work runs or a view draws. Views draw with the lock of their own
// target.
#include <X11/Xlib.h>

#include <atomic>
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

// Something that shows what a draw of the pass left in it (a swap), once
// every view of the pass has drawn.
class IUIPresentable {
public:
    virtual ~IUIPresentable() = default;
    virtual void PresentOnUILoop() = 0;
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

    // From a draw in a pass, on the loop thread: shows `what` once every view
    // of the pass has drawn. False outside a pass (the caller shows it now).
    bool PresentAfterPass(std::shared_ptr<IUIPresentable> what);

    // Routes the events of a window to a sink (weakly held); a window may
    // have several sinks.
    void Watch(Window window, const std::weak_ptr<IXEventSink>& sink);
    void Unwatch(Window window, const IXEventSink* sink);

    // The last X protocol error seen on this connection (0 when none).
    int LastXError() const { return s_last_error.load(); }
    void ClearXError() { s_last_error = 0; }

    // Tests: called on the loop thread after each X event went to its
    // sinks; true ends the dispatch there, so that the loop runs its posted
    // work and draws before it reads the next event. Null for none.
    static void SetEventHookForTests(std::function<bool(const XEvent&)> hook);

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
    void DrawView(IUIDrawable* view);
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

    bool m_in_pass = false;                                 // loop thread only
    std::vector<std::shared_ptr<IUIPresentable>> m_presents;  // loop thread only: shown at the pass's end

    std::multimap<Window, std::weak_ptr<IXEventSink>> m_sinks;
    std::atomic<unsigned long long> m_draw_passes{0};
    std::atomic<unsigned long long> m_views_drawn{0};
    std::atomic<unsigned long long> m_draw_ns{0};
    std::atomic<unsigned long long> m_draw_cpu_ns{0};

    static std::atomic<int> s_last_error;
    static Display* s_display;
    static int (*s_previous_handler)(Display*, XErrorEvent*);
};
