#pragma once
// The library's start for a given folder and the table of the log switches,
// shared by the exported start and the tests.
#include <cstddef>
#include <string>

struct wj_net_switch {
    const char* name;  // the key in "WJNet.ini"
    unsigned char* value;
};

// The fifteen log switches in their order: the keys of "WJNet.ini" and the
// bytes of WJNetLogParam.
const std::size_t kWJNetSwitchCount = 15;
extern const wj_net_switch g_wjnet_switches[kWJNetSwitchCount];

// WJNetInit with "WJNet.ini" read from folder, or read from nowhere when
// folder is null. 1, or 0 when an io thread could not be started.
int wj_net_init_in(const char* folder);

// The folder of the running executable: its path cut at the last "/" (empty
// for an executable in the root). False when the path cannot be read.
bool get_ios_home_path(std::string& folder);
