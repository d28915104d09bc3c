#include "GLTarget.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

std::mutex g_displays_mutex;

std::mutex g_present_hook_mutex;
std::atomic<bool> g_present_hook_set{false};
std::function<void(const CX11ViewTarget&)>& PresentHook()
{
    static auto* hook = new std::function<void(const CX11ViewTarget&)>();
    return *hook;
}

bool choose_config(EGLDisplay display, EGLint surface_type, EGLConfig* config)
{
    const EGLint attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                              EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    return eglChooseConfig(display, attribs, config, 1, &count) && count > 0;
}

}  // namespace

CEglDisplay* CEglDisplay::ForX11(Display* display)
{
    // Kept for the life of the process: at exit the UI loop may still drop
    // its last views, and their targets release their contexts through it.
    static auto* displays = new std::map<Display*, std::unique_ptr<CEglDisplay>>();
    std::lock_guard<std::mutex> lock(g_displays_mutex);
    auto it = displays->find(display);
    if (it != displays->end())
        return it->second.get();
    std::unique_ptr<CEglDisplay> egl;
    EGLDisplay handle = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
    if (handle != EGL_NO_DISPLAY && eglInitialize(handle, nullptr, nullptr)) {
        egl.reset(new CEglDisplay());
        egl->m_display = handle;
        if (!choose_config(handle, EGL_WINDOW_BIT, &egl->m_config))
            egl.reset();
        // The driver just loaded registers its own teardown at exit; the UI
        // loop must have stopped drawing before it runs, and exit handlers
        // run in the reverse order of their registration.
        static bool stop_registered = false;
        if (!stop_registered) {
            stop_registered = true;
            std::atexit(&CUILoop::Shutdown);
        }
    }
    return ((*displays)[display] = std::move(egl)).get();
}

CEglDisplay* CEglDisplay::Surfaceless()
{
    static CEglDisplay* egl = [] {
        CEglDisplay* d = nullptr;
        EGLDisplay handle = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (handle != EGL_NO_DISPLAY && eglInitialize(handle, nullptr, nullptr)) {
            d = new CEglDisplay();
            d->m_display = handle;
            if (!choose_config(handle, 0, &d->m_config)) {
                delete d;
                d = nullptr;
            }
        }
        return d;
    }();
    return egl;
}

EGLContext CEglDisplay::CreateContext(WJGLProfile profile) const
{
    eglBindAPI(EGL_OPENGL_API);
    const EGLint legacy[] = {EGL_NONE};
    const EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, profile == WJGLProfile::kCore32 ? core : legacy);
}

// ------------------------------------------------------------------ offscreen

std::unique_ptr<COffscreenTarget> COffscreenTarget::Create(int width, int height, WJGLProfile profile)
{
    CEglDisplay* egl = CEglDisplay::Surfaceless();
    if (!egl || width <= 0 || height <= 0)
        return nullptr;
    std::unique_ptr<COffscreenTarget> t(new COffscreenTarget());
    t->m_egl = egl;
    t->m_width = width;
    t->m_height = height;
    t->m_context = egl->CreateContext(profile);
    if (t->m_context == EGL_NO_CONTEXT)
        return nullptr;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, t->m_context))
        return nullptr;
    glGenFramebuffers(1, &t->m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t->m_fbo);
    glGenRenderbuffers(1, &t->m_color);
    glBindRenderbuffer(GL_RENDERBUFFER, t->m_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->m_color);
    glGenRenderbuffers(1, &t->m_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t->m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->m_depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, width, height);
    eglMakeCurrent(egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (!complete)
        return nullptr;
    return t;
}

COffscreenTarget::~COffscreenTarget()
{
    if (m_context == EGL_NO_CONTEXT)
        return;
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) {
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteRenderbuffers(1, &m_color);
        glDeleteRenderbuffers(1, &m_depth);
        eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(m_egl->Handle(), m_context);
}

bool COffscreenTarget::Lock()
{
    m_mutex.lock();
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) {
        m_mutex.unlock();
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    return true;
}

void COffscreenTarget::Unlock()
{
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    m_mutex.unlock();
}

void COffscreenTarget::Present()
{
    glFinish();
}

