#include <sys/stat.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "TestUtil.h"

namespace wjkit {

namespace {

// The virtual display listens on its local socket only: ":N" is
// /tmp/.X11-unix/XN, there as long as the server runs.
bool ServerListens(const char* name)
{
    if (!name || name[0] != ':')
        return false;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(std::atoi(name + 1));
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool HoldTestDisplay()
{
    // The server resets each time its last client leaves (the test program
    // before this one, or a look of this one's own) and refuses a connection
    // made meanwhile. A connection held for the rest of the program keeps it
    // from resetting under the program; one refused by a reset is made again.
    static std::mutex mutex;
    static Display* held = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (held)
        return true;
    const char* name = std::getenv("DISPLAY");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (!(held = XOpenDisplay(name))) {
        if (!ServerListens(name) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace wjkit
