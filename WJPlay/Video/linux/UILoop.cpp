/*
 * Runs one process-wide UI thread, created on first use, that owns its own X connection and keeps
 * a per-display-name table of separate draw connections. Other threads queue work, mark views
 * dirty or register window sinks under m_mutex, then wake the thread through an eventfd. Run loops
 * in a fixed order: dispatch pending X events, run posted work, draw and present dirty views,
 * flush, then sleep in poll on the X socket and the eventfd. An Xlib error handler records errors
 * on the loop's connection, ignores those of draw connections and forwards the rest. Shutdown is
 * registered with atexit and deletes the loop outside the instance lock.
 */
#include "UILoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>

// OnXError is a plain function pointer given to XSetErrorHandler, so the state it reads is kept in
// statics rather than in the instance.
std::atomic<int> CUILoop::s_last_error{0};
Display* CUILoop::s_display = nullptr;
int (*CUILoop::s_previous_handler)(Display*, XErrorEvent*) = nullptr;

namespace {
// Guards g_instance and g_exit_registered.
std::mutex g_instance_mutex;
CUILoop* g_instance = nullptr;
bool g_exit_registered = false;

std::mutex g_event_hook_mutex;
// Lets the loop skip taking the hook mutex on every event while no hook is set.
std::atomic<bool> g_event_hook_set{false};
std::function<bool(const XEvent&)>& EventHook()
{
    // Allocated and never deleted, so it is never destroyed at exit while the loop thread may
    // still read it.
    static auto* hook = new std::function<bool(const XEvent&)>();
    return *hook;
}

std::mutex g_draw_displays_mutex;
std::map<std::string, Display*>& DrawDisplays()
{
    // Never closed: the EGL displays on them live as long as the process.
    static auto* displays = new std::map<std::string, Display*>();
    return *displays;
}
}  // namespace

// Every caller asking for the same name gets the same Display: the first lookup misses, the
// connection is opened without the lock, and the insert keeps whichever connection got into the
// map first.
Display* CUILoop::DrawDisplayFor(const char* name)
{
    {
        std::lock_guard<std::mutex> lock(g_draw_displays_mutex);
        auto it = DrawDisplays().find(name);
        if (it != DrawDisplays().end())
            return it->second;
    }
    // Opened outside the lock so a slow connect does not block other lookups or IsDrawDisplay
    // inside the error handler.
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_draw_displays_mutex);
    auto inserted = DrawDisplays().emplace(name, display);
    if (!inserted.second)
        XCloseDisplay(display);  // another thread opened it meanwhile
    return inserted.first->second;
}

bool CUILoop::IsDrawDisplay(Display* display)
{
    std::lock_guard<std::mutex> lock(g_draw_displays_mutex);
    for (const auto& entry : DrawDisplays())
        if (entry.second == display)
            return true;
    return false;
}

CUILoop* CUILoop::Instance()
{
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance)
        return g_instance;
    // XInitThreads must come before any other Xlib call, because the draw connection is used from
    // many threads.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    Display* draw_display = DrawDisplayFor(DisplayString(display));
    // The eventfd is made only when the draw connection opened, so one test covers both failures;
    // a draw display already opened stays in the map.
    const int fd = draw_display ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    if (fd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    g_instance = new CUILoop(display, draw_display, fd);
    // Registered once only, even if Shutdown runs and a later Instance call makes a new loop.
    if (!g_exit_registered) {
        g_exit_registered = true;
        std::atexit(&CUILoop::Shutdown);
    }
    return g_instance;
}

CUILoop* CUILoop::Current()
{
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    return g_instance;
}

void CUILoop::Shutdown()
{
    CUILoop* loop;
    {
        std::lock_guard<std::mutex> lock(g_instance_mutex);
        loop = g_instance;
        g_instance = nullptr;
    }
    // Deleting after the lock is released lets the loop thread's last work call Current() (now
    // null) while the destructor joins it.
    delete loop;
}

