#include "HttpAPI/Net/src/http/tls_pins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "WJTiming.h"
#include "HttpAPI/Net/src/http/host_text.h"
#include "HttpAPI/Net/src/io/net_log.h"

namespace wj {
namespace tls_pins {

namespace {

std::string lowered(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool starts_without_case(const std::string& s, std::size_t at, const char* word)
{
    const std::size_t n = std::strlen(word);
    return s.size() - at >= n && lowered(s.substr(at, n)) == word;
}

// Whether text is a port: one to five decimal digits.
bool is_port(const std::string& text)
{
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A port's digits without the zeros before them ("0443" is 443).
std::string port_key(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// The form in which a host is compared: a numeric address (also between
// brackets) as its canonical text, whatever its spelling, its zone only
// where it chooses the link (numeric_address); a name in lower case
// (RFC 4343) without the dot that may end it ("cam.local." is the host of
// "cam.local"), as name_without_final_dot has it. A name stays a name: its
// dot stays where the text would read as an address without it, and what
// follows a "%" keeps its case (an interface's name has a case of its own:
// "fe80::1%LO", where no interface "LO" is, is a name, not the address of
// "fe80::1%lo"). The key of a key is itself.
std::string host_key(const std::string& host)
{
    const std::string address = numeric_address(host);
    if (!address.empty())
        return address;
    const std::string name = name_without_final_dot(host);
    const std::size_t zone = name.find('%');
    return lowered(name.substr(0, zone)) + (zone == std::string::npos ? std::string() : name.substr(zone));
}

}  // namespace

std::string pin_name_key(const std::string& name)
{
    std::string key;
    std::size_t at = 0;
    for (const char* mark : {"srp:", "ca:"})
        if (starts_without_case(name, at, mark)) {
            key += mark;
            at += std::strlen(mark);
        }
    const std::size_t colon = name.rfind(':');
    if (starts_without_case(name, at, "addr:")) {
        // addr:<address>:<port>; an IPv6 address holds colons of its own.
        const std::size_t host = at + 5;
        if (colon == std::string::npos || colon < host)
            return key + "addr:" + host_key(name.substr(host));
        const std::string port = name.substr(colon + 1);
        return key + "addr:" + host_key(name.substr(host, colon - host)) + ":" +
               (is_port(port) ? port_key(port) : port);
    }
    if (starts_without_case(name, at, "id:")) {
        // id:<name>:<port> behind a dynamic-DNS name; id:<device ID> as it stands.
        const std::size_t host = at + 3;
        if (colon != std::string::npos && colon >= host && is_port(name.substr(colon + 1)))
            return key + "id:" + host_key(name.substr(host, colon - host)) + ":" + port_key(name.substr(colon + 1));
        return key + "id:" + name.substr(host);
    }
    return key + name.substr(at);
}

namespace {

// A name as it is spelt, with the form in which it is compared, made once
// (so that a name keeps its place in a table whatever changes around it,
// such as the interfaces a zone names). The lines of two device names are
// one line when their keys are equal: "ADDR:MyCam.test:443" names the
// device of "addr:mycam.test:443", "addr:127.1:443" that of
// "addr:127.0.0.1:443". Marks ("srp:", "ca:") wrap another name.
struct pin_name {
    pin_name(const std::string& spelt) : text(spelt), key(pin_name_key(spelt)) {}  // implicit: asked by a name as spelt
    std::string text;
    std::string key;
};

struct pin_name_less {
    bool operator()(const pin_name& a, const pin_name& b) const { return a.key < b.key; }
};

using table = std::map<pin_name, std::string, pin_name_less>;

// One change waiting for the writer, for the file that was in use when it
// was made.
struct change {
    enum kind { pin, set, erase };
    std::string file;
    kind what;
    std::string name;
    std::string value;
};

std::string default_path()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/WJNet/tls_pins";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.config/WJNet/tls_pins";
}

// A line that is kept as it stands (without its line end): one that could
// not be read, or a second line of a device with another key (key: the
// device's; empty for the others).
struct unread_line {
    std::string text;
    std::string key;
};

// A file's lines: the names with their values, the lines kept as they
// stand, and the devices whose key is disputed: two spellings of one
// device (other than its letters' case, as "addr:127.1:443" and
// "addr:127.0.0.1:443", which an earlier version kept apart) hold two keys,
// and which one is the device's is not known.
struct file_lines {
    table pins;
    std::vector<unread_line> unread;
    std::set<std::string> disputed;  // keys (pin_name_key)
};

std::string trimmed(const std::string& s)
{
    static const char blanks[] = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Two hex keys are one key whatever the case of their letters.
bool same_key(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The bytes of the pin file; false when there are none to read (*refused:
// there is something at file that is not to be read, see load).
bool read_whole(const std::string& file, std::string& text, bool* refused)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *refused = errno != ENOENT && errno != ENOTDIR;
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<unsigned long long>(st.st_size) <= kLongestPinFile;
    char block[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (text.size() + static_cast<std::size_t>(n) > kLongestPinFile)
            ok = false;
        else
            text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        text.clear();
        *refused = true;
    }
    return ok;
}

// Read as a person may write the file: "name<TAB>value" with blanks around
// either and any line end; a line without a tab or without a name is kept
// unread, a blank one dropped. Of two lines of one device the first counts;
// a later one with the same value is dropped, one with another value kept
// unread, as it stands. When the two names differ in more than their
// letters' case (two spellings of one address) and hold two keys, the
// device's key is disputed.
//
// Only a regular file (or a link to one) of at most kLongestPinFile bytes is
// read, opened without waiting: a FIFO, a device such as /dev/zero or
// /dev/null, a folder, a file that cannot be opened (no permission) or a
// larger one (also one that grows beyond that while it is read) is refused
// (*refused set, nothing of it read): neither read nor written over. A
// missing file is no file, and not refused.
file_lines load(const std::string& file, bool* refused)
{
    file_lines lines;
    *refused = false;
    std::string text;
    if (!read_whole(file, text, refused))
        return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        const std::string name = trimmed(line.substr(0, tab));
        const std::string kept = line.substr(0, line.find_last_not_of("\r\n") + 1);
        if (tab != std::string::npos && !name.empty()) {
            const std::string value = trimmed(line.substr(tab + 1));
            const auto done = lines.pins.emplace(name, value);
            if (!done.second && !same_key(done.first->second, value)) {
                lines.unread.push_back(unread_line{kept, done.first->first.key});
                if (lowered(done.first->first.text) != lowered(name))
                    lines.disputed.insert(done.first->first.key);
            }
        } else if (!trimmed(line).empty()) {
            lines.unread.push_back(unread_line{kept, std::string()});
        }
    }
    return lines;
}

void make_parents(const std::string& file)
{
    for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
        ::mkdir(file.substr(0, at).c_str(), 0700);
}

// A step of a write that failed, with its errno, for the log line.
struct write_failure {
    const char* step = nullptr;
    int error = 0;
};

bool failed_at(write_failure* why, const char* step, int error)
{
    why->step = step;
    why->error = error;
    return false;
}

// The folder of a path with its slash ("" for a bare name).
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The most links followed from the pin file's path, as the kernel follows.
constexpr int kMostLinks = 40;

// Where the pins of file are written: the file itself, or, where a link is
// there, where the link leads (link after link; a relative one from its own
// folder), so that a link stays a link and its target, which may be missing
// yet, gets the pins. Empty (*why set) when the links do not end or one
// cannot be read.
std::string written_path(const std::string& file, write_failure* why)
{
    std::string path = file;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (links == kMostLinks) {
            failed_at(why, "follow its links", ELOOP);
            return std::string();
        }
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof(target));
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(target)) {
            failed_at(why, "read its link", n < 0 ? errno : ENAMETOOLONG);
            return std::string();
        }
        const std::string leads(target, static_cast<std::size_t>(n));
        path = leads[0] == '/' ? leads : folder_of(path) + leads;
    }
}

// The name of a file beside the one at path: path's own name with ending
// after it, the name cut short first where the two would be too long for a
// folder entry (so that a pin file of the longest name has its lock and
// temporary files too).
constexpr std::size_t kLongestEntry = 255;

std::string name_beside(const std::string& path, const std::string& ending, std::size_t more = 0)
{
    const std::string folder = folder_of(path);
    std::string name = path.substr(folder.size());
    const std::size_t room = kLongestEntry - std::min(kLongestEntry, ending.size() + more);
    if (name.size() > room)
        name.resize(room);
    return name + ending;
}

// The writer's temporary files of the pin file at path: beside it,
// "<name>.tmp-" and six letters or digits, made new under a name no file
// has (mkostemp: O_CREAT | O_EXCL), so that nothing already there (a FIFO,
// a link, a stale temporary file) is ever opened.
constexpr std::size_t kTempRandom = 6;

std::string temporary_stem(const std::string& path) { return name_beside(path, ".tmp-", kTempRandom); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what writers of the pin file at path left behind when they were
// ended midway: temporary files (temporary_stem), regular files of this
// user, that no writer holds. A writer holds the lock of its temporary file
// (flock) from its making until it is renamed or removed, and the system
// lets go of it when the writer ends, however it ends. Links, FIFOs and
// files of other users under such names stay. Best effort: what cannot be
// looked at or removed stays.
void remove_leftovers(const std::string& path)
{
    const std::string folder = folder_of(path);
    const std::string stem = temporary_stem(path);
    const int listed = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == stem.size() + kTempRandom && name.compare(0, stem.size(), stem) == 0 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            }))
            names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat named {};
        if (::fstatat(listed, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(listed, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {}, still {};
        // Still under its name once locked: no writer holds it, and no other
        // remover took it meanwhile.
        if (::fstat(fd, &opened) == 0 && same_file(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(listed, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && same_file(still, opened))
            ::unlinkat(listed, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// A new temporary file for the pin file at path, locked as its writer's
// (see remove_leftovers): its descriptor and *name; -1 (*why set) when none
// can be made.
int make_temporary(const std::string& path, std::string* name, write_failure* why)
{
    constexpr int kMostTries = 100;
    for (int tries = 0; tries < kMostTries; ++tries) {
        std::string tmp = folder_of(path) + temporary_stem(path) + std::string(kTempRandom, 'X');
        const int fd = ::mkostemp(&tmp[0], O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            failed_at(why, "create its temporary file", errno);
            return -1;
        }
        // Where the file system has no such locks the file goes unlocked
        // (and no remover can take it for a leftover either).
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat made {}, named {};
        // A remover that took it for a leftover before it was locked
        // removes it: made again under another name.
        if (!taken && ::fstat(fd, &made) == 0 && ::lstat(tmp.c_str(), &named) == 0 && same_file(made, named)) {
            *name = tmp;
            return fd;
        }
        ::close(fd);
    }
    failed_at(why, "create its temporary file", EEXIST);
    return -1;
}

// All of text to fd, a piece at a time where the system takes less.
bool write_all(int fd, const std::string& text, write_failure* why)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed_at(why, "write", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the whole table, then the lines that could not be read, through a
// temporary file of its own, flushed to the disk, and a rename over path;
// readable by the user only. False (*why set) when a step failed: what was
// at path stays as it was, and the temporary file is removed. The caller
// holds the file's lock.
bool store(const std::string& path, const file_lines& lines, write_failure* why)
{
    remove_leftovers(path);
    std::string tmp;
    const int fd = make_temporary(path, &tmp, why);
    if (fd < 0)
        return false;
    std::ostringstream text;
    for (const auto& kv : lines.pins)
        text << kv.first.text << '\t' << kv.second << '\n';
    for (const unread_line& line : lines.unread)
        text << line.text << '\n';
    bool ok = write_all(fd, text.str(), why);
    if (ok && ::fsync(fd) != 0)
        ok = failed_at(why, "flush", errno);
    // The descriptor (and with it the temporary file's lock) stays until the
    // file is renamed or removed. Linux lets go of it whatever close
    // answers; after a good flush an interrupted close lost nothing.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (::close(fd) != 0 && ok && errno != EINTR)
        ok = failed_at(why, "close", errno);
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0)
        ok = failed_at(why, "rename", errno);
    if (!ok)
        ::unlink(tmp.c_str());
    if (kept >= 0)
        ::close(kept);
    return ok;
}

// Takes the exclusive lock of fd, waiting up to deadline (within the pin
// lock wait of the timing setting) for another program that holds it;
// false when it did not come (or cannot be had).
bool lock_within_limit(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto tick = std::chrono::milliseconds(std::max(1u, wj_timing().pin_lock_poll_ms.load()));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(tick, deadline - now));
    }
}

// How a write of the changes for one file went: written; failed (a step
// of the write, *why: nothing at the path changed, and the changes are
// written with the next try); refused (something at the path that is not
// to be written over, see load); locked by another program beyond the pin
// lock wait.
enum class write_outcome { written, failed, refused, locked_elsewhere };

// Removes every line of the device of name: its pin, the lines of it kept
// as they stand, and the dispute over its key.
void erase_device(file_lines& lines, const std::string& name)
{
    const std::string key = pin_name_key(name);
    lines.pins.erase(name);
    lines.unread.erase(std::remove_if(lines.unread.begin(), lines.unread.end(),
                                      [&](const unread_line& line) { return line.key == key; }),
                       lines.unread.end());
    lines.disputed.erase(key);
}

// The lock files of a write, held until it is done: their descriptors
// (closing them lets go of the locks).
struct held_locks {
    held_locks() = default;
    held_locks(const held_locks&) = delete;
    held_locks& operator=(const held_locks&) = delete;
    ~held_locks()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    std::vector<int> fds;
};

enum class lock_outcome { taken, unopened, locked_elsewhere };

// Takes the locks of a write of the pin file named file, written at path:
// the lock file beside the name the file is given, where every version of
// the library takes it, and, where a link leads elsewhere, the one beside
// the file written, which every process that writes that file takes
// whatever name it gives it (the file itself, a link to it, a link to that
// link), so that no two write it at once. In that order, within one pin
// lock wait; a lock file that is the other's is taken once. unopened (*why
// set): a lock file cannot be opened (nothing is to be written then).
lock_outcome take_locks(const std::string& file, const std::string& path, held_locks& held, write_failure* why)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wj_timing().pin_lock_wait_ms.load());
    std::vector<struct stat> taken;
    for (const std::string& beside : {file, path}) {
        const std::string lock_name = folder_of(beside) + name_beside(beside, ".lock");
        const int fd = ::open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            failed_at(why, "open its lock file", errno);
            if (fd >= 0)
                ::close(fd);
            return lock_outcome::unopened;
        }
        if (std::any_of(taken.begin(), taken.end(), [&](const struct stat& t) { return same_file(t, st); })) {
            ::close(fd);
            continue;
        }
        held.fds.push_back(fd);
        taken.push_back(st);
        if (!lock_within_limit(fd, deadline))
            return lock_outcome::locked_elsewhere;
    }
    return lock_outcome::taken;
}

// The changes for one file, merged into its lines under its lock files
// (take_locks: another process's lines are kept; of two first pins the
// one already in the file wins), and written where its path leads
// (written_path). The file's lines afterwards, as written; nothing is read
// or written when a lock stays with another program.
file_lines write_changes(const std::string& file, const std::deque<change>& changes, write_outcome& outcome,
                         write_failure* why)
{
    make_parents(file);
    const std::string path = written_path(file, why);
    if (path.empty()) {
        outcome = write_outcome::failed;
        return file_lines();
    }
    held_locks locks;
    const lock_outcome locked = take_locks(file, path, locks, why);
    if (locked == lock_outcome::locked_elsewhere) {
        outcome = write_outcome::locked_elsewhere;
        return file_lines();
    }
    bool refused = false;
    file_lines lines = load(path, &refused);
    if (refused) {
        // Never written over: what it holds is not known.
        outcome = write_outcome::refused;
        return lines;
    }
    table& pins = lines.pins;
    for (const change& c : changes) {
        if (c.file != file)
            continue;
        if (c.what == change::pin)
            pins.emplace(c.name, c.value);
        else if (c.what == change::set)
            pins[c.name] = c.value;
        else
            erase_device(lines, c.name);
    }
    outcome = locked == lock_outcome::taken && store(path, lines, why) ? write_outcome::written : write_outcome::failed;
    return lines;
}

// The pins in memory and their writer.
//
// Threads: m_mutex guards everything below it. Any thread asks and changes
// the pins in memory without touching the file (once a file is loaded);
// the writer thread, started on the first change, writes the changes
// without the mutex and then takes it to merge what it found in the file.
// flush and set_path wait for the writer on their caller's thread; the
// destructor (at the end of the process) writes what is left. A file whose
// lock another program keeps beyond the pin lock wait is left alone, and so
// is one whose write failed (a full disk, a folder that cannot be written):
// its changes stay in memory (and in m_unwritten) and are tried again with
// the next change, the next flush and at the end of the process, so no
// caller waits longer than that for another program, and no pin is lost
// for the file while the process lives.
class pin_store {
public:
    ~pin_store()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            retry_unwritten_locked();
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_writer.joinable())
            m_writer.join();
    }

