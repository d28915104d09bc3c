#pragma once
// Where a view draws with OpenGL: a native child window of the caller's
// window (on screen) or an offscreen framebuffer (tests, read-back). Both
// hold an EGL context; Lock makes it current on the calling thread under the
// target's own lock, Unlock releases it again (an EGL context is current on
// one thread at a time).
#include <EGL/egl.h>
#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "UILoop.h"

enum class WJGLProfile {
    kLegacy,  // compatibility profile: the fixed-function pipeline
    kCore32,  // core profile 3.2 with GLSL 150 programs
};

class CGLTarget {
public:
    virtual ~CGLTarget() = default;
    // Takes the lock and makes the context current; false (lock not held)
    // when there is nothing to draw into.
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    // Shows what was drawn (swap, or finish offscreen); called while locked.
    virtual void Present() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // True while the target can still be drawn into.
    virtual bool Alive() const { return true; }
    // Whether Width() and Height() are the size the target has now (called
    // while locked). A draw is made at the target's own size or not at all:
    // a view whose target does not know its size yet skips its draw, and is
    // asked to draw again once the size is known.
    virtual bool SizeKnown() const { return true; }
};

// An EGL display with the config views use; one per X connection, and one
// surfaceless display for offscreen targets.
class CEglDisplay {
public:
    static CEglDisplay* ForX11(Display* display);
    static CEglDisplay* Surfaceless();

    EGLDisplay Handle() const { return m_display; }
    EGLConfig Config() const { return m_config; }
    EGLContext CreateContext(WJGLProfile profile) const;

private:
    CEglDisplay() = default;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLConfig m_config = nullptr;
};

// Draws into a framebuffer object of a surfaceless context and reads it back.
class COffscreenTarget : public CGLTarget {
public:
    static std::unique_ptr<COffscreenTarget> Create(int width, int height, WJGLProfile profile);
    ~COffscreenTarget() override;

    bool Lock() override;
    void Unlock() override;
    void Present() override;
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }

    // RGBA pixels, rows top to bottom (read from the framebuffer).
    std::vector<uint8_t> ReadPixels();

private:
    COffscreenTarget() = default;
    CEglDisplay* m_egl = nullptr;
    EGLContext m_context = EGL_NO_CONTEXT;
    unsigned m_fbo = 0;
    unsigned m_color = 0;
    unsigned m_depth = 0;
    int m_width = 0;
    int m_height = 0;
    std::mutex m_mutex;
};

// A child X window inside the caller's window, following its size, with an
// EGL window surface. Made and destroyed on the UI loop; draws happen under
// the target's lock, which also guards the surface, the context and whether
// the size is known: in the loop's passes on the loop thread, or on the
// thread of a view that draws where it takes its pictures. Expose and size
// changes ask the owner to redraw.
//
// The size: the child is resized only by the loop, when the parent reports a
// new size. From the moment the loop asks for a size until the child's own
// ConfigureNotify for that request (told by its serial) arrives, the server
// may already have resized the child while its last known size is the old
// one: the size is then not known and nothing is drawn (a draw would fill
// the new window with a viewport of the old size). Knowing the size costs no
// round trip to the server.
class CX11ViewTarget : public CGLTarget,
                       public IXEventSink,
                       public IUIPresentable,
                       public std::enable_shared_from_this<CX11ViewTarget> {
public:
    // Creates the child window in `parent` (an X window id). Null when the
    // parent does not exist or EGL cannot draw into it.
    static std::shared_ptr<CX11ViewTarget> Create(Window parent, WJGLProfile profile,
                                                  std::weak_ptr<IUIDrawable> owner);
    ~CX11ViewTarget() override;

    bool Lock() override;
    void Unlock() override;
    // In a pass of the loop, on its thread, the picture is shown at the
    // pass's end (PresentOnUILoop); elsewhere at once.
    void Present() override;
    void PresentOnUILoop() override;
    int Width() const override { return m_width.load(); }
    int Height() const override { return m_height.load(); }
    bool Alive() const override { return !m_gone.load(); }
    bool SizeKnown() const override { return m_size_known; }

    void OnXEvent(const XEvent& event) override;
    void OnLoopEnd() override;
    Window ChildWindow() const { return m_child; }
    Window ParentWindow() const { return m_parent; }

    // Tests: called in every Present of every X11 target, on the drawing
    // thread, with the target locked and its context current, before the
    // picture is shown. Null for none.
    static void SetPresentHookForTests(std::function<void(const CX11ViewTarget&)> hook);

private:
    CX11ViewTarget() = default;
    void Destroy();  // on the UI loop
    void ReleaseEgl();  // the surface and the context

    CUILoop* m_loop = nullptr;
    CEglDisplay* m_egl = nullptr;
    Window m_parent = 0;
    Window m_child = 0;
    Colormap m_colormap = 0;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<bool> m_gone{false};
    bool m_size_known = true;         // under m_mutex
    int m_asked_width = 0;            // loop thread: the size last asked of the child
    int m_asked_height = 0;
    unsigned long m_resize_serial = 0;  // loop thread: the request that asked for it
    std::weak_ptr<IUIDrawable> m_owner;
    std::mutex m_mutex;
};