std::vector<uint8_t> COffscreenTarget::ReadPixels()
{
    std::vector<uint8_t> rows;
    if (!Lock())
        return rows;
    std::vector<uint8_t> raw(static_cast<size_t>(m_width) * m_height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    Unlock();
    rows.resize(raw.size());
    const size_t stride = static_cast<size_t>(m_width) * 4;
    for (int y = 0; y < m_height; ++y)
        std::copy(raw.begin() + static_cast<long>(stride * (m_height - 1 - y)),
                  raw.begin() + static_cast<long>(stride * (m_height - y)), rows.begin() + static_cast<long>(stride * y));
    return rows;
}

// ----------------------------------------------------------- X11 child view

std::shared_ptr<CX11ViewTarget> CX11ViewTarget::Create(Window parent, WJGLProfile profile,
                                                       std::weak_ptr<IUIDrawable> owner)
{
    CUILoop* loop = CUILoop::Instance();
    if (!loop || !parent)
        return nullptr;
    std::shared_ptr<CX11ViewTarget> t(new CX11ViewTarget());
    t->m_loop = loop;
    t->m_parent = parent;
    t->m_owner = std::move(owner);
    bool ok = false;
    loop->PostAndWait([&] {
        Display* dpy = loop->GetDisplay();
        t->m_egl = CEglDisplay::ForX11(loop->GetDrawDisplay());
        if (!t->m_egl)
            return;
        loop->ClearXError();
        // Size changes are selected before the size is read, so that none
        // falls between the two.
        XSelectInput(dpy, parent, StructureNotifyMask);
        XWindowAttributes parent_attrs;
        if (!XGetWindowAttributes(dpy, parent, &parent_attrs))
            return;
        EGLint visual_id = 0;
        eglGetConfigAttrib(t->m_egl->Handle(), t->m_egl->Config(), EGL_NATIVE_VISUAL_ID, &visual_id);
        XVisualInfo tmpl;
        tmpl.visualid = static_cast<VisualID>(visual_id);
        int count = 0;
        XVisualInfo* vi = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &count);
        if (!vi || count == 0)
            return;
        Window root = RootWindowOfScreen(parent_attrs.screen);
        t->m_colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
        XSetWindowAttributes swa;
        swa.colormap = t->m_colormap;
        swa.border_pixel = 0;
        swa.background_pixel = BlackPixelOfScreen(parent_attrs.screen);
        swa.event_mask = ExposureMask | StructureNotifyMask;
        const int w = parent_attrs.width > 0 ? parent_attrs.width : 1;
        const int h = parent_attrs.height > 0 ? parent_attrs.height : 1;
        // Pointer events are not selected: they reach the caller's window.
        t->m_child = XCreateWindow(dpy, parent, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   vi->depth, InputOutput, vi->visual,
                                   CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &swa);
        XFree(vi);
        XMapWindow(dpy, t->m_child);
        XSync(dpy, False);
        if (loop->LastXError() != 0 || !t->m_child)
            return;
        t->m_width = w;
        t->m_height = h;
        t->m_asked_width = w;
        t->m_asked_height = h;
        Window child = t->m_child;
        t->m_surface = eglCreatePlatformWindowSurface(t->m_egl->Handle(), t->m_egl->Config(), &child, nullptr);
        t->m_context = t->m_egl->CreateContext(profile);
        if (t->m_surface == EGL_NO_SURFACE || t->m_context == EGL_NO_CONTEXT)
            return;
        // One thread draws every view: waiting for vertical blanks would
        // serialise the whole grid.
        eglBindAPI(EGL_OPENGL_API);
        if (eglMakeCurrent(t->m_egl->Handle(), t->m_surface, t->m_surface, t->m_context)) {
            eglSwapInterval(t->m_egl->Handle(), 0);
            eglMakeCurrent(t->m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        loop->Watch(parent, t);
        loop->Watch(t->m_child, t);
        ok = true;
    });
    if (!ok)
        return nullptr;  // the destructor releases what was made
    return t;
}

CX11ViewTarget::~CX11ViewTarget()
{
    CUILoop* loop = CUILoop::Current();
    if (m_loop && loop == m_loop) {
        loop->PostAndWait([this] { Destroy(); });
        return;
    }
    // The loop's connection is gone or about to go, and the windows with it.
    // A target dropped while the loop ends (its last pass may let go of a
    // view after the loop was told to stop and before it tells its views)
    // still holds its surface and context. They live on the draw display,
    // which outlives every loop, and a surface left there keeps its window's
    // id taken: the next loop's connection gets the same ids, and no surface
    // could be made for its first window.
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseEgl();
}

void CX11ViewTarget::ReleaseEgl()
{
    if (m_egl) {
        eglBindAPI(EGL_OPENGL_API);
        if (m_surface != EGL_NO_SURFACE)
            eglDestroySurface(m_egl->Handle(), m_surface);
        if (m_context != EGL_NO_CONTEXT)
            eglDestroyContext(m_egl->Handle(), m_context);
    }
    m_surface = EGL_NO_SURFACE;
    m_context = EGL_NO_CONTEXT;
}

void CX11ViewTarget::OnLoopEnd()
{
    // The connection closes after this: the surface and context go with it,
    // and the view draws no more.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gone = true;
    ReleaseEgl();
    m_loop = nullptr;  // a later loop may come at the same address
}

void CX11ViewTarget::Destroy()
{
    Display* dpy = m_loop->GetDisplay();
    m_loop->Unwatch(m_parent, this);
    m_loop->Unwatch(m_child, this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReleaseEgl();
    }
    // The surface's last requests reach the server before its window goes.
    XSync(m_loop->GetDrawDisplay(), False);
    if (m_child && !m_gone)
        XDestroyWindow(dpy, m_child);
    if (m_colormap)
        XFreeColormap(dpy, m_colormap);
    XSync(dpy, False);
    m_loop->ClearXError();
}

bool CX11ViewTarget::Lock()
{
    m_mutex.lock();
    if (m_gone || m_surface == EGL_NO_SURFACE) {
        m_mutex.unlock();
        return false;
    }
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_egl->Handle(), m_surface, m_surface, m_context)) {
        m_mutex.unlock();
        return false;
    }
    return true;
}

