// The network camera's two sockets under hostile traffic on 127.0.0.1: JPEG frames whose header
// announces gigapixels, and tens of thousands of mutated image, state and answer datagrams. Nothing
// crashes, the drops are logged at most once a second, and the camera's next frame is taken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "kit/ip_camera_peer.h"
#include "kit/log_recorder.h"
#include "yqCamera/IPC36MHandler.h"

namespace {

using HostileBytes = testkit::Bytes;

bool pumpHostileUntil(std::function<bool()> const& condition, int timeoutMs = 5000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The JPEG with the height and width of its start-of-frame header replaced (the scan data stays the
// small picture's).
HostileBytes withAnnouncedSize(HostileBytes jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no start-of-frame marker";
    return jpeg;
}

std::size_t linesWith(std::string const& part) {
    std::size_t n = 0;
    for (auto const& l : testkit::logLines()) n += l.text.find(part) != std::string::npos;
    return n;
}

class CameraUsbNetIpHostile : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camera::CameraParams p;
        p.device_params.camera_type = 1;
        p.device_params.location = 1;
        p.device_params.ip = "127.0.0.1";
        p.device_params.conf_port = std::to_string(peer_.commandPort());
        p.device_params.img_port = std::to_string(peer_.robotImagePort());
        handler_ = std::make_unique<IPC36MHandler>(p, [this] { return now_.load(); });
        ASSERT_TRUE(handler_->Init());
    }
    int take(QImage& image) {
        int extra = 0;
        return handler_->GetOneFramePic(&image, nullptr, extra);
    }
    // Sends a good frame of a width no hostile frame has and waits until it is the one taken.
    bool goodFrameArrives(int width = 48) {
        peer_.sendFrame(testkit::greyJpeg(width, 16, 3), static_cast<std::uint16_t>(width), 16, 1400);
        QImage image;
        return pumpHostileUntil([&] { return take(image) == 0 && image.width() == width; });
    }

    testkit::IpCameraPeer peer_;
    std::atomic<std::int64_t> now_{500000};
    std::unique_ptr<IPC36MHandler> handler_;
};

TEST_F(CameraUsbNetIpHostile, AJpegAnnouncingGigapixelsIsNotDecoded) {
    // A 64 x 48 picture whose header claims up to 65535 x 65535: decoded as announced it would take up
    // to 4 GB for a frame of a few hundred bytes.
    struct Case {
        char const* label;
        std::uint16_t width;
        std::uint16_t height;
        bool decoded;
        bool limitLine;  // refused by the pixel limit (not by the decoder's own header check)
    };
    Case const cases[] = {
        {"40000 x 40000", 40000, 40000, false, true},
        {"65500 x 65500, the largest the decoder reads", 65500, 65500, false, true},
        {"65535 x 65535, refused by the decoder itself", 65535, 65535, false, false},
        {"4097 x 4096, one column past the limit", 4097, 4096, false, true},
        {"as announced by the frame header", 64, 48, true, false},
    };
    HostileBytes const small = testkit::greyJpeg(64, 48, 5);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        now_ += 2000;  // a fresh second for the drop line
        peer_.sendFrame(withAnnouncedSize(small, c.width, c.height), 64, 48, 1400);
        QImage image(3, 3, QImage::Format_Grayscale8);
        ASSERT_TRUE(pumpHostileUntil([&] { return take(image) == 0; }));
        EXPECT_EQ(image.isNull(), !c.decoded) << "an over-large frame is handed over as undecodable";
        if (c.decoded) {
            EXPECT_EQ(image.width(), 64);
        }
        EXPECT_EQ(linesWith("more than the limit of 16777216: not decoded"), c.limitLine ? 1u : 0u);
    }
    EXPECT_TRUE(goodFrameArrives());
}

TEST_F(CameraUsbNetIpHostile, MutatedDatagramsOnBothSocketsCrashNothingAndAreLoggedSparingly) {
    std::mt19937 random(76);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
    HostileBytes const jpeg = testkit::greyJpeg(96, 64, 1);
    auto const frame = testkit::ipFrameDatagrams(jpeg, 96, 64, 200);
    ASSERT_GE(frame.size(), 4u);
    HostileBytes state(43, 0);
    state[0] = 0xB0;
    state[42] = 1;
    HostileBytes answer(42, 0);
    answer[0] = 0xA0;

    // Each datagram starts from a real one (or nothing) and gets one kind of damage.
    auto mutate = [&](HostileBytes d) {
        switch (below(7)) {
            case 0:  // a few bytes flipped
                for (int i = 0, n = 1 + static_cast<int>(below(8)); i < n && !d.empty(); ++i)
                    d[below(d.size())] ^= byte();
                break;
            case 1:  // cut short
                d.resize(below(d.size() + 1));
                break;
            case 2:  // grown with random bytes
                for (std::size_t i = 0, n = below(3000); i < n; ++i) d.push_back(byte());
                break;
            case 3:  // random fragment field, length field and byte count
                if (d.size() >= 26) {
                    d[2] = byte(), d[3] = byte(), d[4] = byte(), d[5] = byte();
                    for (int i = 22; i < 26; ++i) d[i] = byte();
                }
                break;
            case 4:  // random width and height in the frame header
                if (d.size() >= 22) {
                    for (int i = 18; i < 22; ++i) d[i] = byte();
                }
                break;
            case 5:  // all random
                d.assign(below(1500), 0);
                for (auto& b : d) b = byte();
                break;
            default:  // empty
                d.clear();
        }
        return d;
    };

    int const kDatagrams = 20000;
    for (int i = 0; i < kDatagrams; ++i) {
        switch (below(4)) {
            case 0:
                peer_.sendCommandDatagram(mutate(below(2) == 0 ? state : answer));
                break;
            default:
                peer_.sendImageDatagram(mutate(frame[below(frame.size())]));
        }
        // Now and then a whole frame of the camera with one fragment damaged.
        if (i % 50 == 0) {
            auto broken = frame;
            auto& victim = broken[below(broken.size())];
            victim = mutate(victim);
            for (auto const& d : broken) peer_.sendImageDatagram(d);
        }
        if (i % 200 == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // The clock stood still: each kind of drop line was written at most once, however many drops.
    ASSERT_TRUE(goodFrameArrives());
    std::size_t const dropLines = linesWith("dropped") + linesWith("not decoded");
    EXPECT_GE(dropLines, 1u) << "drops are logged";
    EXPECT_LE(linesWith("was due, frame dropped"), 1u);
    EXPECT_LE(linesWith("grows past its"), 1u);
    EXPECT_LE(linesWith("is above the limit of"), 1u);
    EXPECT_LE(linesWith("图片合成长度校验失败"), 1u);

    // A second later the next drop is logged with the count of those held back.
    now_ += 1000;
    auto swapped = frame;
    std::swap(swapped[1], swapped[2]);
    for (auto const& d : swapped) peer_.sendImageDatagram(d);
    ASSERT_TRUE(goodFrameArrives(50));
    EXPECT_GE(linesWith("more such lines held back"), 1u);

    // The command socket still works: a state message of the camera sets the started flag.
    peer_.sendState(false);
    ASSERT_TRUE(pumpHostileUntil([&] { return !handler_->started(); }));
    peer_.sendState(true);
    EXPECT_TRUE(pumpHostileUntil([&] { return handler_->started(); }));
}

}  // namespace
