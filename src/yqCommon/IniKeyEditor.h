#pragma once
// common::IniKeyEditor: changes values of single keys in an INI settings file in place, keeping what
// operators wrote: comments, blank lines, the order of sections and keys, line endings (LF or CRLF) and
// every byte of the lines it does not change. Writers of settings files (camera write-backs, calibration
// results) use it instead of rewriting the whole file through QSettings, which drops comments, sorts keys
// and escapes values.
//
// The file is read whole by load(), edited in memory, and written by save() to a temporary file in the
// target's folder, flushed and renamed over the target: a failed save leaves the old file whole and no
// temporary file behind.
//
// Syntax understood (that of the INI files the configuration reader reads through QSettings): a section
// starts at a line "[name]" (blanks around allowed); a key line is "key=value" with blanks allowed around
// both; lines starting with ';' or '#' are comments. Keys before the first section belong to the section
// "General". Names are compared exactly. A value written is quoted (with '"' and '\' escaped) when the
// reader would otherwise change it: commas, semicolons, quotes, a leading '@' or blanks at either end.
//
// One object per file and thread; the functions hold no global state.

#include <string>
#include <vector>

namespace common {

class IniKeyEditor {
public:
    // Reads `path`. False, with `*error` naming the file and the reason, when it cannot be read; the
    // editor is then empty.
    bool load(std::string const& path, std::string* error = nullptr);
    // Takes the text of a file directly (tests, in-memory edits).
    void setText(std::string text);
    std::string const& text() const { return text_; }

    // The sections in the order of the file (each once, "General" first when keys stand before any
    // section header).
    std::vector<std::string> sections() const;
    bool contains(std::string const& section, std::string const& key) const;
    // The value of the key as the reader returns it for plain texts (blanks trimmed, one pair of
    // surrounding quotes removed); empty when absent.
    std::string value(std::string const& section, std::string const& key) const;

    // Sets the key's value. An existing key (its last occurrence in the section) gets only its value
    // replaced, the text up to and including '=' and the blanks after it kept. A missing key is added
    // after the last non-blank line of its section; a missing section is added at the end of the file.
    void setValue(std::string const& section, std::string const& key, std::string const& value);

    // Writes the text to `path` atomically (see above). False, with `*error` naming the file and the
    // reason, when the temporary file cannot be made, written, synced or renamed; `path` is then as it was.
    bool save(std::string const& path, std::string* error = nullptr) const;

    // The value as written into a file: quoted and escaped when needed (see above).
    static std::string encodeValue(std::string const& value);

private:
    std::string text_;
};

// One key to set in an INI file.
struct IniKeyEdit {
    std::string section;
    std::string key;
    std::string value;
};

// Sets the keys in the file at `path` in place (IniKeyEditor: other lines, comments and sections
// kept) and writes it atomically, all under an exclusive advisory lock (fcntl) of the file `path` +
// ".lock", so two writers of one file never lose each other's keys. A missing file is created with
// just these keys. False, with `*error` set, when the file cannot be locked, read or written; the file
// is then as it was.
bool editIniFile(std::string const& path, std::vector<IniKeyEdit> const& edits, std::string* error = nullptr);

// Writes `content` to `path` through a temporary file in the same folder, flushed and renamed into
// place. False, with `*error` set, when any step fails; `path` is then unchanged and no temporary file
// is left.
bool writeFileAtomically(std::string const& path, std::string const& content, std::string* error = nullptr);

}  // namespace common