    std::mutex& mutex() { return m_mutex; }

    // The pins of the file in use, loaded on first use (m_mutex held).
    table& pins_locked()
    {
        const std::string file = path_locked();
        if (!m_loaded || m_loaded_file != file) {
            bool refused = false;
            file_lines lines = load(file, &refused);
            if (refused)
                net_log_print(net_log_warn, net_log_cert,
                              "the pin file %s is no regular file of at most %zu MiB that can be read: it is "
                              "left as it is, and the pins of this process are kept in memory only\n",
                              net_log_escape(file).c_str(), kLongestPinFile / (1024 * 1024));
            m_pins = std::move(lines.pins);
            m_disputed = std::move(lines.disputed);
            m_loaded_file = file;
            m_loaded = true;
        }
        return m_pins;
    }

    // The keys of the devices whose key is disputed (m_mutex held, the
    // pins loaded): found in the file, or taken over from such a device.
    std::set<std::string>& disputed_locked() { return m_disputed; }

    std::string path_locked() const { return m_path.empty() ? default_path() : m_path; }

    // Queues a change of the file in use (m_mutex held).
    void queue_locked(change::kind what, const std::string& name, const std::string& value)
    {
        retry_unwritten_locked();
        m_pending.push_back(change{path_locked(), what, name, value});
        ++m_queued;
        start_writer_locked();
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (retry_unwritten_locked())
            start_writer_locked();
        if (!m_writer.joinable()) {
            write_pending(lock);
            return;
        }
        const uint64_t target = m_queued;
        m_changed.wait(lock, [&] { return m_written >= target; });
    }