void CX11ViewTarget::Unlock()
{
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    m_mutex.unlock();
}

void CX11ViewTarget::SetPresentHookForTests(std::function<void(const CX11ViewTarget&)> hook)
{
    std::lock_guard<std::mutex> lock(g_present_hook_mutex);
    g_present_hook_set = static_cast<bool>(hook);
    PresentHook() = std::move(hook);
}

void CX11ViewTarget::Present()
{
    if (!m_size_known)
        return;  // drawn at a size the window may no longer have
    if (g_present_hook_set.load()) {
        std::function<void(const CX11ViewTarget&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_present_hook_mutex);
            hook = PresentHook();
        }
        if (hook)
            hook(*this);
    }
    if (m_loop && m_loop->PresentAfterPass(shared_from_this())) {
        glFlush();  // the rasteriser starts on it now
        return;
    }
    eglSwapBuffers(m_egl->Handle(), m_surface);
}

void CX11ViewTarget::PresentOnUILoop()
{
    // Nothing changed the size since the draw: events are read between
    // passes only, and the size asked for changes there.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_gone || m_surface == EGL_NO_SURFACE || !m_size_known)
        return;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_egl->Handle(), m_surface, m_surface, m_context))
        return;
    eglSwapBuffers(m_egl->Handle(), m_surface);
    eglMakeCurrent(m_egl->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void CX11ViewTarget::OnXEvent(const XEvent& event)
{
    Display* dpy = m_loop->GetDisplay();
    bool redraw = false;
    switch (event.type) {
    case ConfigureNotify:
        if (event.xconfigure.window == m_parent && !m_gone) {
            // The view follows its parent's size: every size the parent
            // reports is asked for, in order, so the child ends at the last
            // one even when the parent went there and back before the
            // child's own changes were confirmed. A size already asked for
            // is not asked again: every request changes the child's size,
            // and so is answered by a ConfigureNotify of the child.
            const int w = event.xconfigure.width > 0 ? event.xconfigure.width : 1;
            const int h = event.xconfigure.height > 0 ? event.xconfigure.height : 1;
            if (w != m_asked_width || h != m_asked_height) {
                {
                    // A draw under way ends first; none starts until the
                    // child has confirmed the size asked for now.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_size_known = false;
                }
                m_asked_width = w;
                m_asked_height = h;
                m_resize_serial = NextRequest(dpy);
                XResizeWindow(dpy, m_child, static_cast<unsigned>(w), static_cast<unsigned>(h));
            }
        } else if (event.xconfigure.window == m_child) {
            // The child's size as of this event's request; the last size
            // asked for is known once the event answering it arrives.
            const bool answered = static_cast<long>(event.xconfigure.serial - m_resize_serial) >= 0;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_width = event.xconfigure.width;
            m_height = event.xconfigure.height;
            if (answered && !m_size_known) {
                m_size_known = true;
                redraw = true;
            } else if (m_size_known) {
                redraw = true;
            }
        }
        break;
    case Expose:
        redraw = event.xexpose.window == m_child && event.xexpose.count == 0;
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == m_child || event.xdestroywindow.window == m_parent) {
            // The parent went first and took the view with it: go quietly.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gone = true;
            if (m_surface != EGL_NO_SURFACE) {
                eglDestroySurface(m_egl->Handle(), m_surface);
                m_surface = EGL_NO_SURFACE;
            }
        }
        break;
    default:
        break;
    }
    if (redraw)
        m_loop->SetNeedsDisplay(m_owner);
}
