// common::IniKeyEditor: line scanning, in-place value replacement, insertion and the atomic write.
#include "yqCommon/IniKeyEditor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace common {
namespace {

constexpr char kRootSection[] = "General";

// One line of the text: [begin, end) without its line ending, which runs up to `next`.
struct IniLine {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

std::vector<IniLine> iniLines(std::string const& text) {
    std::vector<IniLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t const newline = text.find('\n', at);
        std::size_t const next = newline == std::string::npos ? text.size() : newline + 1;
        std::size_t end = newline == std::string::npos ? text.size() : newline;
        if (end > at && text[end - 1] == '\r') --end;
        lines.push_back({at, end, next});
        at = next;
    }
    return lines;
}

std::string iniTrim(std::string const& s) {
    std::size_t const first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    std::size_t const last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The section a header line opens, or false when the line is no header.
bool iniHeader(std::string const& line, std::string& name) {
    std::string const t = iniTrim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = iniTrim(t.substr(1, t.size() - 2));
    if (name == kRootSection) name = kRootSection;
    return true;
}

bool iniComment(std::string const& line) {
    std::string const t = iniTrim(line);
    return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// The key of a key line (trimmed) and the offset of its '=' within the line, or false.
bool iniKeyLine(std::string const& line, std::string& key, std::size_t& equals) {
    if (iniComment(line)) return false;
    equals = line.find('=');
    if (equals == std::string::npos) return false;
    key = iniTrim(line.substr(0, equals));
    return !key.empty();
}

// Where a section's lines are: every line index with the section each belongs to.
struct IniLayout {
    std::vector<IniLine> lines;
    std::vector<std::string> sectionOf;  // per line; header lines belong to the section they open
    std::vector<bool> header;
};

IniLayout iniLayout(std::string const& text) {
    IniLayout layout;
    layout.lines = iniLines(text);
    std::string current = kRootSection;
    for (IniLine const& l : layout.lines) {
        std::string name;
        bool const isHeader = iniHeader(text.substr(l.begin, l.end - l.begin), name);
        if (isHeader) current = name;
        layout.sectionOf.push_back(current);
        layout.header.push_back(isHeader);
    }
    return layout;
}

// The index of the last line holding `key` in `section`, or -1.
long iniFindKey(std::string const& text, IniLayout const& layout, std::string const& section, std::string const& key,
                std::size_t& equals) {
    long found = -1;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        if (layout.header[i] || layout.sectionOf[i] != section) continue;
        IniLine const& l = layout.lines[i];
        std::string k;
        std::size_t e = 0;
        if (iniKeyLine(text.substr(l.begin, l.end - l.begin), k, e) && k == key) {
            found = static_cast<long>(i);
            equals = e;
        }
    }
    return found;
}

std::string iniLineEnding(std::string const& text) { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

bool needsQuotes(std::string const& value) {
    if (value.empty()) return false;
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t') return true;
    for (unsigned char c : value) {
        if (c == ',' || c == ';' || c == '"' || c == '\\' || c == '#' || c < 0x20) return true;
    }
    return false;
}

}  // namespace

bool IniKeyEditor::load(std::string const& path, std::string* error) {
    text_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        if (error != nullptr) *error = "cannot read " + path;
        return false;
    }
    text_ = content.str();
    return true;
}

void IniKeyEditor::setText(std::string text) { text_ = std::move(text); }

std::vector<std::string> IniKeyEditor::sections() const {
    IniLayout const layout = iniLayout(text_);
    std::vector<std::string> out;
    auto add = [&out](std::string const& name) {
        for (std::string const& s : out) {
            if (s == name) return;
        }
        out.push_back(name);
    };
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        IniLine const& l = layout.lines[i];
        std::string k;
        std::size_t e = 0;
        if (layout.header[i] || iniKeyLine(text_.substr(l.begin, l.end - l.begin), k, e)) add(layout.sectionOf[i]);
    }
    return out;
}

bool IniKeyEditor::contains(std::string const& section, std::string const& key) const {
    std::size_t equals = 0;
    return iniFindKey(text_, iniLayout(text_), section, key, equals) >= 0;
}

