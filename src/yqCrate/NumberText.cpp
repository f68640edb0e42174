#include "yqCrate/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace Crate {

bool IsDecimalText(std::string const& text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    std::size_t digitsBefore = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digitsBefore;
    }
    if (i == text.size()) {
        return digitsBefore > 0;
    }
    if (text[i] != '.') {
        return false;
    }
    ++i;
    std::size_t digitsAfter = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digitsAfter;
    }
    return i == text.size() && digitsAfter > 0;
}

bool ParseDecimalText(std::string const& text, double& value) {
    if (!IsDecimalText(text)) {
        return false;
    }
    double v = 0;
    auto const res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

std::string FormatFixed6(double value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buf[400];
    auto const res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

}  // namespace Crate
