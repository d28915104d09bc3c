#pragma once
// The reader of "WJNet.ini". The file keeps inih's format, as the library
// has always read it with inih's default options: "[section]" lines,
// "name=value" or "name: value" pairs, comment lines that start with ";"
// or "#", a comment after a ";" that follows a blank, a line that starts
// with a blank continuing the value before it (the two joined by a line
// end, as a value given twice is; such a line has no comment after " ;"
// but is taken whole), names and sections alike in any case, a
// byte order mark at the start, and the blanks around names and values
// dropped. It is the library's own code rather than inih's, whose options
// are process-wide and belong to the host program: reading takes and
// changes nothing another thread may use.
//
// A line holds up to kLongestText bytes of text: from its first to its
// last non-blank byte before a comment. A comment may be of any length
// (within the file's); a longer text makes the line one that cannot be
// read. Text after a NUL byte is not read (it ends the line's text, as it
// ends a C string). Reading ends at the first line that cannot be read.
//
// Only a regular file (or a link to one) of at most kLongestFile bytes is
// read: a folder, a FIFO, a device (/dev/zero, a terminal) or a file that
// cannot be opened (no permission) is refused without reading a byte, a
// FIFO without waiting for a writer; a larger file, also one that grows
// beyond that while it is read, is refused as too large.
//
// An object is used by one thread at a time.
#include <cstddef>
#include <map>
#include <string>

class wj_net_ini {
public:
    static const std::size_t kLongestText = 1024 * 1024;
    static constexpr std::size_t kLongestFile = 4 * 1024 * 1024;

    enum : int {
        kUnopened = -1,    // there is no file (nothing at the path)
        kReadFailed = -2,  // it cannot be opened or read, or is no regular file
        kTooLarge = -3,    // it holds more than kLongestFile bytes
    };

    // Reads the file at path in place of what was read before. 0 when
    // every line was read; the number of the first line that cannot be read
    // (longer than kLongestText, or neither a section, a comment, a
    // continuation nor a name with its value); kUnopened, kReadFailed or
    // kTooLarge. A file with such a line, or one that cannot be read whole,
    // is meant to be left unused as a whole (nothing of it is kept).
    int read_file(const std::string& path);
    // The same for the whole content of a file.
    int read_text(const std::string& text);

    // The value of name in section (found in any case); fallback when the
    // file does not give it. (inih's names, as the callers used them.)
    std::string Get(const std::string& section, const std::string& name, const std::string& fallback) const;
    // "true", "yes", "on", "1" and "false", "no", "off", "0", in any case;
    // fallback for any other value and when the file does not give one.
    bool GetBoolean(const std::string& section, const std::string& name, bool fallback) const;

private:
    enum class line_part { blanks, text, ignored };

    void start();
    void feed(const char* data, std::size_t size);
    int finish();
    void take(char c);
    void end_line();
    // What a line gathered is let go of: the next one begins.
    void new_line();
    void store(const std::string& name, const std::string& value);

    std::map<std::string, std::string> m_values;  // by "section=name", lower case
    int m_error = 0;
    // The line being read.
    int m_line = 0;
    line_part m_part = line_part::blanks;
    bool m_indented = false;      // it starts with a blank
    bool m_continuation = false;  // it adds to the value before (and has no comment after " ;")
    bool m_too_long = false;
    std::string m_text;           // from its first non-blank byte, blanks after the last held apart
    std::string m_blanks;         // blanks after the text, kept while they may lie inside it
    std::size_t m_blank_count = 0;
    std::size_t m_bom = 0;        // bytes of a byte order mark seen at the start of the file
    // What the lines before left.
    std::string m_section;
    std::string m_name;           // the name of the last pair, which a continuation adds to
};
