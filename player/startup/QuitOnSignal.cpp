#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

int QuitOnSignal::s_fds[2] = {-1, -1};

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
    if (s_fds[0] >= 0)
        return;  // another object has them
    if (::pipe2(s_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_fds[0] = s_fds[1] = -1;
        return;  // no pipe: the default handling stays
    }
    m_pNotifier = new QSocketNotifier(s_fds[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &QuitOnSignal::onSignal);
    struct sigaction action = {};
    action.sa_handler = &QuitOnSignal::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    if (!m_pNotifier)
        return;
    restoreDefaults();
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(s_fds[0]);
    ::close(s_fds[1]);
    s_fds[0] = s_fds[1] = -1;
}

void QuitOnSignal::handle(int)
{
    // Only what a signal handler may do: one write, errno kept.
    const int saved = errno;
    const char byte = 1;
    if (::write(s_fds[1], &byte, 1) < 0) {
        // A full pipe holds a signal already: nothing is lost.
    }
    errno = saved;
}

void QuitOnSignal::restoreDefaults()
{
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
}

void QuitOnSignal::onSignal()
{
    char bytes[16];
    while (::read(s_fds[0], bytes, sizeof(bytes)) > 0) {
    }
    // A second signal ends the program at once.
    restoreDefaults();
    QCoreApplication::quit();
}
