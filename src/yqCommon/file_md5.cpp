#include "yqCommon/file_md5.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace common {

std::string get_file_md5(QString path) {
    if (!QFileInfo::exists(path)) {
        return std::string();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // addData(QIODevice*) reads in blocks, so a large map archive is never held in memory.
        hash.addData(&file);
        file.close();
    }
    return hash.result().toHex().toStdString();
}

std::string get_file_md5_16(QString path) {
    std::string const full = get_file_md5(path);
    return full.empty() ? std::string() : full.substr(8, 16);
}

}  // namespace common