    void set_path(const std::string& file)
    {
        flush();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = file;
        // Loaded here, on the caller's thread, rather than by the first
        // handshake on an io thread.
        pins_locked();
    }

private:
    // Puts the changes that found their file locked before the pending
    // ones (m_mutex held); whether there were any.
    bool retry_unwritten_locked()
    {
        if (m_unwritten.empty())
            return false;
        m_pending.insert(m_pending.begin(), m_unwritten.begin(), m_unwritten.end());
        m_unwritten.clear();
        ++m_queued;
        return true;
    }

    // Starts the writer when none runs and wakes it (m_mutex held).
    void start_writer_locked()
    {
        if (!m_writer.joinable()) {
            try {
                m_writer = std::thread([this] { write_loop(); });
            } catch (const std::system_error&) {
                // No thread: the changes stay in memory and are written by
                // the next flush on its caller's thread.
            }
        }
        m_changed.notify_all();
    }

    void write_loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || !m_pending.empty(); });
            if (m_pending.empty() && m_quit)
                return;
            write_pending(lock);
        }
    }

    // Writes the pending changes, file by file, without the mutex (held by
    // lock on entry and on return).
    void write_pending(std::unique_lock<std::mutex>& lock)
    {
        while (!m_pending.empty()) {
            std::deque<change> batch;
            batch.swap(m_pending);
            const uint64_t done = m_queued;
            lock.unlock();
            std::map<std::string, file_lines> files;
            std::set<std::string> tried;
            std::deque<change> unwritten;
            std::map<std::string, write_failure> failures;  // files whose write failed, and why
            for (const change& c : batch) {
                if (!tried.insert(c.file).second)
                    continue;
                write_outcome outcome = write_outcome::failed;
                write_failure why;
                file_lines lines = write_changes(c.file, batch, outcome, &why);
                if (outcome == write_outcome::locked_elsewhere || outcome == write_outcome::failed)
                    for (const change& mine : batch)
                        if (mine.file == c.file)
                            unwritten.push_back(mine);
                if (outcome == write_outcome::locked_elsewhere) {
                    net_log_print(net_log_warn, net_log_http_cli,
                                  "===the pin file %s stayed locked by another program for %u ms: its changes "
                                  "are kept in memory and written later\n",
                                  net_log_escape(c.file).c_str(), wj_timing().pin_lock_wait_ms.load());
                    continue;
                }
                if (outcome == write_outcome::failed)
                    failures[c.file] = why;
                files[c.file] = std::move(lines);
                if (outcome == write_outcome::refused && net_log_switch(gEnableHttpStatus))
                    net_log_print(net_log_err, net_log_http_cli, "===the pin file %s could not be written\n",
                                  net_log_escape(c.file).c_str());
            }
            lock.lock();
            m_unwritten.insert(m_unwritten.end(), unwritten.begin(), unwritten.end());
            // A file that cannot be written is said once, until it is
            // written again: its changes are tried again with every later
            // change, flush and at the end of the process.
            for (const auto& file : files)
                if (failures.count(file.first) == 0)
                    m_failing.erase(file.first);
            for (const auto& failed : failures)
                if (m_failing.insert(failed.first).second)
                    net_log_print(net_log_warn, net_log_cert,
                                  "the pin file %s could not be written (%s: %s): what it held stays, and the "
                                  "changes are kept in memory and written with the next change\n",
                                  net_log_escape(failed.first).c_str(), failed.second.step ? failed.second.step : "?",
                                  std::strerror(failed.second.error));
            // What the file holds now is what this process knows: lines of
            // another process are taken in, and a first pin that lost to
            // one already in the file gives way to it. A dispute stays
            // until this process forgets the device.
            const auto in_use = files.find(m_loaded_file);
            if (m_loaded && in_use != files.end()) {
                for (const auto& kv : in_use->second.pins)
                    m_pins[kv.first] = kv.second;
                m_disputed.insert(in_use->second.disputed.begin(), in_use->second.disputed.end());
                for (const change& c : m_pending)
                    if (c.file == m_loaded_file)
                        apply(c);
            }
            m_written = done;
            m_changed.notify_all();
        }
    }

    // A change still pending, made again over what the file held (m_mutex held).
    void apply(const change& c)
    {
        if (c.what == change::erase) {
            m_pins.erase(c.name);
            m_disputed.erase(pin_name_key(c.name));
        } else {
            m_pins[c.name] = c.value;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_path;  // empty: the default
    bool m_loaded = false;
    std::string m_loaded_file;
    table m_pins;
    std::set<std::string> m_disputed;  // keys (pin_name_key)
    std::deque<change> m_pending;
    std::deque<change> m_unwritten;  // changes whose file stayed locked elsewhere or failed, oldest first
    std::set<std::string> m_failing;  // files whose last write failed (said once)
    uint64_t m_queued = 0;
    uint64_t m_written = 0;
    bool m_quit = false;
    std::thread m_writer;
};

pin_store& the_store()
{
    static pin_store s;
    return s;
}

bool storable(const std::string& name) { return !name.empty() && name.find_first_of("\t\r\n") == std::string::npos; }

// The key under which the previous version pinned a device behind a
// dynamic-DNS name ("id:<name>" for "id:<name>:<port>", the name as
// host_key has it) from the device's key; empty for any other name.
std::string previous_key(const std::string& key)
{
    const std::size_t colon = key.rfind(':');
    if (key.compare(0, 3, "id:") != 0 || colon == std::string::npos || colon < 3 || !is_port(key.substr(colon + 1)))
        return std::string();
    return key.substr(0, colon);
}

// Whether the line of key is such a line of the previous version
// ("id:<name>", the name in any spelling).
bool previous_line_of(const std::string& key, const std::string& previous)
{
    return key.compare(0, 3, "id:") == 0 && "id:" + host_key(key.substr(3)) == previous;
}

}  // namespace

