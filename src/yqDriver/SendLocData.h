#pragma once
// SendLocData: the encoder of every frame the robot sends to its vehicle controller.
//
// Frame: AC ED, group, type, payload, check byte = XOR of every byte after the two head bytes. Numbers
// are big-endian except the scaled pose fields (value x 1000 in single precision, truncated toward zero
// with saturation, NaN -> 0) and the 64-bit pose timestamp, which are little-endian. Text fields have
// fixed widths (map name 30, identifier 20, module error 64), cut or zero-padded; the version text is the
// one variable-length text. The scan packet ends with a CRC-16/MODBUS of its values instead of a check
// byte.
//
// A plain value object: every sending operation builds its own encoder for its one frame, so an encoder
// is never shared between threads. No input or output.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

#include "yqCommon/PackageHeader.h"

class SendLocData {
public:
    SendLocData();

    // Field encoders.
    static QByteArray setFloat(float value);
    static QByteArray setUint16(unsigned short value);
    static QByteArray setUint32(unsigned int value);
    static QByteArray setInt(int value);
    static QByteArray setUint64(unsigned long value);
    static QByteArray setLong(long value);
    // Scaled pose field: 4 bytes little-endian (cached as the x, y or theta field).
    QByteArray setX(float value);
    QByteArray setY(float value);
    QByteArray setTheta(float value);
    QByteArray setTimeStamp(long ms);
    QByteArray setMapName(std::string const& name);
    QByteArray setId(std::string const& id);

    // The value x 1000 in single precision, truncated toward zero, saturated at the int32 limits; NaN 0.
    static std::int32_t scaled(float value);
    // Check byte of a frame built so far: XOR of its bytes from offset 2 on.
    static char checkByte(QByteArray const& frame);
    // A text cut or zero-padded to `width` bytes.
    static QByteArray textField(std::string const& text, int width);

    // Frames sent to the controller (whole frames, check byte included).
    QByteArray setLocWithiMapId(float x, float y, float theta, long timestamp, std::string mapName,
                                std::string mapIdentifier);
    QByteArray setResult(int code, bool ok);
    QByteArray setLocationResult(bool ok, std::string const& id);
    QByteArray setMappingResult(bool ok);
    QByteArray setCurMapName(std::string const& name);
    QByteArray setExitMapping(bool ok);
    QByteArray setEraseMap(bool ok);
    QByteArray setCapacityStatus(float usage);
    QByteArray setModuleError(std::string const& text);
    QByteArray setMappingProgress(int progress);
    QByteArray setImuData(float b0, float b1, float b2, float a0, float a1, float a2, unsigned long t0,
                          unsigned long t1);
    QByteArray setVersion(std::string const& version);
    // At most 6 values are written; the count byte says how many.
    QByteArray setCalibrationResult(int code, bool ok, int status, std::vector<float> const& values);
    // Head, the header with uPkgHeadSize 28, the values big-endian, CRC-16 of the value bytes (high first).
    QByteArray setScan(common::PackageHeader const& header, std::vector<float> const& values);

    // Frames that no operation of the link sends, kept for controllers that expect them.
    QByteArray setOdom(float x, float y, float theta, long timestamp);
    QByteArray setLoc(float x, float y, float theta, long timestamp);
    QByteArray setReLoc(float x, float y, float theta, bool ok);
    QByteArray setHT(long timestamp, char state, char errorCode);
    QByteArray setMapChange(std::string const& name);
    QByteArray setMapping(bool ok, std::string const& name, long unused);
    QByteArray setSetParam(std::vector<float> const& values);
    QByteArray setDoenloadMapRequest(common::PackageHeader const& header, std::string const& name);

    // Heads as 4 bytes, e.g. head("2212").
    static QByteArray head(char const* groupAndType);

private:
    QByteArray finish(QByteArray frame) const;

    QByteArray x_, y_, theta_, timestamp_, map_name_, id_;
    QByteArray output_;
};
