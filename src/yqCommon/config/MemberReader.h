#pragma once
// The reading rule of the ability and device-driver sections: a member path such as
// "params.charge_wait_times" names the key after its last '.'; an absent key or one whose value cannot
// become the member's type gives the default, a value of that type is taken as it is, any other value
// is converted (0 or false when the conversion fails: "abc" as a number is 0, not the default).

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>

#include "yqCommon/CopyValue.h"

namespace config_detail {

inline QString keyOfPath(QString const& path) {
    int const dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? path.mid(dot + 1) : path;
}

// The key's value as UTF-8 text; empty when the key is absent.
inline std::string text(QVariantMap const& section, char const* key) {
    return section.value(QString::fromLatin1(key)).toString().toUtf8().toStdString();
}

template <typename T>
T readMember(QVariantMap const& section, QString const& path, T const& fallback) {
    auto const found = section.constFind(keyOfPath(path));
    if (found == section.cend()) return fallback;
    T result{};
    common::CopyValue(result, found.value(), fallback);
    return result;
}

}  // namespace config_detail