std::string IniKeyEditor::value(std::string const& section, std::string const& key) const {
    IniLayout const layout = iniLayout(text_);
    std::size_t equals = 0;
    long const index = iniFindKey(text_, layout, section, key, equals);
    if (index < 0) return std::string();
    IniLine const& l = layout.lines[static_cast<std::size_t>(index)];
    std::string v = iniTrim(text_.substr(l.begin + equals + 1, l.end - l.begin - equals - 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string plain;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && i + 2 < v.size()) ++i;
            plain += v[i];
        }
        v = plain;
    }
    if (v.compare(0, 2, "@@") == 0) v.erase(0, 1);
    return v;
}

std::string IniKeyEditor::encodeValue(std::string const& value) {
    // The reader takes a leading '@' as the mark of an encoded value, so a plain one is doubled.
    std::string const v = !value.empty() && value.front() == '@' ? "@" + value : value;
    if (!needsQuotes(v)) return v;
    std::string quoted = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

void IniKeyEditor::setValue(std::string const& section, std::string const& key, std::string const& value) {
    IniLayout const layout = iniLayout(text_);
    std::string const eol = iniLineEnding(text_);
    std::string const encoded = encodeValue(value);
    std::size_t equals = 0;
    long const index = iniFindKey(text_, layout, section, key, equals);
    if (index >= 0) {
        IniLine const& l = layout.lines[static_cast<std::size_t>(index)];
        std::size_t from = l.begin + equals + 1;
        while (from < l.end && (text_[from] == ' ' || text_[from] == '\t')) ++from;
        text_.replace(from, l.end - from, encoded);
        return;
    }
    std::string const entry = key + "=" + encoded;
    // The last non-blank line of the section's last block (its header when it holds nothing else).
    long last = -1;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        if (layout.sectionOf[i] != section) continue;
        IniLine const& l = layout.lines[i];
        if (layout.header[i] || !iniTrim(text_.substr(l.begin, l.end - l.begin)).empty()) last = static_cast<long>(i);
    }
    if (last >= 0) {
        IniLine const& l = layout.lines[static_cast<std::size_t>(last)];
        if (l.next == l.end) {
            // The last line of a file without a final line ending.
            text_.insert(l.end, eol + entry);
        } else {
            text_.insert(l.next, entry + eol);
        }
        return;
    }
    if (!text_.empty() && text_.back() != '\n') text_ += eol;
    if (!text_.empty() && !layout.lines.empty()) {
        IniLine const& l = layout.lines.back();
        if (!iniTrim(text_.substr(l.begin, l.end - l.begin)).empty()) text_ += eol;
    }
    text_ += "[" + section + "]" + eol + entry + eol;
}

bool IniKeyEditor::save(std::string const& path, std::string* error) const {
    return writeFileAtomically(path, text_, error);
}

bool writeFileAtomically(std::string const& path, std::string const& content, std::string* error) {
    auto fail = [error, &path](std::string const& what, std::string const& temp) {
        if (error != nullptr) *error = what + " " + path + ": " + std::strerror(errno);
        if (!temp.empty()) ::unlink(temp.c_str());
        return false;
    };
    std::string temp = path + ".XXXXXX";
    int const fd = ::mkstemp(&temp[0]);
    if (fd < 0) return fail("cannot create a temporary file for", std::string());
    struct stat old {};
    // The new file keeps the permissions of the one it replaces (mkstemp makes it private).
    if (::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t const n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int const saved = errno;
            ::close(fd);
            errno = saved;
            return fail("cannot write", temp);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot sync", temp);
    }
    if (::close(fd) != 0) return fail("cannot close", temp);
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename into", temp);
    return true;
}

}  // namespace common

namespace common {

bool editIniFile(std::string const& path, std::vector<IniKeyEdit> const& edits, std::string* error) {
    // The lock lives in a file of its own: the settings file itself is replaced by each write, so a
    // lock on it would guard a file that no longer has the name.
    std::string const lock_path = path + ".lock";
    int const lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) {
        if (error != nullptr) *error = "cannot open the lock file " + lock_path + ": " + std::strerror(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc = 0;
    do {
        rc = ::fcntl(lock_fd, F_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (error != nullptr) *error = "cannot lock " + lock_path + ": " + std::strerror(errno);
        ::close(lock_fd);
        return false;
    }
    IniKeyEditor editor;
    struct stat existing {};
    bool ok = true;
    if (::stat(path.c_str(), &existing) == 0) ok = editor.load(path, error);
    if (ok) {
        for (IniKeyEdit const& e : edits) editor.setValue(e.section, e.key, e.value);
        ok = editor.save(path, error);
    }
    ::close(lock_fd);  // releases the lock
    return ok;
}

}  // namespace common