void CUILoop::SetEventHookForTests(std::function<bool(const XEvent&)> hook)
{
    std::lock_guard<std::mutex> lock(g_event_hook_mutex);
    g_event_hook_set = static_cast<bool>(hook);
    EventHook() = std::move(hook);
}

CUILoop::CUILoop(Display* display, Display* draw_display, int wake_fd)
    : m_display(display), m_draw_display(draw_display), m_wake_fd(wake_fd)
{
    // Errors of this connection are recorded, those of the draw connection
    // ignored (a view's surface may outlive its window for a moment), none
    // fatal; other connections of the process keep their own handling.
    s_display = display;
    // The previous handler is kept so that errors on other connections still reach it.
    s_previous_handler = XSetErrorHandler(&CUILoop::OnXError);
    // Started last: Run reads every member set above.
    m_thread = std::thread([this] { Run(); });
}

CUILoop::~CUILoop()
{
    m_running = false;
    // The wake makes poll return so Run sees m_running false, runs the remaining posted work and
    // ends.
    Wake();
    if (m_thread.joinable()) {
        // Joining from the loop thread itself would wait forever, so the thread is detached
        // instead.
        if (IsLoopThread())
            m_thread.detach();
        else
            m_thread.join();
    }
    // Views still alive let go of what lives on the connection before it
    // closes; their owners may drop them later on any thread.
    std::vector<std::shared_ptr<IXEventSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_sinks)
            if (std::shared_ptr<IXEventSink> s = entry.second.lock())
                sinks.push_back(s);
        m_sinks.clear();
        m_dirty.clear();
    }
    // Notified without m_mutex held, so OnLoopEnd may call Unwatch or Post without deadlocking on
    // the non-recursive mutex.
    for (auto& s : sinks)
        s->OnLoopEnd();
    // References are dropped before XCloseDisplay, so a sink destroyed here still finds the
    // connection open.
    sinks.clear();
    XCloseDisplay(m_display);
    close(m_wake_fd);
    s_display = nullptr;
}

int CUILoop::OnXError(Display* display, XErrorEvent* error)
{
    // Xlib ignores the handler's return value. Not calling the default handler is what keeps these
    // errors from ending the process.
    if (display == s_display) {
        s_last_error = error->error_code;
        return 0;
    }
    if (IsDrawDisplay(display))
        return 0;
    return s_previous_handler ? s_previous_handler(display, error) : 0;
}

void CUILoop::Wake()
{
    const uint64_t one = 1;
    // The counter only rises, and a non-blocking write fails only when it would overflow.
    if (write(m_wake_fd, &one, sizeof(one)) < 0) {
        // The counter is full: the loop is awake anyway.
    }
}

void CUILoop::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(work));
    }
    Wake();
}

