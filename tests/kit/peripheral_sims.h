#pragma once
// Simulators of the robot's peripheral devices on 127.0.0.1, written from the devices' wire formats
// (not from the robot's codecs): each is a TCP server (TcpPeer) that the robot's client connection
// reaches, with one thread that reads what the robot sends and answers as the device would.
//
// PickerSim: frames of a 16-byte header (magic AD DE CE FA, length, CRC-16/XMODEM of body and header,
// little-endian) and a JSON body. Checks both CRCs of every frame the robot sends (bad ones counted),
// keeps the JSON bodies, answers each robot request with a response (same seqNum, resMessageType = its
// msgType, executionResult as set), and sends what the test asks: reports and its own requests 200/202.
// RfidSim: acknowledges each correct 19-byte start command, then sends one report frame per EPC of its
// script and the end-of-inventory frame (EE 02 00 00).
// ScannerSim: answers each trigger ESC 'Z' CR with the next code of its list as text.
//
// Delivery: PickerSim and RfidSim may write their frames in random pieces and put printable junk in
// front of frames (seeded), as a byte stream may arrive; the scanner's codes always go out whole.
//
// Threading: the simulator's own thread does every socket call; the test's calls queue or read state
// under the simulator's mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/loopback_peers.h"

namespace testkit {

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR) over the first length mod 65,536 bytes.
std::uint16_t kitCrc16(std::string const& bytes);
// One picker frame around body.
std::string pickerFrameOf(std::string const& body);
// One RFID report frame around content (magic AA 55 BB CC, big-endian length, XOR check byte).
std::string rfidFrameOf(std::string const& content);
// The RFID reader's start command (robot to reader) and its acknowledgement.
std::string rfidStartCommand();
std::string rfidAcknowledgement();

struct StreamStyle {
    bool split = false;  // random pieces of 1 to 40 bytes
    bool junk = false;   // 1 to 8 printable bytes in front of each frame
    unsigned seed = 7;
};

// Base of the simulators: the server, the thread, the outgoing queue.
class DeviceSim {
public:
    explicit DeviceSim(StreamStyle style);
    virtual ~DeviceSim();
    DeviceSim(DeviceSim const&) = delete;
    DeviceSim& operator=(DeviceSim const&) = delete;

    int port() const { return peer_.port(); }
    bool connected() const { return peer_.connected(); }
    // Every byte the robot sent so far.
    std::string receivedBytes() const;

protected:
    // Starts the thread; called by the derived constructor once it is complete.
    void start();
    // Called on the simulator's thread with every received piece (after appending it to the buffer).
    virtual void onBytes(std::string& buffer) = 0;
    // Queues frame bytes to write (junk in front and split as the style says).
    void queueFrame(std::string const& frame);
    // Queues bytes to write whole.
    void queueWhole(std::string const& bytes);

    mutable std::mutex mutex_;

private:
    void run();

    StreamStyle const style_;
    std::mt19937 random_;
    TcpPeer peer_;
    std::vector<std::string> outgoing_;  // guarded by mutex_: (bytes, whole) pieces
    std::vector<bool> whole_;            // guarded by mutex_
    std::string received_;               // guarded by mutex_
    std::string buffer_;                 // simulator's thread
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PickerSim : public DeviceSim {
public:
    explicit PickerSim(StreamStyle style = {});
    ~PickerSim() override;

    // The JSON bodies of frames the robot sent with both CRCs right, in order.
    std::vector<std::string> bodies() const;
    int badFrames() const;
    // How the robot's later requests are answered: executionResult (0 at first), or no answer at all.
    void setAnswer(bool answer, std::uint32_t executionResult);
    // Sends one JSON body as a frame (a report, a request of its own).
    void sendBody(std::string const& json);

protected:
    void onBytes(std::string& buffer) override;

private:
    std::vector<std::string> bodies_;  // guarded by mutex_
    int bad_ = 0;                      // guarded by mutex_
    bool answer_ = true;               // guarded by mutex_
    std::uint32_t result_ = 0;         // guarded by mutex_
};

class RfidSim : public DeviceSim {
public:
    // epcs: the tags each inventory reports (raw bytes).
    RfidSim(std::vector<std::string> epcs, StreamStyle style = {});
    ~RfidSim() override;

    // Start commands received (each one answered with an inventory).
    int starts() const;
    // Inventories answered from now on; 0 stops answering (the reader stays silent).
    void setInventories(int count);

protected:
    void onBytes(std::string& buffer) override;

private:
    std::vector<std::string> const epcs_;
    int starts_ = 0;          // guarded by mutex_
    int inventories_ = 1000;  // guarded by mutex_
};

class ScannerSim : public DeviceSim {
public:
    explicit ScannerSim(std::vector<std::string> codes);
    ~ScannerSim() override;

    int triggers() const;
    // Codes answered from now on (the scanner stays silent after them).
    void setReadings(int count);

protected:
    void onBytes(std::string& buffer) override;

private:
    std::vector<std::string> const codes_;
    int triggers_ = 0;        // guarded by mutex_
    int readings_ = 1000000;  // guarded by mutex_
};

}  // namespace testkit
