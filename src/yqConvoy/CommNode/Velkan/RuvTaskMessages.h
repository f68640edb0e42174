#pragma once
// Decoding of the dispatch system's task messages into dispatch task records: the option words, the
// pose, speed and stop-distance conversions, and one decoder per layout family (the common block of
// the move messages at bytes 32 to 195, the arc points, the short control requests, the charge action),
// each message type of a family described as data.
//
// Reading rule: a decoder reads the datagram through RuvBody, for which every byte past the received
// size is zero; no byte of an earlier datagram is ever read. A task datagram that ends before its target
// pose, or an arc whose point count needs more bytes than arrived, is refused.
//
// What a decoder gives back (RuvTaskDecode) is what the node then does: refused (error line, no reply,
// no task), or answered with 200 and the record queued under its key. The decoders send and queue
// nothing themselves; the lines they produce are logged by the node in their order.
//
// Pure functions of the datagram and the laser-lamp state; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yqCommon/log_level.h"
#include "yqConvoy/CommNode/RuvRecords.h"

namespace convoy {

// The bytes of one received datagram (header in host order, body big-endian); reads past `size` give 0.
class RuvBody {
public:
    RuvBody(std::uint8_t const* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t size() const { return size_; }
    std::uint8_t u8(std::size_t at) const { return at < size_ ? data_[at] : 0; }
    std::uint16_t u16(std::size_t at) const;
    std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) const;
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    // A zero-padded text field of `width` bytes: up to its first zero byte.
    std::string text(std::size_t at, std::size_t width) const;
    // The raw bytes of a field (zeros past the end).
    void copy(std::size_t at, char* out, std::size_t width) const;

private:
    std::uint8_t const* data_;
    std::size_t size_;
};

// Option word 0: the sensors to switch off ("\"disabled_sensors\": [1,2,-20]", or ""), the IO sensors to
// use (512, 1024, 2048, 4096 appended in this order) and the laser lamp command (-1, 0, 1, 2, or 3 / -1
// from the task state's lamp_state when neither lamp bit is set). Word 1 is only logged.
std::string isDisableSensor(std::uint32_t const* words);
void use_io_sensors(std::uint32_t const* words, std::vector<std::int32_t>& list);
int laserLampControl(std::uint32_t const* words, int lampState);
// The line the option decoders log: "custom0:<w0> custom1:<w1>".
std::string optionWordsLine(std::uint32_t const* words);

// A pose as received: -180000 thousandths of a degree stored as 180000; x and y through a 32-bit float
// in metres, theta in radians (theta / 1000 x 0.017453292519943).
RUV::RobotPoseExtern ruvPose(std::int32_t xMm, std::int32_t yMm, std::int32_t thetaMdeg);
// Millimetres (per second) through a 32-bit float to metres.
double ruvMetresThroughFloat(std::int32_t millimetres);
// A signed 16-bit stop distance in metres.
double ruvStopDistance(std::uint16_t wire);

// A log text with control and non-ASCII bytes shown as \xNN (shelf ids and names from the wire).
std::string ruvPrintable(std::string const& text);

struct RuvLogLine {
    common::LogLevel level;
    std::string text;
    bool task;  // a task line ("[Task]: " / "[RCS Task]: "), else a node line
};

struct RuvTaskDecode {
    bool refused = false;         // no reply, no task
    std::uint16_t replyType = 0;  // the common reply with result 200; 0: none
    bool queue = false;           // a record to queue
    bool urgent = false;          // uses the ring's reserve (stop, pause, cancel)
    bool throughStop = false;     // queued by make_STOP_AGV
    RUV::RcsTaskInfo task;
    std::string key;  // empty: the default key
    // The precision request: no reply and no task, the two values go to the task state.
    bool setsPrecision = false;
    double emptyMovePrecision = 0.0;
    double loadedMovePrecision = 0.0;
    // The self-check: answered only when its result comes; the node keeps the message id for it.
    bool keepsSelfCheckId = false;
    std::vector<RuvLogLine> lines;
};

// Whether a decoder of this file takes the message type; the types it takes.
bool isTaskMessageType(std::uint16_t type);
std::vector<std::uint16_t> taskMessageTypes();
// What a decoder reads besides the datagram: the task state's lamp state, the configured vehicle kind
// (3: stacker forklift), and the thread handle and unique number of the end-of-pause key (the node
// passes pthread_self and mist_ruv).
struct RuvTaskContext {
    int lampState = 3;
    std::int32_t vehicleKind = 0;
    unsigned long threadHandle = 0;
    std::uint64_t unique = 0;
    int taskNumber = 0;  // the robot's own task number of a maintenance task (the node passes make_task_id)
};
inline constexpr std::int32_t kRuvStackerForklift = 3;
// Decodes one task message of a type isTaskMessageType takes. `messageId` is the header's.
RuvTaskDecode decodeTaskMessage(std::uint16_t type, std::uint32_t messageId, std::uint8_t const* data, std::size_t size,
                                RuvTaskContext const& context);

// MAINTAIN_INFO_REPORT (44 bytes): device number, the low byte of the battery level, the mileage.
std::array<std::uint8_t, 44> buildMaintainInfoReport(std::int32_t devNumber, std::uint32_t mileage,
                                                     std::int32_t battery, std::uint32_t messageId);

// The unique-number generator of the end-of-pause key: odd, per-thread id in bits 8 to 15, per-thread
// call counter in bits 17 to 62.
std::uint64_t mist_ruv();

}  // namespace convoy
