#include "yqCommon/ConfigReader.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace common {

namespace {

// Sends the error line of a missing configuration file to the logging module (category
// "DeviceDriver"). Runs under the file mutex, so the logging module's "log" must not use the reader. A
// line sent while no "Logger" module is loaded is lost (the bus records its error for this thread).
void logMissingFile(framework::Sender const& sender, QString const& path) {
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string("DeviceDriver"),
                                       common::LogLevel::error, "config file not exists: " + path.toStdString());
}

}  // namespace

ConfigReader& ConfigReader::instance() {
    static ConfigReader reader;
    return reader;
}

ConfigReader::ConfigReader() = default;
ConfigReader::~ConfigReader() = default;

void ConfigReader::setConfPath(QString const& path) {
    std::lock_guard<std::mutex> lock(file_mutex_);
    conf_path_ = path;
}

void ConfigReader::addConfFile(QString const& name) {
    std::lock_guard<std::mutex> lock(file_mutex_);
    conf_files_.append(name);
    if (next_file_ < 0) {
        next_file_ = 0;
    }
}

QString ConfigReader::confPath() const {
    std::lock_guard<std::mutex> lock(file_mutex_);
    return conf_path_;
}

QVector<QString> ConfigReader::confFiles() const {
    std::lock_guard<std::mutex> lock(file_mutex_);
    return conf_files_;
}

void ConfigReader::clearConfFiles() {
    std::lock_guard<std::mutex> lock(file_mutex_);
    conf_files_.clear();
    next_file_ = -1;
    groups_.clear();
    std::unique_lock<std::shared_mutex> cache(cache_lock_);
    cache_.clear();
}

void ConfigReader::registerParser(QString const& code, Parser parser) {
    std::unique_lock<std::shared_mutex> lock(parser_lock_);
    if (!parsers_.contains(code)) {
        parsers_.insert(code, std::move(parser));
    }
}

void ConfigReader::removeConfigByCode(QString const& code) {
    std::lock_guard<std::mutex> lock(file_mutex_);
    std::unique_lock<std::shared_mutex> cache(cache_lock_);
    cache_.remove(code);
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (it.key().startsWith(code)) {
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
}

VosVariant ConfigReader::fetchRecord(QString const& code, VosVariant const& initial) {
    QMap<QString, QVariant> snapshot;
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        if (next_file_ >= 0 && !conf_path_.isEmpty()) {
            // A file that fails is not tried again: the index moves on whatever the result.
            for (; next_file_ < conf_files_.size(); ++next_file_) {
                // A full path (a file a driver wrote back) is read where it is, not under the folder.
                QString const& name = conf_files_[next_file_];
                loadConfigFromFile(name.startsWith(QLatin1Char('/')) ? name : conf_path_ + name);
            }
        }
        snapshot = groups_;  // implicitly shared; later merges detach the table, not this copy
    }

    bool cached = false;
    {
        std::shared_lock<std::shared_mutex> lock(cache_lock_);
        cached = cache_.contains(code);
    }
    if (!cached) {
        Parser parser;
        {
            std::shared_lock<std::shared_mutex> lock(parser_lock_);
            auto it = parsers_.constFind(code);
            if (it == parsers_.constEnd()) {
                return VosVariant();
            }
            parser = it.value();
        }
        // No lock of the reader is held here: a parser may read other codes.
        VosVariant record = initial;
        if (!parser || !parser(code, snapshot, record)) {
            return VosVariant();
        }
        std::unique_lock<std::shared_mutex> lock(cache_lock_);
        cache_.insert(code, record);
    }

    std::shared_lock<std::shared_mutex> lock(cache_lock_);
    auto it = cache_.constFind(code);
    return it == cache_.constEnd() ? VosVariant() : it.value();
}

void ConfigReader::storeRecord(QString const& code, VosVariant const& record) {
    std::unique_lock<std::shared_mutex> lock(cache_lock_);
    cache_.insert(code, record);
}