result check(const std::string& name, const std::string& key_sha256_hex)
{
    if (!storable(name))
        return unusable;
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    table& pins = s.pins_locked();
    const pin_name asked(name);
    if (s.disputed_locked().count(asked.key) != 0) {
        if (net_log_switch(gEnableHttpStatus))
            net_log_print(net_log_err, net_log_http_cli,
                          "===the pin file holds two keys for %s under two spellings: every key is refused until "
                          "the wrong line is deleted\n",
                          net_log_escape(name).c_str());
        return changed;
    }
    const auto it = pins.find(asked);
    if (it != pins.end())
        return same_key(it->second, key_sha256_hex) ? matched : changed;
    // A device behind a dynamic-DNS name that the previous version pinned
    // under the name alone takes that line over when it shows its key.
    const std::string previous = previous_key(asked.key);
    std::string previous_line;
    if (!previous.empty())
        for (const auto& kv : pins)
            if (previous_line_of(kv.first.key, previous)) {
                if (same_key(kv.second, key_sha256_hex)) {
                    pins[asked] = kv.second;
                    s.queue_locked(change::pin, name, kv.second);
                    return matched;
                }
                previous_line = kv.first.text;
            }
    pins[asked] = key_sha256_hex;
    s.queue_locked(change::pin, name, key_sha256_hex);
    if (!previous_line.empty() && net_log_switch(gEnableHttpStatus))
        net_log_print(net_log_warn, net_log_http_cli,
                      "===%s is pinned at first contact: the line %s of the name alone holds another key\n",
                      net_log_escape(name).c_str(), net_log_escape(previous_line).c_str());
    return pinned_now;
}