void CUILoop::PostAndWait(const std::function<void()>& work)
{
    // Posting from the loop thread and waiting would block forever, because the loop would never
    // get to the work.
    if (IsLoopThread()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Capturing by reference holds because this caller stays blocked until set_value has run.
    Post([&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

void CUILoop::SetNeedsDisplay(const std::weak_ptr<IUIDrawable>& view)
{
    std::shared_ptr<IUIDrawable> alive = view.lock();
    if (!alive)
        return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keyed by the raw pointer, so marking a view repeatedly keeps one entry: sixteen views
        // marked three times each still give sixteen draws.
        m_dirty[alive.get()] = view;
        // Only the first mark after a pass writes the eventfd; DrawDirty clears m_woken when it
        // takes the marks.
        wake = !m_woken;
        m_woken = true;
    }
    if (wake)
        Wake();
}

bool CUILoop::PresentAfterPass(std::shared_ptr<IUIPresentable> what)
{
    // m_in_pass is touched only on the loop thread, so it needs no lock.
    if (!IsLoopThread() || !m_in_pass)
        return false;
    m_presents.push_back(std::move(what));
    return true;
}

void CUILoop::Watch(Window window, const std::weak_ptr<IXEventSink>& sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sinks.emplace(window, sink);
}

void CUILoop::Unwatch(Window window, const IXEventSink* sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto range = m_sinks.equal_range(window);
    // Entries of this window whose sink has expired are pruned along with the named sink.
    for (auto it = range.first; it != range.second;) {
        std::shared_ptr<IXEventSink> alive = it->second.lock();
        if (!alive || alive.get() == sink)
            it = m_sinks.erase(it);
        else
            ++it;
    }
}

void CUILoop::Run()
{
    pollfd fds[2];
    fds[0].fd = ConnectionNumber(m_display);
    fds[0].events = POLLIN;
    fds[1].fd = m_wake_fd;
    fds[1].events = POLLIN;
    while (m_running) {
        DispatchEvents();
        RunPosted();
        DrawDirty();
        XFlush(m_display);
        // Events Xlib has already read into its queue leave the socket quiet, so poll would sleep
        // on them. Another iteration dispatches them first.
        if (XPending(m_display))
            continue;
        // The eventfd is read to reset its counter to zero; otherwise it would stay readable and
        // poll would spin.
        if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            if (read(m_wake_fd, &count, sizeof(count)) < 0) {
                // Nothing to read: another wake-up drained it.
            }
        }
    }
    RunPosted();  // nobody waits forever for work posted before the end
}

void CUILoop::RunPosted()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole batch is taken under the lock and run without it, so work posted by that work
        // waits for the next iteration.
        work.swap(m_posted);
    }
    for (std::function<void()>& w : work)
        w();
}

void CUILoop::DispatchEvents()
{
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        // Sinks are copied under the lock and called without it, so a handler may Watch or
        // Unwatch.
        std::vector<std::shared_ptr<IXEventSink>> sinks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto range = m_sinks.equal_range(event.xany.window);
            for (auto it = range.first; it != range.second; ++it)
                if (std::shared_ptr<IXEventSink> s = it->second.lock())
                    sinks.push_back(s);
        }
        for (auto& s : sinks)
            s->OnXEvent(event);
        if (!g_event_hook_set.load())
            continue;
        std::function<bool(const XEvent&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_event_hook_mutex);
            hook = EventHook();
        }
        // Returning here leaves later events queued; XPending in Run then sends the loop round
        // again after work and drawing.
        if (hook && hook(event))
            return;
    }
}

void CUILoop::DrawDirty()
{
    std::map<const void*, std::weak_ptr<IUIDrawable>> dirty;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dirty.swap(m_dirty);
        // Clearing m_woken together with taking the marks means a mark made during this pass wakes
        // the loop for the next one.
        m_woken = false;
    }
    if (dirty.empty())
        return;
    ++m_draw_passes;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<IUIDrawable>> views;
    views.reserve(dirty.size());
    // The map is ordered by address, so views draw in pointer order, not in the order they were
    // marked.
    for (auto& entry : dirty)
        if (std::shared_ptr<IUIDrawable> view = entry.second.lock())
            views.push_back(std::move(view));
    // While m_in_pass is true, PresentAfterPass collects swaps into m_presents; they run below,
    // after every view has drawn.
    m_in_pass = true;
    for (auto& view : views)
        DrawView(view.get());
    m_in_pass = false;
    std::vector<std::shared_ptr<IUIPresentable>> presents;
    presents.swap(m_presents);
    for (auto& p : presents)
        p->PresentOnUILoop();
    presents.clear();
    m_draw_ns += static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    views.clear();  // a view whose owner let go meanwhile goes here, on the loop thread
}

void CUILoop::DrawView(IUIDrawable* view)
{
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    view->DrawOnUILoop();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    ++m_views_drawn;
    // This is the loop thread's CPU time. For example, t0 = 1 s 999,000,000 ns and t1 = 2 s
    // 1,000,000 ns gives 1e9 − 998,000,000 = 2,000,000 ns.
    m_draw_cpu_ns += static_cast<unsigned long long>((t1.tv_sec - t0.tv_sec) * 1000000000ll + (t1.tv_nsec - t0.tv_nsec));
}