int ConfigReader::loadConfigFromFile(QString const& path) {
    QByteArray const printable = path.toUtf8();
    if (!QFileInfo::exists(path)) {
        framework::Sender const sender("int common::ConfigReader::loadConfigFromFile(const QString&)",
                                       framework::call_site_number(__builtin_return_address(0)),
                                       framework::current_thread_id());
        logMissingFile(sender, path);
        std::printf("\033[31mconfig file not exists: %s\033[0m\n", printable.constData());
        std::fflush(stdout);
        std::unique_lock<std::shared_mutex> lock(missing_lock_);
        missing_files_.append(path);
        return -1;
    }

    int const dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        std::printf("%s path parse failed.\n", printable.constData());
        return -1;
    }
    // Case-sensitive on purpose: "config.INI" is read and ignored like any other non-INI file.
    if (path.mid(dot + 1) == QLatin1String("ini")) {
        readIni(path);
        return 0;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("config file(%s) cannot open(need read permission)\n", printable.constData());
        return -1;
    }
    QByteArray const content = file.readAll();
    file.close();
    loadConfigFromByte(content.constData(), static_cast<unsigned long>(content.size()), path);
    return 0;
}

void ConfigReader::readIni(QString const& path) { mergeIniFile(path, groups_); }

void ConfigReader::mergeIniFile(QString const& path, QMap<QString, QVariant>& groups) {
    QSettings settings(path, QSettings::IniFormat);
    QStringList const sections = settings.childGroups();
    for (QString const& section : sections) {
        settings.beginGroup(section);
        QStringList const keys = settings.childKeys();
        QMap<QString, QVariant> values = groups.value(section).toMap();
        for (QString const& key : keys) {
            values[key] = settings.value(key, QVariant());
        }
        settings.endGroup();
        groups[section] = QVariant(values);
    }
}

VosVariant ConfigReader::freshRecord(QString const& code) {
    Parser parser;
    {
        std::shared_lock<std::shared_mutex> lock(parser_lock_);
        auto it = parsers_.constFind(code);
        if (it == parsers_.constEnd()) return VosVariant();
        parser = it.value();
    }
    // Every file of the list again, in order, into a table of its own: the stored sections and records
    // stay as they are for everyone else. Missing files count as empty here (they were reported when
    // the list was first loaded).
    QMap<QString, QVariant> groups;
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        for (QString const& name : conf_files_) {
            QString const path = name.startsWith(QLatin1Char('/')) ? name : conf_path_ + name;
            if (!path.endsWith(QLatin1String(".ini")) || !QFileInfo::exists(path)) continue;
            // Qt keeps parsed INI files per path and re-reads one only when its size or time of change
            // differ: a value rewritten within the same millisecond with the same length would come back
            // old. A private copy under a new name is always parsed anew.
            QTemporaryDir scratch;
            QString const copy = scratch.path() + QStringLiteral("/fresh.ini");
            if (scratch.isValid() && QFile::copy(path, copy)) {
                mergeIniFile(copy, groups);
            } else {
                mergeIniFile(path, groups);
            }
        }
    }
    VosVariant record;
    if (!parser || !parser(code, groups, record)) return VosVariant();
    return record;
}

void ConfigReader::loadConfigFromByte(char const* data, unsigned long size, QString const& path) {
    (void)data;
    (void)size;
    (void)path;
}

QVector<QString> ConfigReader::missingConfFiles() const {
    std::shared_lock<std::shared_mutex> lock(missing_lock_);
    return missing_files_;
}

QMap<QString, QVariant> getConfigs(QString const& prefix, QMap<QString, QVariant> const& groups) {
    QMap<QString, QVariant> picked;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        if (it.key().startsWith(prefix)) {
            picked.insert(it.key(), it.value());
        }
    }
    return picked;
}

}  // namespace common