bool adopt(const std::string& name, const std::string& older)
{
    if (!storable(name) || pin_name_key(name) == pin_name_key(older))
        return false;
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    table& pins = s.pins_locked();
    const auto old_pin = pins.find(older);
    if (old_pin == pins.end() || pins.count(name) != 0)
        return false;
    if (s.disputed_locked().count(old_pin->first.key) != 0) {
        // Neither key is known to be the device's: the new name is
        // disputed too (in memory; the next start takes it over again).
        s.disputed_locked().insert(pin_name_key(name));
        return true;
    }
    const std::string key = old_pin->second;
    pins[name] = key;
    s.queue_locked(change::pin, name, key);
    return true;
}

bool adopt_line(const std::string& name, const std::string& older)
{
    if (!storable(name))
        return false;
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    table& pins = s.pins_locked();
    const auto line = pins.find(older);
    if (line == pins.end() || line->first.text != older || pins.count(name) != 0)
        return false;
    const std::string value = line->second;
    pins[name] = value;
    s.queue_locked(change::pin, name, value);
    return true;
}

bool marked(const std::string& name)
{
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    return s.pins_locked().count(name) != 0;
}

bool mark(const std::string& name, const std::string& value)
{
    if (!storable(name) || value.find_first_of("\r\n") != std::string::npos)
        return false;
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    s.pins_locked()[name] = value;
    s.queue_locked(change::set, name, value);
    return true;
}

bool forget(const std::string& name)
{
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    const bool pinned = s.pins_locked().erase(name) != 0;
    const bool disputed = s.disputed_locked().erase(pin_name_key(name)) != 0;
    if (!pinned && !disputed)
        return false;
    s.queue_locked(change::erase, name, std::string());
    return true;
}

void flush() { the_store().flush(); }

std::string path()
{
    pin_store& s = the_store();
    std::lock_guard<std::mutex> lock(s.mutex());
    return s.path_locked();
}

void set_path(const std::string& file) { the_store().set_path(file); }

}  // namespace tls_pins
}  // namespace wj
