#pragma once
// common::ConfigReader: the process-wide registry of configuration records.
//
// The host names a configuration folder and an ordered list of files. On the first request after files
// were added, the reader merges every pending INI file into its group table (section name -> QVariant
// holding a QMap<QString, QVariant> of the section's keys); a later file replaces an earlier one key by
// key, keys and sections only an earlier file has stay. Each component registers, per configuration
// code, a parser that turns the merged sections into its record. The reader runs a code's parser once,
// on the first request, caches the record as a VosVariant and hands out copies of it as the type the
// caller asks for (exact type only).
//
// Life cycle: after construction the folder is empty, the file list is empty and nothing loads. Adding
// files arms the lazy loading; the next getConfigByCode loads every pending file (each one once, a file
// that failed is not tried again). A code is parsed once and served from the cache until
// clearConfFiles() or removeConfigByCode() drops it. A parser that returns false caches nothing and is
// run again on the next request.
//
// Threading: every function may be called from any thread.
//  - file mutex: folder, file list, next-file index and group table; held for the whole lazy loading
//    (including the log line of a missing file, so the logging module must not use the reader);
//  - cache lock (read-write): record cache;  parser lock (read-write): parser table;
//  - missing-file lock (read-write): missing-file list, taken inside the file mutex.
//  Lock order: file mutex, then cache lock or missing-file lock. The parser and cache locks are never
//  held together, and no lock is held while a parser runs, so a parser may read other codes.
//  Two threads that request an unparsed code together may both run its parser; the last record stays.
//
// One reader per process: instance() is defined in the framework library, which the host exports, so
// every module library reaches the host's one object. Other instances exist only in tests.

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "yqCommon/VosVariant.h"
#include "yqFramework/framework_export.h"

namespace common {

class YQ_FRAMEWORK_API ConfigReader {
public:
    // Turns the merged sections into the record of a code: fills the (empty or seeded) variant and
    // returns true, or returns false when it cannot make the record.
    using Parser = std::function<bool(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out)>;

    // The process-wide reader, created on first use (thread-safe) and destroyed at process exit.
    static ConfigReader& instance();

    ConfigReader();
    ~ConfigReader();
    ConfigReader(ConfigReader const&) = delete;
    ConfigReader& operator=(ConfigReader const&) = delete;

    // Sets the folder put in front of every file name; callers pass a folder ending in '/'.
    void setConfPath(QString const& path);

    // Appends a file name to the file list and arms the lazy loading; nothing is read yet. A name that
    // begins with '/' is a full path and is read as it stands; any other is read under the folder.
    void addConfFile(QString const& name);

    // The folder and the file list as the host set them (the host's params folder and, in reading
    // order, the names of its configuration files).
    QString confPath() const;
    QVector<QString> confFiles() const;

    // Empties the file list, the group table and the record cache and disarms the lazy loading.
    // Parsers and the missing-file list stay.
    void clearConfFiles();

    // Stores the parser of a code unless the code has one already (the first registration wins; later
    // ones are dropped without notice).
    void registerParser(QString const& code, Parser parser);

    // Fills out with the record of the code: loads pending files, parses the code on first use, then
    // copies the cached record into out. Returns 0 on success; -1 when the code has no parser and no
    // stored record, when the parser fails, or when the record is of another type than T (out is left
    // unchanged in every failing case).
    template <typename T>
    int getConfigByCode(QString const& code, T& out) {
        return fetchRecord(code, VosVariant()).GetData(out) ? 0 : -1;
    }

    // As above; when seed is true the parser starts from a variant holding a copy of out instead of an
    // empty one, so it can keep the caller's values for keys the files do not set.
    template <typename T>
    int getConfigByCode(QString const& code, T& out, bool seed) {
        return fetchRecord(code, seed ? VosVariant(out) : VosVariant()).GetData(out) ? 0 : -1;
    }

    // Stores a copy of value as the record of the code, replacing any record; no parser is involved.
    template <typename T>
    void setConfigByCode(QString const& code, T const& value) {
        storeRecord(code, VosVariant(value));
    }

    // Fresh read: loads every file of the list again, from the first on and in order (a later file's key
    // replacing an earlier one's), and applies the code's parser to that merged table; the stored
    // sections and the stored record of the code are neither used nor replaced. So a value written into
    // a configuration file earlier in the same run is seen. Returns 0 with out filled; -1 when the code
    // has no parser, the parser fails or its record is not a T (out unchanged).
    template <typename T>
    int freshConfigByCode(QString const& code, T& out) {
        return freshRecord(code).GetData(out) ? 0 : -1;
    }

    // Drops the record of the code and every loaded section whose name begins with the code
    // (case-sensitive: "Laser" also drops "LaserUDP"). The parser stays and runs again on the next
    // request, over the sections still loaded.
    void removeConfigByCode(QString const& code);

    // Reads one file into the group table: 0 when it was read (an INI file is merged, any other file is
    // read and ignored), -1 when it is missing (logged, printed in red, remembered), when the path has
    // no '.', or when a non-INI file cannot be opened. The caller holds the file mutex.
    int loadConfigFromFile(QString const& path);

    // Merges the sections of one INI file into the group table (Qt's INI reader; top-level sections
    // only, keys nested below a section are not read). An unreadable file adds nothing.
    void readIni(QString const& path);

    // Receives the content of a configuration file that is not an INI file; such files contribute no
    // values, so it does nothing.
    void loadConfigFromByte(char const* data, unsigned long size, QString const& path);

    // Full paths of the configuration files found missing, in the order met (each once per loading).
    QVector<QString> missingConfFiles() const;

private:
    // Loads pending files and returns the record of the code (parsing it if needed), or an empty
    // variant. The parser starts from initial.
    VosVariant fetchRecord(QString const& code, VosVariant const& initial);
    void storeRecord(QString const& code, VosVariant const& record);
    VosVariant freshRecord(QString const& code);
    // Merges the top-level sections of one INI file into groups, key by key.
    static void mergeIniFile(QString const& path, QMap<QString, QVariant>& groups);

    QString conf_path_;
    QVector<QString> conf_files_;
    // Standard locks rather than Qt's: ThreadSanitizer sees their ordering.
    mutable std::mutex file_mutex_;
    int next_file_ = -1;
    QMap<QString, QVariant> groups_;

    mutable std::shared_mutex cache_lock_;
    QMap<QString, VosVariant> cache_;

    mutable std::shared_mutex parser_lock_;
    QMap<QString, Parser> parsers_;

    mutable std::shared_mutex missing_lock_;
    QVector<QString> missing_files_;
};

// The entries of groups whose key begins with prefix (case-sensitive), in key (text) order; empty when
// none does. "DeviceDriver" gives DeviceDriver1, DeviceDriver10, DeviceDriver2 in that order.
YQ_FRAMEWORK_API QMap<QString, QVariant> getConfigs(QString const& prefix, QMap<QString, QVariant> const& groups);

}  // namespace common
