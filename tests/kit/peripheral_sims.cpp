// Simulators of the picker unit, the RFID reader and the barcode scanner on 127.0.0.1.
#include "kit/peripheral_sims.h"

#include <cstdlib>
#include <cstring>

namespace testkit {

namespace {

// Writes the lowest byte first, so 0xFACEDEAD goes out as AD DE CE FA, the order
// PickerSim::onBytes looks for.
void putLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getLe32(std::string const& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Starts at the highest byte, and the caller must make sure that four bytes exist from at. The
    // unsigned cast keeps a byte such as 0xFA from being sign-extended over the bits already
    // gathered.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// The unsigned number after "name": in a compact JSON text, or 0.
std::uint64_t jsonNumber(std::string const& json, std::string const& name) {
    std::size_t const at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return 0;
    // The 3 skips the two quotes and the colon around the name.
    return std::strtoull(json.c_str() + at + name.size() + 3, nullptr, 10);
}

}  // namespace

// Bitwise CRC with polynomial 0x1021, start value 0 and the top bit first. The single byte 0x01
// enters as 0x0100, reaches 0x8000 after seven shifts and gives 0x1021 on the eighth; an empty
// text gives 0.
std::uint16_t kitCrc16(std::string const& bytes) {
    std::uint16_t crc = 0;
    std::size_t const n = bytes.size() % 65536;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc =
                (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::string pickerFrameOf(std::string const& body) {
    std::string out;
    putLe32(out, 0xFACEDEADu);
    putLe32(out, static_cast<std::uint32_t>(body.size()));
    putLe32(out, kitCrc16(body));
    // This second checksum covers the 12 header bytes written so far, so it has to come after the
    // other three fields. The body then starts at offset 16.
    putLe32(out, kitCrc16(out));
    return out + body;
}

std::string rfidFrameOf(std::string const& content) {
    std::string out("\xAA\x55\xBB\xCC", 4);
    // The length goes high byte first, unlike in the picker's frames, and counts only the content.
    // The closing byte is the XOR of everything before it, so a whole frame XORs to zero.
    out.push_back(static_cast<char>(content.size() >> 8));
    out.push_back(static_cast<char>(content.size() & 0xFF));
    out += content;
    unsigned char x = 0;
    for (char c : out) x ^= static_cast<unsigned char>(c);
    out.push_back(static_cast<char>(x));
    return out;
}

std::string rfidStartCommand() {
    // The literal is cut into pieces because a hex escape takes in all hex digits that follow:
    // "\x01" joined to "0000" would be read as one escape. The explicit length must match the
    // bytes when the text is edited.
    return std::string(
        "\x7E\x01"
        "0000"
        "\x40"
        "URFISY1000"
        ";\x03",
        19);
}
std::string rfidAcknowledgement() {
    return std::string(
        "\x02\x01"
        "0000"
        "\x40"
        "URFISY1000"
        "\x06;\x03",
        20);
}

DeviceSim::DeviceSim(StreamStyle style) : style_(style), random_(style.seed) {}

DeviceSim::~DeviceSim() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Called from the body of each simulator's constructor, not from DeviceSim's, because the thread
// calls the simulator's own onBytes, which needs that class's members to be built.
void DeviceSim::start() {
    thread_ = std::thread([this] { run(); });
}

std::string DeviceSim::receivedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void DeviceSim::queueFrame(std::string const& frame) {
    // Called with mutex_ held (from onBytes) or by the test through a locked helper.
    std::string bytes;
    if (style_.junk) {
        int const n = std::uniform_int_distribution<int>(1, 8)(random_);
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random_)));
    }
    bytes += frame;
    // Junk and frame form one entry, so the receiver has to find the frame start behind 1 to 8
    // printable bytes. outgoing_ and whole_ are parallel lists and must grow together.
    outgoing_.push_back(bytes);
    whole_.push_back(!style_.split);
}

void DeviceSim::queueWhole(std::string const& bytes) {
    outgoing_.push_back(bytes);
    whole_.push_back(true);
}

void DeviceSim::run() {
    while (!stop_.load()) {
        Bytes const in = peer_.read(20);
        std::vector<std::string> out;
        std::vector<bool> whole;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!in.empty()) {
                std::string piece(in.begin(), in.end());
                received_ += piece;
                buffer_ += piece;
                onBytes(buffer_);
            }
            // Takes the queue while locked and writes after unlocking, so slow split writes don't
            // hold up the test's calls. This also runs when nothing was read, which is how frames
            // queued by sendBody get out.
            out.swap(outgoing_);
            whole.swap(whole_);
        }
        // The queue has already been emptied here, so frames queued while no peer is connected are
        // dropped and not sent later.
        if (!peer_.connected()) continue;
        for (std::size_t i = 0; i < out.size(); ++i) {
            Bytes const bytes(out[i].begin(), out[i].end());
            if (whole[i]) {
                peer_.write(bytes);
                continue;
            }
            std::vector<std::size_t> cuts;
            std::size_t at = 0;
            while (true) {
                // Cuts add up steps of 1 to 40 bytes and stay inside the data: for 100 bytes,
                // steps of 30, 25, 40 and 10 give cuts at 30, 55 and 95.
                at += static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 40)(random_));
                if (at >= bytes.size()) break;
                cuts.push_back(at);
            }
            peer_.writeSplit(bytes, cuts, 1);
        }
    }
}

