// The star build against the test build service on 127.0.0.1: annotation, the "build_map" call, the
// star document afterwards, and every way the service can fail.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "kit/vision_build_server.h"
#include "yqSpool/StarBuild.h"
#include "yqSpool/TopCameraInference.h"

namespace {

// A port nothing listens on: bound, read and closed again.
int ClosedPort() {
    // The address is zero-initialised, so its port field is 0 and bind lets the system pick a free
    // port; getsockname then reveals which one. The socket never listens and is closed before the
    // number is returned, so a connection there finds no server unless another program takes the
    // port in between.
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// A model folder, and a work folder with three images of one ceiling mark and their pose-log lines.
struct BuildSite {
    // Members are initialised in the order of their declaration, so dir must stand before model
    // and work, which are paths inside it, and lines before inference, whose callback appends to
    // it. The model files are written only in the body, after inference exists.
    BuildSite()
        : model(dir.file("model/")),
          work(dir.file("work/")),
          inference(model, [this](int, std::string const& text) { lines.push_back(text); }) {
        std::filesystem::create_directories(model);
        std::filesystem::create_directories(work + "images");
        testkit::writeFile(model + "Backbone.orvexr2", "b");
        testkit::writeFile(model + "Head_00.orvexr2", "h");
        testkit::writeFile(model + "config.json",
                           "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0}}");
        std::string log = "2026-01-01 10:00:00,000 [CRITICAL] {\"top_cam_name\":{\"name\":\"FAKE_CAM_NAME\"}}\n";
        // The robot moves 0.08 m per image while the mark moves 40 rows: rows 296, 336 and 376 at
        // x = 0.08, 0.16 and 0.24. Traced back to x = 0 the mark lies on row 256, the middle of
        // the 512 rows, so a star near x = 0 fits all three images.
        for (int i = 1; i <= 3; ++i) {
            cv::Mat image(512, 640, CV_8UC3, cv::Scalar(20, 20, 20));
            cv::circle(image, cv::Point(320, 256 + 40 * i), 10, cv::Scalar(255, 255, 255), -1);
            cv::imwrite(work + "images/" + std::to_string(i) + ".jpg", image);
            nlohmann::json line = {{"img", {{"idx", i}, {"time", i}}},
                                   {"odom", {{"time", i}, {"x", 0.08 * i}, {"y", 0.0}, {"yaw", 0.0}}},
                                   {"pose", {{"time", i}, {"x", 0.08 * i}, {"y", 0.0}, {"yaw", 0.0}}}};
            log += "2026-01-01 10:00:00,000 [INFO] " + line.dump() + "\n";
        }
        testkit::writeFile(work + "pose.log", log);
    }
    // Lines go to the same vector as those of the inference callback, so Logged searches both. The
    // returned function holds a pointer to this site and must not outlive it.
    Spool::VisionLog sink() {
        return [this](std::string const&, int, std::string const& text) { lines.push_back(text); };
    }
    bool Logged(std::string const& part) const {
        for (auto const& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    testkit::TempDir dir;
    std::string model;
    std::string work;
    std::vector<std::string> lines;
    Spool::TopCameraInference inference;
};

}  // namespace

TEST(StarBuild, ServiceBuildsTheStarsFromTheAnnotations) {
    BuildSite site;
    testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.model);
    Spool::StarBuildSettings settings;
    settings.port = server.port();
    ASSERT_TRUE(Spool::BuildStar(site.inference, site.work, settings, site.sink()));
    // The request wraps the class map of the model's config.json, so changing class_names in
    // BuildSite changes this text too.
    EXPECT_EQ(server.lastRequest(), "{\"class2index\":{\"light\":0}}");
    EXPECT_EQ(server.lastWorkDir(), site.work);
    EXPECT_TRUE(std::filesystem::exists(site.work + "labels/3.json"));
    nlohmann::json const stars = nlohmann::json::parse(testkit::readFile(site.work + "top_points.json"));
    ASSERT_EQ(stars["stars"].size(), 1u);  // one ceiling mark seen from three poses
    EXPECT_NEAR(stars["stars"][0]["crds"][0].get<double>(), 0.0, 0.1);
    // Parsing and dumping again must give the very same bytes, which holds only if the file has
    // its keys in the library's sorted order and no trailing newline.
    EXPECT_EQ(testkit::readFile(site.work + "top_points.json"), stars.dump(4));  // rewritten, 4 spaces
    // A second build in the same object does not load the model again.
    ASSERT_TRUE(Spool::BuildStar(site.inference, site.work, settings, site.sink()));
    EXPECT_EQ(site.inference.Loads(), 1);
    EXPECT_EQ(server.calls(), 2);
}

TEST(StarBuild, FailedBuildsLeaveTheDefaultStarDocument) {
    using Mode = testkit::VisionBuildServer::Mode;
    // The mode is a plain int rather than the enum so that -1 can stand for a case without a
    // server.
    struct Case {
        char const* label;
        int mode;  // -1: no server
        char const* line;
    };
    // Three of the lines stop after "reason: " because the rest is the transport's own wording.
    // Logged looks for a part of a line, so any ending passes; only the reason sent by the service
    // itself is spelled out.
    Case const cases[] = {
        {"service down", -1, "Spool::call xmlrpc server to build map failed, reason: "},
        {"a reason", static_cast<int>(Mode::Reason),
         "Spool::build top vision map failed, reason: no landmarks found"},
        {"a fault", static_cast<int>(Mode::Fault), "Spool::call xmlrpc server to build map failed, reason: "},
        {"silent past the time-out", static_cast<int>(Mode::Silent),
         "Spool::call xmlrpc server to build map failed, reason: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own site, so neither a logged line nor a star document of an earlier
        // case can satisfy the checks of a later one.
        BuildSite site;
        std::unique_ptr<testkit::VisionBuildServer> server;
        Spool::StarBuildSettings settings;
        // The transport counts the time-out in whole seconds and checks it about once a second.
        settings.timeout = std::chrono::milliseconds(1000);
        if (c.mode >= 0) {
            server = std::make_unique<testkit::VisionBuildServer>(static_cast<Mode>(c.mode), site.model, 8000);
            settings.port = server->port();
        } else {
            settings.port = ClosedPort();
        }
        auto const begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(Spool::BuildStar(site.inference, site.work, settings, site.sink()));
        // The limit lies between the 1 s time-out, with room for the coarse checking, and the
        // server's 8 s. A call that ignored the time-out would wait for the silent server and fail
        // here.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(5000));  // server: 8 s
        EXPECT_TRUE(site.Logged(c.line));
        // A false result still leaves a valid star document behind, so whoever reads
        // top_points.json next finds an empty star list.
        EXPECT_EQ(testkit::readFile(site.work + "top_points.json"), Spool::DefaultStarDocument());
    }
}

TEST(StarBuild, ModelThatCannotLoadStillLeavesAStarDocument) {
    BuildSite site;
    // Removing the file after the site is built is early enough, because the model is read when
    // BuildStar loads it and not when the inference object is constructed.
    std::filesystem::remove(site.model + "Backbone.orvexr2");
    testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.model);
    Spool::StarBuildSettings settings;
    settings.port = server.port();
    EXPECT_FALSE(Spool::BuildStar(site.inference, site.work, settings, site.sink()));
    EXPECT_TRUE(site.Logged("Spool::orvex not init"));
    // The load comes first: when it fails, the build ends without contacting the service, although
    // one is running here.
    EXPECT_EQ(server.calls(), 0);
    EXPECT_EQ(testkit::readFile(site.work + "top_points.json"), Spool::DefaultStarDocument());
}
