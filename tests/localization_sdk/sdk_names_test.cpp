// The table of SDK-internal names: each entry reaches a handler of its types and no other call does,
// and the real laser localizers are reached through the entries they register.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algorithm/laser_odom_processor.h"
#include "algorithm/laser_pre_processor.h"
#include "algorithm/sdk_names.h"
#include "eventloop/Clock.h"

namespace {

// A handler whose parameter types are exactly those of one table entry. It ignores the values and
// only counts how often the registry delivers a call.
template <typename... A>
struct Recorder {
    int hits = 0;
    void hit(A const&...) { ++hits; }
};

template <typename... A>
void checkEntry(localizer::SdkName<A...> entry, std::set<std::string>& texts) {
    SCOPED_TRACE(entry.text);
    EXPECT_TRUE(texts.insert(entry.text).second) << "one text per entry";
    // A fresh registry for each entry means that a hit can only come from this entry's own
    // handler, not from one registered earlier.
    sdk::interface_manager registry;
    Recorder<A...> recorder;
    registry.register_function(entry.text, &Recorder<A...>::hit, &recorder);
    // Value-initialised arguments are enough, as only delivery is tested. They are passed on as
    // lvalues, which also suits entries with an output argument.
    std::tuple<A...> args{};
    std::apply([&](auto&... a) { registry.call_function(entry.text, a...); }, args);
    EXPECT_EQ(recorder.hits, 1);
    // Other types: one argument more, or none at all.
    std::apply([&](auto&... a) { registry.call_function(entry.text, a..., 0.5); }, args);
    registry.call_function(entry.text);
    EXPECT_EQ(recorder.hits, 1);
}

TEST(SdkNames, EveryEntryReachesAHandlerOfItsTypesAndNoOtherCallDoes) {
    std::set<std::string> texts;
    // Unpacks the table and runs the check on its entries from left to right, sharing one set so
    // that a repeated text is noticed across entries.
    std::apply([&](auto... entry) { (checkEntry(entry, texts), ...); }, localizer::name::all);
    EXPECT_EQ(texts.size(), std::tuple_size<decltype(localizer::name::all)>::value);
}

// Collects log lines under a mutex, so that handlers may log from threads of their own while the
// test searches.
struct Logs {
    std::mutex lock;
    std::vector<std::string> lines;
    void log(std::string const&, common::LogLevel level, std::string const& text) {
        std::lock_guard<std::mutex> guard(lock);
        // The level goes in front as a number, so a search text such as "3 laser_odom_" checks the
        // level together with the message.
        lines.push_back(std::to_string(static_cast<int>(level)) + " " + text);
    }
    bool has(std::string const& part) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto const& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST(SdkNames, TheLaserLocalizersAreReachedThroughTheirEntries) {
    namespace name = localizer::name;
    auto clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    // Installed before the localizers are built and cleared only after both have stopped.
    eventloop::setCurrentClock(clock);
    sdk::interface_manager registry;
    Logs logs;
    // The log handler comes first, so that it is in place for whatever the localizers log from
    // here on.
    registry.register_function(name::log.text, &Logs::log, &logs);
    // Declared after the registry and the logs, so both localizers are destroyed before the
    // objects they call into.
    std::unique_ptr<localizer::MultiLaserProcess> pre;
    std::unique_ptr<localizer::LaserOdometry> odom;
    {
        // The context supplies the type and the registry while the constructor runs. Its block
        // ends before the next localizer is built under a context of its own.
        sdk::AlgorithmInterface::construction_context context(YQ_LOC_MULTI_LASER, &registry);
        pre = std::make_unique<localizer::MultiLaserProcess>();
    }
    {
        sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_ODOMETRY, &registry);
        odom = std::make_unique<localizer::LaserOdometry>();
    }
    registry.enable(pre.get());
    registry.enable(odom.get());

    std::string const text = "{\"laser_2d\": {\"loc_laser_location\": [1]}}";
    registry.call_function(name::set_config.text, CommonConfig(), text);
    // The complaint about the null laser_odom_ is the proof that the call arrived; it is provoked
    // by sending the configuration before Start().
    EXPECT_TRUE(logs.has("3 laser_odom_ is nullptr on set params")) << "laser odometry: set_config";
    EXPECT_TRUE(logs.has("[LaserPreProcess]update config:")) << "pre-processing: set_config";

    ASSERT_EQ(pre->Start(), 0);
    ASSERT_EQ(odom->Start(), 0);
    ASSERT_TRUE(clock->settle());

    std::vector<std::any> const items{sdk::algo::GridMapProb()};
    registry.call_function(name::map_info.text, items);
    EXPECT_TRUE(logs.has("update GridMapProb")) << "map_info";

    auto scan = std::make_shared<sdk::algo::LaserItem>();
    scan->location = 1;
    scan->timestamp = clock->nowMs();
    // A NaN coordinate makes the handler refuse the scan with a message that can be recognised.
    // The log is read straight after the call, with no settle() between, so the refusal has to be
    // logged before the call returns.
    scan->scan.emplace_back(std::numeric_limits<double>::quiet_NaN(), 1.0);
    registry.call_function(name::laser.text, scan);
    EXPECT_TRUE(logs.has("holds a non-finite point")) << "laser";

    sdk::algo::RobotState state;
    state.x = std::numeric_limits<double>::infinity();
    registry.call_function(name::odometry.text, state);
    EXPECT_TRUE(logs.has("non-finite odometry")) << "odometry";

    sdk::algo::LaserPreProcessFrame frame;
    frame.id = "f";
    frame.timestamp = clock->nowMs();
    sdk::algo::LaserOdomFrame answer;
    // The last argument is an output: the handler fills it before the call returns, copying the
    // frame's id "f" into the answer's name.
    registry.call_function(name::get_laser_odometry_frame.text, frame, answer);
    EXPECT_EQ(answer.name, "f") << "get::laser_odometry::frame";

    odom->Stop();
    pre->Stop();
    registry.disable(odom.get());
    registry.disable(pre.get());
    eventloop::setCurrentClock(nullptr);
}

}  // namespace
