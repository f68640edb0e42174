#include "yqDriver/SendLocData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QByteArray littleEndian(std::uint64_t value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

QByteArray bigEndian(std::uint64_t value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

char flag(bool ok) { return ok ? '\x01' : '\x00'; }

}  // namespace

SendLocData::SendLocData() = default;

QByteArray SendLocData::head(char const* groupAndType) {
    QByteArray out = QByteArray::fromHex("ACED");
    out += QByteArray::fromHex(groupAndType);
    return out;
}

QByteArray SendLocData::setFloat(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bigEndian(bits, 4);
}

QByteArray SendLocData::setUint16(unsigned short value) { return bigEndian(value, 2); }
QByteArray SendLocData::setUint32(unsigned int value) { return bigEndian(value, 4); }
QByteArray SendLocData::setInt(int value) { return bigEndian(static_cast<std::uint32_t>(value), 4); }
QByteArray SendLocData::setUint64(unsigned long value) { return bigEndian(value, 8); }
QByteArray SendLocData::setLong(long value) { return bigEndian(static_cast<std::uint64_t>(value), 8); }

std::int32_t SendLocData::scaled(float value) {
    float const product = value * 1000.0f;
    if (std::isnan(product)) return 0;
    if (product >= 2147483648.0f) return INT32_MAX;
    if (product <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(product);  // toward zero
}

QByteArray SendLocData::setX(float value) { return x_ = littleEndian(static_cast<std::uint32_t>(scaled(value)), 4); }
QByteArray SendLocData::setY(float value) { return y_ = littleEndian(static_cast<std::uint32_t>(scaled(value)), 4); }
QByteArray SendLocData::setTheta(float value) {
    return theta_ = littleEndian(static_cast<std::uint32_t>(scaled(value)), 4);
}
QByteArray SendLocData::setTimeStamp(long ms) { return timestamp_ = littleEndian(static_cast<std::uint64_t>(ms), 8); }

QByteArray SendLocData::textField(std::string const& text, int width) {
    QByteArray out(width, '\0');
    std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(width)));
    return out;
}

QByteArray SendLocData::setMapName(std::string const& name) { return map_name_ = textField(name, 30); }
QByteArray SendLocData::setId(std::string const& id) { return id_ = textField(id, 20); }

char SendLocData::checkByte(QByteArray const& frame) {
    unsigned char x = 0;
    for (int i = 2; i < frame.size(); ++i) x ^= static_cast<unsigned char>(frame[i]);
    return static_cast<char>(x);
}

QByteArray SendLocData::finish(QByteArray frame) const {
    frame.append(checkByte(frame));
    return frame;
}

