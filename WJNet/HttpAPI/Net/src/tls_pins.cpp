/*
 * Keeps name-to-value lines in one text file that is read whole on each call and written whole
 * again for each change. check, mark and forget hold one mutex across the read and the write, so
 * two changes within the process never lose each other. Nothing is cached, so a line deleted by
 * hand counts from the next call.
 */
#include "tls_pins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace wj {
namespace tls_pins {

namespace {

std::mutex g_mutex;
std::string g_path;  // guarded by g_mutex; empty: the default

std::string default_path()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is absolute; an unset or empty HOME falls back to /tmp,
    // giving "/tmp/.config/WJNet/tls_pins".
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/WJNet/tls_pins";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.config/WJNet/tls_pins";
}

std::string path_locked() { return g_path.empty() ? default_path() : g_path; }

std::map<std::string, std::string> load(const std::string& file)
{
    std::map<std::string, std::string> pins;
    // A missing or unreadable file gives an empty table, as at first contact.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        // Lines with no tab, or starting with one, are skipped; the value is everything after the
        // first tab, and a later line of the same name wins.
        if (tab != std::string::npos && tab > 0)
            pins[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return pins;
}

void make_parents(const std::string& file)
{
    // The search starts at index 1 so the root is not made: for "/a/b/pins" it makes "/a", then
    // "/a/b"; mkdir errors, such as a directory already there, are ignored.
    for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
        ::mkdir(file.substr(0, at).c_str(), 0700);
}

// Writes the whole table through a temporary file and a rename, readable by
// the user only.
bool store(const std::string& file, const std::map<std::string, std::string>& pins)
{
    make_parents(file);
    const std::string tmp = file + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::ostringstream text;
    for (const auto& kv : pins)
        text << kv.first << '\t' << kv.second << '\n';
    const std::string s = text.str();
    bool ok = ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    // The bytes are synced before the rename, so the file's name is moved to a temporary whose
    // contents are already written.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

result check(const std::string& name, const std::string& key_sha256_hex)
{
    if (name.empty() || name.find_first_of("\t\r\n") != std::string::npos)
        return unusable;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string file = path_locked();
    std::map<std::string, std::string> pins = load(file);
    const auto it = pins.find(name);
    if (it != pins.end())
        return it->second == key_sha256_hex ? matched : changed;
    // The result of store is not looked at: a pin that could not be written still answers
    // pinned_now.
    pins[name] = key_sha256_hex;
    store(file, pins);
    return pinned_now;
}

bool marked(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return load(path_locked()).count(name) != 0;
}

bool mark(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find_first_of("\t\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string file = path_locked();
    std::map<std::string, std::string> pins = load(file);
    pins[name] = value;
    return store(file, pins);
}

bool forget(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string file = path_locked();
    std::map<std::string, std::string> pins = load(file);
    if (pins.erase(name) == 0)
        return false;
    return store(file, pins);
}

// store has synced and renamed before each change returns, so nothing is left to write.
void flush() {}

std::string path()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return path_locked();
}

void set_path(const std::string& file)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = file;
}

}  // namespace tls_pins
}  // namespace wj
