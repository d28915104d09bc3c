#include "WJNetIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";
const std::size_t kMarkLength = 3;

// The blanks of the C locale (the line end aside), whatever locale the
// host program chose.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string without_blanks_after(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1]))
        --end;
    return text.substr(0, end);
}

std::string without_blanks_before(const std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin]))
        ++begin;
    return text.substr(begin);
}

struct descriptor {
    explicit descriptor(int opened) : fd(opened) {}
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    const int fd;
};

}  // namespace

int wj_net_ini::read_file(const std::string& path)
{
    start();
    // Opened without waiting (a FIFO would hold the open until a writer
    // came) and read only when it is a regular file: a folder, a FIFO or a
    // device such as /dev/zero is refused before a byte is read.
    const descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? kUnopened : kReadFailed;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return kReadFailed;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kLongestFile)
        return kTooLarge;
    // The bytes are counted as they come: a file may grow while it is read,
    // or say a size that its reads exceed.
    std::vector<char> chunk(64 * 1024);
    std::size_t total = 0;
    while (m_error == 0) {
        const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            start();
            return kReadFailed;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total > kLongestFile) {
            start();
            return kTooLarge;
        }
        feed(chunk.data(), static_cast<std::size_t>(n));  // stops at the first line that cannot be read
    }
    return finish();
}

int wj_net_ini::read_text(const std::string& text)
{
    start();
    feed(text.data(), text.size());
    return finish();
}

std::string wj_net_ini::Get(const std::string& section, const std::string& name, const std::string& fallback) const
{
    const auto found = m_values.find(lower(section + "=" + name));
    return found == m_values.end() ? fallback : found->second;
}

bool wj_net_ini::GetBoolean(const std::string& section, const std::string& name, bool fallback) const
{
    const std::string value = lower(Get(section, name, ""));
    if (value == "true" || value == "yes" || value == "on" || value == "1")
        return true;
    if (value == "false" || value == "no" || value == "off" || value == "0")
        return false;
    return fallback;
}

void wj_net_ini::start()
{
    m_values.clear();
    m_error = 0;
    m_line = 1;
    new_line();
    m_bom = 0;
    m_section.clear();
    m_name.clear();
}

void wj_net_ini::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && m_error == 0; ++i)
        take(data[i]);
}

int wj_net_ini::finish()
{
    if (m_error == 0)
        end_line();  // the last line, when the file does not end with a line end
    if (m_error != 0)
        m_values.clear();
    return m_error;
}

void wj_net_ini::take(char c)
{
    // A byte order mark at the very start is skipped; bytes that only began
    // to look like one are the line's own.
    if (m_bom < kMarkLength) {
        if (c == kByteOrderMark[m_bom]) {
            ++m_bom;
            return;
        }
        const std::size_t seen = m_bom;
        m_bom = kMarkLength;
        for (std::size_t i = 0; i < seen; ++i)
            take(kByteOrderMark[i]);
    }
    if (c == '\n') {
        end_line();
        return;
    }
    switch (m_part) {
    case line_part::ignored:
        return;
    case line_part::blanks:
        if (is_blank(c)) {
            m_indented = true;
        } else if (c == ';' || c == '#' || c == '\0') {
            m_part = line_part::ignored;  // a comment line (or nothing before a NUL)
        } else {
            m_part = line_part::text;
            m_continuation = m_indented && !m_name.empty();
            m_text += c;
        }
        return;
    case line_part::text:
        if (c == '\0' || (c == ';' && m_blank_count > 0 && !m_continuation)) {
            m_part = line_part::ignored;  // the rest is a comment (or after a NUL)
        } else if (is_blank(c)) {
            // Kept only while they may still lie inside a text that fits.
            if (m_text.size() + ++m_blank_count <= kLongestText)
                m_blanks += c;
        } else if (m_text.size() + m_blank_count + 1 > kLongestText) {
            m_too_long = true;
            m_part = line_part::ignored;
            m_error = m_line;  // known now: nothing after it is read
        } else {
            m_text += m_blanks;
            m_blanks.clear();
            m_blank_count = 0;
            m_text += c;
        }
        return;
    }
}

void wj_net_ini::end_line()
{
    if (m_bom < kMarkLength) {
        // A file (or first line) shorter than the mark, or a line end
        // inside what began as one.
        const std::size_t seen = m_bom;
        m_bom = kMarkLength;
        for (std::size_t i = 0; i < seen; ++i)
            take(kByteOrderMark[i]);
    }
    if (m_too_long) {
        m_error = m_line;
    } else if (!m_text.empty()) {
        if (m_continuation) {
            store(m_name, m_text);
        } else if (m_text[0] == '[') {
            const std::size_t close = m_text.find(']', 1);
            if (close == std::string::npos) {
                m_error = m_line;
            } else {
                m_section = m_text.substr(1, close - 1);
                m_name.clear();
            }
        } else {
            const std::size_t equals = m_text.find_first_of("=:");
            if (equals == std::string::npos) {
                m_error = m_line;
            } else {
                const std::string name = without_blanks_after(m_text.substr(0, equals));
                store(name, without_blanks_before(m_text.substr(equals + 1)));
                m_name = name;
            }
        }
    }
    ++m_line;
    new_line();
}

void wj_net_ini::new_line()
{
    m_part = line_part::blanks;
    m_indented = false;
    m_continuation = false;
    m_too_long = false;
    m_text.clear();
    m_blanks.clear();
    m_blank_count = 0;
}

void wj_net_ini::store(const std::string& name, const std::string& value)
{
    std::string& kept = m_values[lower(m_section + "=" + name)];
    if (!kept.empty())
        kept += '\n';
    kept += value;
}