QByteArray SendLocData::setLocWithiMapId(float x, float y, float theta, long timestamp, std::string mapName,
                                         std::string mapIdentifier) {
    // Sent 20 times a second: written in one buffer instead of joined from field arrays.
    char frame[4 + 12 + 8 + 30 + 20 + 1] = {'\xAC', '\xED', '\x17', '\x01'};
    auto putLittleEndian = [&frame](int at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) frame[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    putLittleEndian(4, static_cast<std::uint32_t>(scaled(x)), 4);
    putLittleEndian(8, static_cast<std::uint32_t>(scaled(y)), 4);
    putLittleEndian(12, static_cast<std::uint32_t>(scaled(theta)), 4);
    putLittleEndian(16, static_cast<std::uint64_t>(timestamp), 8);
    std::memcpy(frame + 24, mapName.data(), std::min<std::size_t>(mapName.size(), 30));
    std::memcpy(frame + 54, mapIdentifier.data(), std::min<std::size_t>(mapIdentifier.size(), 20));
    unsigned char check = 0;
    for (std::size_t i = 2; i + 1 < sizeof frame; ++i) check ^= static_cast<unsigned char>(frame[i]);
    frame[sizeof frame - 1] = static_cast<char>(check);
    return output_ = QByteArray(frame, static_cast<int>(sizeof frame));
}

QByteArray SendLocData::setResult(int code, bool ok) {
    output_ = head("22FF");
    output_.append(static_cast<char>(code & 0xFF));
    output_.append(flag(ok));
    return finish(output_);
}

QByteArray SendLocData::setLocationResult(bool ok, std::string const& id) {
    output_ = head("2212");
    output_.append(flag(ok));
    output_ += setId(id);
    return finish(output_);
}

QByteArray SendLocData::setMappingResult(bool ok) { return finish(head("2213") + QByteArray(1, flag(ok))); }
QByteArray SendLocData::setCurMapName(std::string const& name) { return finish(head("2214") + setMapName(name)); }
QByteArray SendLocData::setExitMapping(bool ok) { return finish(head("2216") + QByteArray(1, flag(ok))); }
QByteArray SendLocData::setEraseMap(bool ok) { return finish(head("2217") + QByteArray(1, flag(ok))); }
QByteArray SendLocData::setCapacityStatus(float usage) { return finish(head("2218") + setFloat(usage)); }
QByteArray SendLocData::setModuleError(std::string const& text) { return finish(head("2219") + textField(text, 64)); }
QByteArray SendLocData::setMappingProgress(int progress) { return finish(head("221B") + setInt(progress)); }

QByteArray SendLocData::setImuData(float b0, float b1, float b2, float a0, float a1, float a2, unsigned long t0,
                                   unsigned long t1) {
    return finish(head("221E") + setFloat(b0) + setFloat(b1) + setFloat(b2) + setFloat(a0) + setFloat(a1) +
                  setFloat(a2) + setUint64(t0) + setUint64(t1));
}

QByteArray SendLocData::setVersion(std::string const& version) {
    std::size_t const end = version.find('\0');
    std::string const text = end == std::string::npos ? version : version.substr(0, end);
    return finish(head("2220") + QByteArray(text.data(), static_cast<int>(text.size())));
}

QByteArray SendLocData::setCalibrationResult(int code, bool ok, int status, std::vector<float> const& values) {
    std::size_t const count = std::min<std::size_t>(values.size(), 6);
    QByteArray frame = head("2221");
    frame.append(static_cast<char>(code & 0xFF));
    frame.append(flag(ok));
    frame += setInt(status);
    frame.append(static_cast<char>(count));
    for (std::size_t i = 0; i < count; ++i) frame += setFloat(values[i]);
    return finish(frame);
}

QByteArray SendLocData::setScan(common::PackageHeader const& header, std::vector<float> const& values) {
    common::PackageHeader h = header;
    h.uPkgHeadSize = static_cast<std::uint32_t>(common::kPackageHeaderSize);
    QByteArray frame = head("2209");
    QByteArray encoded(static_cast<int>(common::kPackageHeaderSize), '\0');
    common::PkgHeader_write(h, reinterpret_cast<unsigned char*>(encoded.data()));
    frame += encoded;
    QByteArray body;
    body.reserve(static_cast<int>(values.size() * 4));
    for (float v : values) body += setFloat(v);
    frame += body;
    frame += setUint16(common::calculateCRC16(body.constData(), static_cast<std::size_t>(body.size())));
    return frame;
}

QByteArray SendLocData::setOdom(float x, float y, float theta, long timestamp) {
    return finish(head("1701") + setX(x) + setY(y) + setTheta(theta) + setTimeStamp(timestamp));
}
QByteArray SendLocData::setLoc(float x, float y, float theta, long timestamp) {
    return setOdom(x, y, theta, timestamp);
}
QByteArray SendLocData::setReLoc(float x, float y, float theta, bool ok) {
    return finish(head("0F02") + setX(x) + setY(y) + setTheta(theta) + QByteArray(1, flag(ok)));
}
QByteArray SendLocData::setHT(long timestamp, char state, char errorCode) {
    QByteArray frame = head("0C05") + setTimeStamp(timestamp);
    frame.append(state);
    frame.append(errorCode);
    return finish(frame);
}
QByteArray SendLocData::setMapChange(std::string const& name) { return finish(head("220C") + setMapName(name)); }
QByteArray SendLocData::setMapping(bool ok, std::string const& name, long /*unused*/) {
    return finish(head("220D") + QByteArray(1, flag(ok)) + setMapName(name));
}
QByteArray SendLocData::setSetParam(std::vector<float> const& values) {
    QByteArray frame = head("220E");
    for (float v : values) frame += setFloat(v);
    return finish(frame);
}
QByteArray SendLocData::setDoenloadMapRequest(common::PackageHeader const& header, std::string const& name) {
    QByteArray encoded(static_cast<int>(common::kPackageHeaderSize), '\0');
    common::PkgHeader_write(header, reinterpret_cast<unsigned char*>(encoded.data()));
    return finish(head("220F") + encoded + setMapName(name));
}