PickerSim::PickerSim(StreamStyle style) : DeviceSim(style) { start(); }
PickerSim::~PickerSim() = default;

std::vector<std::string> PickerSim::bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
}

int PickerSim::badFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_;
}

void PickerSim::setAnswer(bool answer, std::uint32_t executionResult) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    result_ = executionResult;
}

void PickerSim::sendBody(std::string const& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    queueFrame(pickerFrameOf(json));
}

void PickerSim::onBytes(std::string& buffer) {
    static char const kMagic[4] = {'\xAD', '\xDE', '\xCE', '\xFA'};
    while (buffer.size() >= 16) {
        if (std::memcmp(buffer.data(), kMagic, 4) != 0) {
            // Each skipped byte counts, so bad_ is the number of stray bytes plus the number of
            // frames with a wrong checksum.
            ++bad_;
            buffer.erase(0, 1);
            continue;
        }
        std::uint32_t const length = getLe32(buffer, 4);
        // An incomplete frame stays in the buffer until later reads bring the rest.
        if (buffer.size() < 16 + static_cast<std::size_t>(length)) return;
        std::string const body = buffer.substr(16, length);
        bool const ok = getLe32(buffer, 8) == kitCrc16(body) && getLe32(buffer, 12) == kitCrc16(buffer.substr(0, 12));
        buffer.erase(0, 16 + static_cast<std::size_t>(length));
        if (!ok) {
            ++bad_;
            continue;
        }
        bodies_.push_back(body);
        // A body with an executionResult is itself an answer; it is recorded but gets no reply, so
        // the two sides don't answer each other forever.
        bool const isResponse = body.find("\"executionResult\":") != std::string::npos;
        if (!isResponse && answer_) {
            // The reply echoes seqNum and raises msgType by one: a request with msgType 5 and
            // seqNum 9 gets msgType 6, seqNum 9 and resMessageType 5. It is queued directly
            // because mutex_ is already held and sendBody would lock it again.
            std::string const reply =
                "{\"msgType\":" + std::to_string(jsonNumber(body, "msgType") + 1) +
                ",\"seqNum\":" + std::to_string(jsonNumber(body, "seqNum")) +
                ",\"executionResult\":" + std::to_string(result_) +
                ",\"failDescription\":\"\",\"resMessageType\":" + std::to_string(jsonNumber(body, "msgType")) + "}";
            queueFrame(pickerFrameOf(reply));
        }
    }
}

RfidSim::RfidSim(std::vector<std::string> epcs, StreamStyle style) : DeviceSim(style), epcs_(std::move(epcs)) {
    start();
}
RfidSim::~RfidSim() = default;

int RfidSim::starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

void RfidSim::setInventories(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    inventories_ = count;
}

void RfidSim::onBytes(std::string& buffer) {
    std::string const start = rfidStartCommand();
    for (std::size_t at; (at = buffer.find(start)) != std::string::npos;) {
        buffer.erase(0, at + start.size());
        ++starts_;
        // Starts beyond the allowed inventories are counted but get no bytes back. An answered
        // start queues the acknowledgement, one frame per entry of epcs_ and a closing frame, in
        // that order.
        if (inventories_ <= 0) continue;
        --inventories_;
        queueFrame(rfidAcknowledgement());
        for (std::string const& epc : epcs_) {
            std::string content;
            content.push_back('\x04');
            content.push_back(static_cast<char>(epc.size()));
            content += epc;
            queueFrame(rfidFrameOf(content));
        }
        // The explicit length keeps the two zero bytes, at which a plain literal would end.
        queueFrame(rfidFrameOf(std::string("\xEE\x02\x00\x00", 4)));
    }
    // Keeps 18 bytes, one less than the 19-byte start command, so a command that has arrived only
    // in part can still be completed by the next read.
    if (buffer.size() > 64) buffer.erase(0, buffer.size() - 18);
}

ScannerSim::ScannerSim(std::vector<std::string> codes) : DeviceSim(StreamStyle{}), codes_(std::move(codes)) { start(); }
ScannerSim::~ScannerSim() = default;

int ScannerSim::triggers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return triggers_;
}

void ScannerSim::setReadings(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_ = count;
}

void ScannerSim::onBytes(std::string& buffer) {
    std::string const trigger("\x1BZ\r", 3);
    for (std::size_t at; (at = buffer.find(trigger)) != std::string::npos;) {
        buffer.erase(0, at + trigger.size());
        // An unanswered trigger still counts and so moves the choice of code on. With three codes
        // and readings left, the trigger that finds triggers_ at 3 gets the first code again.
        if (readings_ <= 0) {
            ++triggers_;
            continue;
        }
        --readings_;
        // Uses triggers_ before it is raised, so the first trigger gets codes_[0]; codes_ needs at
        // least one entry, as its size is the divisor. The reading goes out in one write, without
        // junk.
        queueWhole(codes_[static_cast<std::size_t>(triggers_) % codes_.size()]);
        ++triggers_;
    }
}

}  // namespace testkit
