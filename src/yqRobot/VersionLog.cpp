/*
 * Appends one line per start to a text log of bounded length and computes a checksum over a
 * settings file. record_version_to_log trims before it appends, using count_lines and
 * remove_first_line; getConfigUserMd5 works on its own and shares no state with them.
 */
#include "yqRobot/VersionLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <list>

namespace application {

int count_lines(std::string const& path) {
    std::ifstream in(path);
    if (!in.is_open()) {
        std::cout << "无法打开文件：" << path << std::endl;
        return -1;
    }
    int count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

void remove_first_line(std::string const& path) {
    std::list<std::string> lines;
    {
        // This scope closes the reader before the same path is opened again with truncation; the
        // lines are held in memory by then.
        std::ifstream in(path);
        if (!in.is_open()) {
            std::cout << "无法打开文件：" << path << std::endl;
            return;
        }
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    if (!lines.empty()) lines.pop_front();
    std::ofstream out(path, std::ios::trunc);
    if (!out.is_open()) {
        std::cout << "无法打开文件：" << path << std::endl;
        return;
    }
    for (std::string const& line : lines) out << line << '\n' << std::flush;
}

void record_version_to_log(std::string const& version, std::string const& logDir) {
    // An unwritable log folder must not stop the robot: it is reported and the start goes on.
    if (!QDir().mkpath(QString::fromStdString(logDir))) {
        std::cerr << "cannot create the log folder " << logDir << ", the version log is not written" << std::endl;
    }
    // No separator is inserted, so logDir has to end in '/'. Trimming before appending settles the
    // length: 100 lines become 99, and the new one makes 100 again.
    std::string const path = logDir + "version.log";
    // The first start finds no log yet: nothing to count.
    if (QFile::exists(QString::fromStdString(path)) && count_lines(path) > 99) remove_first_line(path);

    std::string const now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    char thread[32];
    std::snprintf(thread, sizeof thread, "%p", static_cast<void*>(QThread::currentThreadId()));
    std::ofstream out(path, std::ios::app);
    if (out.is_open()) {
        out << "start time: " << now << " - " << version << ", thread id: " << thread << '\n';
    }
    std::cout << "版本:" << version << std::endl;
}

std::string getConfigUserMd5(QString const& path) {
    if (!QFile::exists(path)) return std::string();
    QSettings settings(path, QSettings::IniFormat);
    QMap<QString, QString> ordered;
    for (QString const& key : settings.allKeys()) ordered.insert(key, settings.value(key).toString());
    // QMap iterates in ascending key order, whatever order allKeys gives: b=2 and a=1 are hashed
    // as "a1b2".
    QString joined;
    for (auto it = ordered.cbegin(); it != ordered.cend(); ++it) joined += it.key() + it.value();
    // Without keys the result is an empty string, not the MD5 of empty input.
    if (joined.isEmpty()) return std::string();
    return QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace application
