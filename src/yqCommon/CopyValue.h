#pragma once
// common::CopyValue: the reading rule every configuration parser shares for one scalar value.
//
//   value converts to T and already holds a T  -> dst = the value itself
//   value converts to T but holds another type -> dst = the converted value, or T{} (0, false) when the
//                                                 conversion fails ("abc" read as a number gives 0)
//   value cannot be converted to T at all      -> dst = def (an absent key, an invalid QVariant)
//
// Instances are used for int, double, bool and QString; any type QVariant knows works the same way. A
// QString target also takes a text literal as its default (CopyValue(text, value, "any")), read as UTF-8.

#include <QString>
#include <QVariant>

#include <cstddef>

namespace common {

template <typename T>
void CopyValue(T& dst, QVariant const& value, T const& def) {
    int const target = qMetaTypeId<T>();
    if (!value.canConvert(target)) {
        dst = def;
        return;
    }
    if (value.userType() == target) {
        dst = value.value<T>();
        return;
    }
    QVariant converted(value);
    dst = converted.convert(target) ? converted.value<T>() : T{};
}

// The text-literal default of a QString target.
template <std::size_t N>
void CopyValue(QString& dst, QVariant const& value, char const (&def)[N]) {
    CopyValue(dst, value, QString::fromUtf8(def));
}

}  // namespace common
