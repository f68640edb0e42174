// The network camera protocol: command bytes and checksums as tables, frame reassembly fed datagram by
// datagram, and the handler against the loopback camera (ports, answers, state messages, fragmented
// frames, strangers, out-of-order and oversize fragments, reading a turn at a time, sends from another
// thread).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QImage>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/ip_camera_peer.h"
#include "kit/log_recorder.h"
#include "yqCamera/IPC36MHandler.h"

namespace {

using Bytes = testkit::Bytes;
using Param = IPC36MHandler::sIPC36MParam;

Bytes bytesOf(QByteArray const& a) { return Bytes(a.begin(), a.end()); }
// The QByteArray holds its own copy, so it stays valid after the source vector is gone.
QByteArray qbytes(Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

// There is no bounds check: from + count must not exceed the size, so check the length of a
// datagram before slicing it.
Bytes slice(Bytes const& d, std::size_t from, std::size_t count) {
    return Bytes(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(from + count));
}

// The condition is tested before the time limit, so one that already holds returns true without
// running any events. It must be called on the thread that owns the handler, whose sockets are
// served by these events. With a condition that is never true it serves as a bounded wait.
bool pumpUntil(std::function<bool()> const& condition, int timeoutMs = 5000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Exposure 100 and gain 53 differ from the 500 and 32 of the initial record, so a test can tell
// whether the configured values reached the command.
camera::CameraParams ipParams(std::string const& ip, int confPort, int imgPort) {
    camera::CameraParams p;
    p.device_params.camera_type = 1;
    p.device_params.location = 1;
    p.device_params.ip = ip;
    p.device_params.conf_port = std::to_string(confPort);
    p.device_params.img_port = std::to_string(imgPort);
    p.exp_set = 100;
    p.gain_set = 53;
    return p;
}

// The checksum adds the payload's three 4-byte words, read with the first byte highest, modulo
// 2^32. For the initial record 0x01551E00 + 0xF4010000 + 0x01200000 = 0xF6761E00, sent as F6 76 1E
// 00. The numbers inside the payload go the other way, low byte first: exposure 500 is F4 01.
TEST(CameraUsbNetIpProtocol, ParameterCommandBytes) {
    struct Case {
        char const* label;
        Param record;
        Bytes payload;
        Bytes checksum;
    };
    Param initial;
    Param gain300;
    // 300 is 0x12C and the field on the wire has one byte, so 0x2C is sent, and the checksum is
    // taken over that cut value.
    gain300.gain_mult = 300;
    Param interval70000;
    // 70000 is 0x11170; the low 16 bits 0x1170 go out as 70 11.
    interval70000.interval_time = 70000;
    Param zeroSum{};  // words 0x00000000 + 0x01000000 + 0xFF000000 wrap to 0
    zeroSum.param_mode = 0;
    zeroSum.img_quality = 0;
    zeroSum.interval_time = 0;
    zeroSum.exposure_time = 1;
    zeroSum.led_light = 0xFF;
    zeroSum.gain_mult = 0;
    Case const cases[] = {
        {"initial record",
         initial,
         {0x01, 0x55, 0x1E, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00},
         {0xF6, 0x76, 0x1E, 0x00}},
        {"gain 300 keeps its low byte",
         gain300,
         {0x01, 0x55, 0x1E, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00},
         {0xF6, 0x82, 0x1E, 0x00}},
        {"interval 70000 keeps its low 16 bits",
         interval70000,
         {0x01, 0x55, 0x70, 0x11, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00},
         {0xF6, 0x76, 0x70, 0x11}},
        {"a zero sum is sent as all bits set",
         zeroSum,
         {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
         {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes const d = bytesOf(IPC36MHandler::BuildParamCommand(c.record));
        // 54 bytes are 6 of prefix, 6 of name, 26 zeros, 4 of checksum and 12 of payload. The
        // ASSERT also protects the slices below from reading past the end.
        ASSERT_EQ(d.size(), 54u);
        // Byte 4 carries the payload length, 0x0C for 12 bytes; in the start command it is 1.
        EXPECT_EQ(slice(d, 0, 6), (Bytes{0x20, 0x00, 0x00, 0x00, 0x0C, 0x00}));
        EXPECT_EQ(slice(d, 6, 6), (Bytes{'I', 'P', 'C', '3', '6', 'M'}));
        EXPECT_EQ(slice(d, 12, 26), Bytes(26, 0));
        EXPECT_EQ(slice(d, 38, 4), c.checksum);
        EXPECT_EQ(slice(d, 42, 12), c.payload);
    }
}

// A sum of 0 is replaced by all bits set, whether it comes from no words at all or from a wrap:
// 0x80000000 twice is 2^32, which leaves 0 in 32 bits. Other sums are returned as they are.
TEST(CameraUsbNetIpProtocol, CheckSumOfNoWordsIsAllBitsSet) {
    unsigned int const words[2] = {0x80000000u, 0x80000000u};
    EXPECT_EQ(IPC36MHandler::CalCheckSum(words, 2), 0xFFFFFFFFu);
    EXPECT_EQ(IPC36MHandler::CalCheckSum(words, 0), 0xFFFFFFFFu);
    EXPECT_EQ(IPC36MHandler::CalCheckSum(words, 1), 0x80000000u);
}

// The start command repeats the four checksum bytes it is given in the place where the parameter
// command has its own, and adds one payload byte, which makes 42 + 1 = 43 bytes.
TEST(CameraUsbNetIpProtocol, StartCommandCarriesTheLastChecksum) {
    Bytes const start = bytesOf(IPC36MHandler::BuildStartCommand({{'\xF6', '\x76', '\x1E', '\x00'}}, 1));
    ASSERT_EQ(start.size(), 43u);
    EXPECT_EQ(slice(start, 0, 6), (Bytes{0x30, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(slice(start, 38, 4), (Bytes{0xF6, 0x76, 0x1E, 0x00}));
    EXPECT_EQ(start[42], 1);
    // 256 is 0x100, so its low byte is 0 and the command reads as a stop.
    Bytes const stop = bytesOf(IPC36MHandler::BuildStartCommand({{0, 0, 0, 0}}, 256));
    EXPECT_EQ(stop[42], 0);  // low 8 bits of the argument
}

// Frame reassembly fed directly, without sockets.
class CameraUsbNetIpFrames : public ::testing::Test {
protected:
    // Init() is not called in these tests, so no port is bound and the datagrams come in through
    // feed() alone.
    IPC36MHandler handler_{ipParams("127.0.0.1", 20560, 20817)};
    Bytes jpeg_ = testkit::greyJpeg(64, 48, 3);

    void feed(std::vector<Bytes> const& datagrams) {
        for (auto const& d : datagrams) handler_.UnPackImgData(qbytes(d));
    }
    // Returns 0 when a frame was handed over and kNoFrame when none was waiting. The extra
    // argument is only there to satisfy the signature.
    int take(QImage& image) {
        int extra = 0;
        return handler_.GetOneFramePic(&image, nullptr, extra);
    }
};

// A frame is complete only when the bytes received equal the count in its header. With one more
// announced it stays unfinished, and with one fewer the data runs past the count; neither is
// handed over.
TEST_F(CameraUsbNetIpFrames, OneDatagramFrameIsTakenWhenItsByteCountMatches) {
    struct Case {
        char const* label;
        long byteCountDelta;
        bool taken;
    };
    Case const cases[] = {{"n - 84", 0, true}, {"one more", 1, false}, {"one fewer", -1, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The fragment size of 60000 is larger than the picture, so the whole frame fits in one
        // datagram, which the next check confirms.
        auto const datagrams =
            testkit::ipFrameDatagrams(jpeg_, 64, 48, 60000, static_cast<long>(jpeg_.size()) + c.byteCountDelta);
        ASSERT_EQ(datagrams.size(), 1u);
        feed(datagrams);
        QImage image;
        EXPECT_EQ(take(image) == 0, c.taken);
        if (c.taken) {
            EXPECT_EQ(image.width(), 64);
            EXPECT_EQ(image.height(), 48);
        }
    }
}

// Only the newest complete frame is kept: the 64 pixel picture is replaced before anyone takes it.
// Taking empties the place, and a call that finds nothing leaves the caller's image as it was.
TEST_F(CameraUsbNetIpFrames, NewestFrameWinsAndIsTakenOnce) {
    Bytes const second = testkit::greyJpeg(32, 24, 9);
    feed(testkit::ipFrameDatagrams(jpeg_, 64, 48, 500));
    feed(testkit::ipFrameDatagrams(second, 32, 24, 500));
    QImage image;
    ASSERT_EQ(take(image), 0);
    EXPECT_EQ(image.width(), 32);
    QImage untouched(5, 5, QImage::Format_Grayscale8);
    EXPECT_EQ(take(untouched), IPC36MHandler::kNoFrame);
    EXPECT_EQ(untouched.width(), 5);
}

// Frames received before Open() belong to the time before it and are not handed over later.
// Reassembly goes on working afterwards, as the second feed shows.
TEST_F(CameraUsbNetIpFrames, OpenDropsAWaitingFrame) {
    feed(testkit::ipFrameDatagrams(jpeg_, 64, 48, 500));
    handler_.Open(0);  // not initialised: nothing is sent, the frame is dropped all the same
    QImage image;
    EXPECT_EQ(take(image), IPC36MHandler::kNoFrame);
    feed(testkit::ipFrameDatagrams(jpeg_, 64, 48, 500));
    EXPECT_EQ(take(image), 0);
}

// All cases share one handler, and each broken frame is followed by an intact one. That second
// half matters most: it shows that no fragment count or partial data from the broken frame spoils
// the next.
TEST_F(CameraUsbNetIpFrames, BrokenFramesAreDroppedAndTheNextOneIsTaken) {
    auto frame = testkit::ipFrameDatagrams(jpeg_, 64, 48, 150);
    // With at least four fragments, 1 and 2 are both middle ones, so swapping, repeating or losing
    // them leaves the first and the last in place.
    ASSERT_GE(frame.size(), 4u);
    auto swapped = frame;
    std::swap(swapped[1], swapped[2]);
    auto repeated = frame;
    repeated.insert(repeated.begin() + 2, frame[1]);
    auto lost = frame;
    lost.erase(lost.begin() + 1);
    auto noFirst = frame;
    noFirst.erase(noFirst.begin());
    // A header count above the limit, and fragments that keep coming past the header's count.
    auto oversize = testkit::ipFrameDatagrams(jpeg_, 64, 48, 150, long(IPC36MHandler::kMaxFrameBytes) + 1);
    ASSERT_GE(oversize.size(), 2u);
    auto pastCount = testkit::ipFrameDatagrams(jpeg_, 64, 48, 150, 100);
    // The length in byte 4 agrees with the 50 bytes after the 6-byte prefix, so only the
    // incomplete frame header is left as a reason to drop it.
    Bytes tooShortForHeader(6 + 50, 0);
    tooShortForHeader[4] = 50;
    tooShortForHeader[3] = 0x80;
    // Here the length field claims 200 bytes, but the datagram ends after 10. Trusting the field
    // would read past its end.
    Bytes lyingLength(10, 0);
    lyingLength[4] = 200;

    struct Case {
        char const* label;
        std::vector<Bytes> datagrams;
    };
    Case const cases[] = {
        {"fragments swapped", swapped},
        {"fragment repeated", repeated},
        {"fragment lost", lost},
        {"first fragment lost", noFirst},
        {"count above the limit", oversize},
        {"fragments past the count", pastCount},
        {"first fragment shorter than its header", {tooShortForHeader}},
        {"datagram shorter than its length field", {lyingLength}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        feed(c.datagrams);
        QImage image;
        EXPECT_EQ(take(image), IPC36MHandler::kNoFrame);
        feed(frame);
        EXPECT_EQ(take(image), 0);
        EXPECT_EQ(image.width(), 64);
    }
}

// The handler checks that a frame is complete, not that it is a picture. 500 bytes of garbage
// arrive whole, so the result is 0 with a null image, and callers must test the image as well as
// the return value.
TEST_F(CameraUsbNetIpFrames, UndecodableFrameIsHandedOverAsANullImage) {
    Bytes garbage(500, 0x42);
    feed(testkit::ipFrameDatagrams(garbage, 10, 10, 200));
    QImage image(3, 3, QImage::Format_Grayscale8);
    EXPECT_EQ(take(image), 0);
    EXPECT_TRUE(image.isNull());
}

// A state message has exactly 43 bytes, the code 0xB0 in byte 0 and the flags in byte 42, where
// bit 0 means streaming. Each message of that form restarts the activity clock, whatever its
// flags; the others change neither the clock nor the started flag.
TEST(CameraUsbNetIpState, StateMessagesSetStartedAndRestartTheActivityClock) {
    std::atomic<std::int64_t> now{1000};
    IPC36MHandler handler(ipParams("127.0.0.1", 20560, 20817), [&now] { return now.load(); });
    auto state = [](int length, std::uint8_t bits) {
        QByteArray d(length, '\0');
        d[0] = static_cast<char>(0xB0);
        if (length > 42) d[42] = static_cast<char>(bits);
        return d;
    };
    struct Case {
        char const* label;
        QByteArray datagram;
        bool started;
        bool heard;
    };
    Case const cases[] = {
        {"streaming", state(43, 1), true, true},      {"bit 0 clear still counts as heard", state(43, 2), false, true},
        {"wrong length", state(44, 1), false, false}, {"other code", QByteArray(43, '\x11'), false, false},
        {"empty", QByteArray(), false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A valid message with all flags clear gives each case the same start: not started, and
        // last heard now. The 5000 ms added next then remain visible if the case's datagram is
        // ignored.
        handler.UnPackConfStatusData(state(43, 0));
        now += 5000;
        handler.UnPackConfStatusData(c.datagram);
        EXPECT_EQ(handler.started(), c.started);
        EXPECT_EQ(handler.activityElapsedMs(), c.heard ? 0 : 5000);
    }
}

// An answer starts with 0xA0, has 42 bytes and carries its result in byte 1, where 0 means
// accepted. Length and result are judged separately, so an answer of 50 bytes with result 3 logs
// both complaints.
TEST(CameraUsbNetIpState, ParameterAnswersAreLoggedAndChangeNothing) {
    struct Case {
        char const* label;
        int length;
        char result;
        bool lengthLine;
        bool refusedLine;
    };
    Case const cases[] = {
        {"accepted", 42, 0, false, false},
        {"refused", 42, 1, false, true},
        {"wrong length, refused", 50, 3, true, true},
        {"wrong length, accepted", 41, 0, true, false},
    };
    IPC36MHandler handler(ipParams("127.0.0.1", 20560, 20817), [] { return std::int64_t{0}; });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is shared by all cases, so a line left from the previous one would satisfy has()
        // here.
        testkit::clearLogLines();
        QByteArray answer(c.length, '\0');
        answer[0] = static_cast<char>(0xA0);
        answer[1] = c.result;
        handler.UnPackConfStatusData(answer);
        auto has = [](std::string const& part) {
            for (auto const& l : testkit::logLines()) {
                if (l.text.find(part) != std::string::npos) return true;
            }
            return false;
        };
        EXPECT_TRUE(has("[IPC36MHandler] recv setting status info"));
        // The text says that the length of the answer does not match the protocol; the one below
        // says that the settings were sent with an error. Both are compared with the log as they
        // stand, so they must change together with the handler's messages.
        EXPECT_EQ(has("设置报文返回长度与协议不符"), c.lengthLine);
        EXPECT_EQ(has("配置报文下发有误"), c.refusedLine);
        EXPECT_FALSE(handler.started());
    }
}

// The handler against the loopback camera.
class CameraUsbNetIpLoopback : public ::testing::Test {
protected:
    void SetUp() override { testkit::clearLogLines(); }

    // The handler reads now_ through the fixture's pointer, so it has to be destroyed within the
    // test body. Init() is left to the tests because some look at its result and what it sends.
    std::unique_ptr<IPC36MHandler> makeHandler() {
        auto h = std::make_unique<IPC36MHandler>(ipParams("127.0.0.1", peer_.commandPort(), peer_.robotImagePort()),
                                                 [this] { return now_.load(); });
        return h;
    }
    int take(IPC36MHandler& h, QImage& image) {
        int extra = 0;
        return h.GetOneFramePic(&image, nullptr, extra);
    }
    // A successful take uses the frame up, so each call waits for a new one. If several arrive
    // within one round of events, only the newest is seen.
    bool waitFrame(IPC36MHandler& h, QImage& image, int timeoutMs = 5000) {
        return pumpUntil([&] { return take(h, image) == 0; }, timeoutMs);
    }

    testkit::IpCameraPeer peer_;
    std::atomic<std::int64_t> now_{100000};
};

// In the payload 0x64 is exposure 100 and 0x35 is gain 53; the other bytes are those of the
// initial record.
TEST_F(CameraUsbNetIpLoopback, InitBindsBothPortsAndSendsTheConfiguredExposureAndGain) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    EXPECT_EQ(h->confPort(), peer_.commandPort());
    ASSERT_TRUE(peer_.waitForCommands(0x20, 1));
    Bytes const param = peer_.commands().front();
    ASSERT_EQ(param.size(), 54u);
    // exp_set 100 and gain_set 53 patched into the initial record.
    EXPECT_EQ(slice(param, 42, 12), (Bytes{0x01, 0x55, 0x1E, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0x35, 0x00, 0x00}));
    // Commands leave from the camera's port + 100, where the answers come back.
    EXPECT_EQ(peer_.lastCommandSourcePort(), peer_.robotCommandPort());
    // The argument of Open() is not the start value: Open(0) sends a command whose last byte is 1.
    h->Open(0);
    ASSERT_TRUE(peer_.waitForCommands(0x30, 1));
    Bytes const start = peer_.commands().back();
    // The start command carries the checksum of the parameter command sent before it, so the two
    // must be compared from the same handler.
    EXPECT_EQ(slice(start, 38, 4), slice(param, 38, 4));
    EXPECT_EQ(start[42], 1);
}

TEST_F(CameraUsbNetIpLoopback, InitFailsOnUnusableSettings) {
    struct Case {
        char const* label;
        std::string ip;
        std::string conf;
        std::string img;
    };
    // Each row spoils one setting and leaves the others usable. 65500 is a valid port by itself,
    // but the answers come back on port + 100 = 65600, which is past the limit. A host name is
    // refused because the address has to be numeric.
    Case const cases[] = {
        {"conf port text", "127.0.0.1", "abc", "20817"},
        {"image port out of range", "127.0.0.1", "20560", "70000"},
        {"conf port + 100 past 65535", "127.0.0.1", "65500", "20817"},
        {"address", "camera.local", "20560", "20817"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera::CameraParams p = ipParams("127.0.0.1", 1, 1);
        p.device_params.ip = c.ip;
        p.device_params.conf_port = c.conf;
        p.device_params.img_port = c.img;
        IPC36MHandler h(p);
        EXPECT_FALSE(h.Init());
    }
}

TEST_F(CameraUsbNetIpLoopback, FragmentedFramesArriveAndStrangersAreIgnored) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    Bytes const jpeg = testkit::greyJpeg(320, 240, 1);
    peer_.sendFrame(jpeg, 320, 240, 1400);
    QImage image;
    ASSERT_TRUE(waitFrame(*h, image));
    EXPECT_EQ(image.width(), 320);
    EXPECT_EQ(image.height(), 240);

    // The same frame from another loopback address is not taken, and that sender is logged once.
    QUdpSocket stranger;
    // Port 0 lets the system choose a free port. What makes this sender a stranger is its address.
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
    // The frame goes out twice so that a single log line proves something: the sender is reported
    // once, not once per datagram or frame.
    for (int i = 0; i < 2; ++i) {
        for (auto const& d : testkit::ipFrameDatagrams(jpeg, 320, 240, 1400)) {
            stranger.writeDatagram(qbytes(d), QHostAddress::LocalHost, peer_.robotImagePort());
        }
    }
    // A frame of the camera sent afterwards proves the stranger's datagrams were read and dropped.
    Bytes const marker = testkit::greyJpeg(16, 8, 2);
    peer_.sendFrame(marker, 16, 8, 1400);
    ASSERT_TRUE(waitFrame(*h, image));
    // The width tells the senders apart: 16 is the camera's marker, whereas 320 would mean that a
    // stranger's frame had got through.
    EXPECT_EQ(image.width(), 16);
    int strangerLines = 0;
    for (auto const& l : testkit::logLines()) {
        strangerLines += l.text.find("ignoring image datagrams from 127.0.0.2") != std::string::npos;
    }
    EXPECT_EQ(strangerLines, 1);
}

// Repeats the main reassembly faults through the real socket. The broken frames are all 320 wide
// and the good one 160, so the width shows which was handed over.
TEST_F(CameraUsbNetIpLoopback, OutOfOrderAndOversizeFramesOnTheWireAreDropped) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    Bytes const jpeg = testkit::greyJpeg(320, 240, 6);
    auto swapped = testkit::ipFrameDatagrams(jpeg, 320, 240, 400);
    ASSERT_GE(swapped.size(), 3u);
    std::swap(swapped[1], swapped[2]);
    auto oversize = testkit::ipFrameDatagrams(jpeg, 320, 240, 400, long(IPC36MHandler::kMaxFrameBytes) + 1);
    auto pastCount = testkit::ipFrameDatagrams(jpeg, 320, 240, 400, 1000);
    for (auto const* frame : {&swapped, &oversize, &pastCount}) {
        for (auto const& d : *frame) peer_.sendImageDatagram(d);
    }
    // The next good frame is the first one handed over.
    Bytes const good = testkit::greyJpeg(160, 120, 7);
    peer_.sendFrame(good, 160, 120, 400);
    QImage image;
    ASSERT_TRUE(waitFrame(*h, image));
    EXPECT_EQ(image.width(), 160);
    // Nothing else may be waiting: a broken frame finished late would turn up here.
    EXPECT_EQ(take(*h, image), IPC36MHandler::kNoFrame);
}

TEST_F(CameraUsbNetIpLoopback, LargeFrameSentInOneBurstArrivesWhole) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    // About 200 kB in about 150 datagrams, sent while the handler's thread is busy.
    Bytes const jpeg = testkit::noiseJpeg(640, 480, 4);
    // Noise hardly compresses, which is what makes the picture large enough. At 1400 bytes per
    // fragment this means more than 100 datagrams.
    ASSERT_GT(jpeg.size(), 150000u);
    peer_.sendFrame(jpeg, 640, 480, 1400);
    // No events run during the sleep, so the burst has to wait in the socket's receive buffer. The
    // frame is sent only once, and losing a single fragment would drop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QImage image;
    ASSERT_TRUE(waitFrame(*h, image, 3000));
    EXPECT_EQ(image.width(), 640);
}

TEST_F(CameraUsbNetIpLoopback, ImageDatagramsAreReadOneTurnAtATimeAndNoneIsLeftBehind) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    // One-datagram frames numbered by their width, all waiting before the thread turns to them.
    int const count = 2 * IPC36MHandler::kImageDatagramsPerTurn + 10;
    for (int i = 0; i < count; ++i) {
        peer_.sendFrame(testkit::greyJpeg(16 + i, 8, i), static_cast<std::uint16_t>(16 + i), 8, 65000);
    }
    // One readyRead reads one turn's worth: a stream faster than the decoding would otherwise hold
    // the camera worker's thread (and its frame timer) for as long as it lasts.
    ASSERT_TRUE(QMetaObject::invokeMethod(h.get(), "OnImgDataGramRecv", Qt::DirectConnection));
    QImage image;
    ASSERT_EQ(take(*h, image), 0);
    // The first turn covers at most the widths from 16 up to 16 + kImageDatagramsPerTurn - 1, and
    // take() returns the newest of them. A wider image would mean that more than one turn's worth
    // was read.
    EXPECT_LT(image.width(), 16 + IPC36MHandler::kImageDatagramsPerTurn);
    // The socket signals again for the rest: the last frame arrives on later turns of the event loop.
    ASSERT_TRUE(pumpUntil([&] { return take(*h, image) == 0 && image.width() == 16 + count - 1; }));
}

TEST_F(CameraUsbNetIpLoopback, StateMessagesOnlyFromTheCameraCommandPort) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    now_ += 4000;
    // A state message from the camera's address but another port is not the camera.
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QByteArray state(43, '\0');
    state[0] = static_cast<char>(0xB0);
    state[42] = 1;
    // Sent to the port where the handler listens for the camera, so the datagram does arrive and
    // only its source port sets it apart.
    other.writeDatagram(state, QHostAddress::LocalHost, peer_.robotCommandPort());
    pumpUntil([] { return false; }, 100);
    // Had the message been accepted, the clock would have restarted and this would be 0.
    EXPECT_EQ(h->activityElapsedMs(), 4000);
    EXPECT_FALSE(h->started());
    peer_.sendState(true);
    ASSERT_TRUE(pumpUntil([&] { return h->started(); }));
    EXPECT_EQ(h->activityElapsedMs(), 0);
}

// Qt sockets may only be used on the thread they belong to, so calls from another thread are
// queued for the handler's event loop.
TEST_F(CameraUsbNetIpLoopback, OpenFromAnotherThreadIsSentOnTheHandlersThread) {
    auto h = makeHandler();
    ASSERT_TRUE(h->Init());
    std::thread task([&] {
        h->Open(0);
        h->Close();
    });
    // Joining first means that both calls are already queued before any event runs.
    task.join();
    // The sends wait for the handler's event loop.
    ASSERT_TRUE(pumpUntil([&] { return peer_.countCommands(0x30) == 2; }));
    // The stop came last, so the queue kept the order of the calls. The count of 2 also shows that
    // Init() sends no start or stop of its own.
    EXPECT_EQ(peer_.lastStartValue(), 0);
}

}  // namespace
