/*
 * Provides localizers that compute no position but report what reaches them, so that tests can
 * check the SDK's calls. Each one registers handlers for a few names, turns the received values
 * into a line of text, adds it to the shared event list and sends it on as a log call. Types 2 and
 * 11 also answer with calls of their own, type 2 at once and type 11 from its worker thread. Tests
 * read the results through the event list, the counters kept for each type and the last laser
 * configuration, which outlive the localizers.
 */
#include "localization_sdk/test_localizers.h"

#include <list>
#include <map>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "algo/foundation/image_item.h"
#include "algo/foundation/laser_item.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/qr_loc.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/foundation/map_reader/map_manager_yq.h"
#include "basis/interface_manager.h"
#include "basis/sdk_thread.h"

namespace sdktest {

namespace {

// A static inside a function is built on first use, so it is ready even for code that runs during
// static initialisation. The slot below follows the same pattern, and must be touched only with
// this lock held.
std::mutex& laserConfigLock() {
    static std::mutex lock;
    return lock;
}

sdk::algo::tagRobotLocalizationParams& laserConfigSlot() {
    static sdk::algo::tagRobotLocalizationParams slot;
    return slot;
}

}  // namespace

// Returns a copy made under the lock, so the caller's value does not change when a new
// configuration arrives. Before the first set_config it holds default values.
sdk::algo::tagRobotLocalizationParams lastLaserConfig() {
    std::lock_guard<std::mutex> guard(laserConfigLock());
    return laserConfigSlot();
}

Events& Events::instance() {
    static Events events;
    return events;
}

void Events::record(std::string const& text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(text);
}

// Swapping under the lock hands over the list and empties it in one step: an event recorded at the
// same moment is either in this result or in the next, never lost or given twice.
std::vector<std::string> Events::take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

// Copies the list and leaves it in place, so a test can poll for an event without consuming it.
std::vector<std::string> Events::peek() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

void Events::clear() { take(); }

// The first request for a type creates its entry. The reference stays valid after the lock is
// released, because a std::map does not move its entries when others are added. The lock covers
// the lookup only, not later use of the counters.
Counters& counters(int type) {
    static std::map<int, Counters> all;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return all[type];
}

// A worker that is still running may tick between these lines, so exact tick counts need the
// localizers stopped.
void resetCounters() {
    for (int t : registeredTypes()) {
        counters(t).starts = 0;
        counters(t).stops = 0;
        counters(t).ticks = 0;
    }
}

std::vector<int> const& registeredTypes() {
    // Must list the same types as the explicit instantiations at the end of the file;
    // resetCounters() reaches only the types named here.
    static std::vector<int> const types{1, 2, 4, 5, 6, 7, 8, 11};
    return types;
}

// The dependency lists, as constant arrays so that they exist before any registrar reads them.
template <int N>
struct depends_holder {};
// Types without a specialization inherit the empty general template and so have no depends member
// at all.
template <>
struct depends_holder<1> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_LASER_ODOMETRY, YQ_LOC_MULTI_LASER};
};
template <>
struct depends_holder<4> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_MULTI_LASER};
};
template <>
struct depends_holder<7> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_REFLECTOR, YQ_LOC_FLOOR_CODE};
};
template <>
struct depends_holder<11> {
    static constexpr YqLocalizationType depends[] = {YQ_LOC_POSE_ORGANIZER};
};

// What a stand-in received, recorded and also sent as a "log" line (category "TEST"), so that a C
// client sees it through its log callback.
template <typename Self>
void tell(Self& self, std::string const& text) {
    // Recorded before it is sent, so a client that reacts to the log line already finds the event
    // in the list.
    Events::instance().record(text);
    sdk::call_from(self, "log", std::string("TEST"), common::info, text);
}

std::string fixed(double v) {
    char buffer[32];
    // Four fixed decimals keep the texts comparable: 1.5 becomes "1.5000". Output longer than the
    // buffer is cut, not written past it.
    std::snprintf(buffer, sizeof(buffer), "%.4f", v);
    return buffer;
}

// One template serves every type; N decides which handlers are registered, and the base classes
// add the dependency list and the registration with the SDK. The handlers run on the caller's
// thread, while tick() runs on the worker.
template <int N>
class test_localizer
    : public sdk::AlgorithmInterface,
      public depends_holder<N>,
      ClassRegister<sdk::AlgorithmInterface, test_localizer<N>, sdk::Register<test_localizer<N>>> {
public:
    static constexpr YqLocalizationType localizer_type = static_cast<YqLocalizationType>(N);

    test_localizer() : worker_("TestLoc" + std::to_string(N)) {
        // Setting the variable to any value, even an empty one, makes type 8 fail to build. The
        // throw comes before any handler is registered, so none is left pointing at the failed
        // object.
        if (N == 8 && std::getenv("SDKTEST_THROW_IN_CONSTRUCTOR"))
            throw std::runtime_error("test localizer refuses");
        if (registry() == nullptr) return;
        // The two probes are registered for every type, so a single call shows all receivers and
        // their order.
        registry()->register_function("probe", &test_localizer::probe, this);
        registry()->register_function("probe_sender", &test_localizer::probe_sender, this);
        // These are plain conditions, not compile-time ones, so every handler is compiled for
        // every N, even where it is never registered.
        if (N == 5) registry()->register_function("laser", &test_localizer::laser, this);
        if (N == 1) registry()->register_function("image", &test_localizer::image, this);
        if (N == 6) registry()->register_function("odometry", &test_localizer::odometry, this);
        if (N == 6) registry()->register_function("set_dynamic_config", &test_localizer::dynamic, this);
        if (N == 7) registry()->register_function("map_info", &test_localizer::map_info, this);
        if (N == 7) registry()->register_function("set_config", &test_localizer::set_config, this);
        if (N == 8) registry()->register_function("qr_detect", &test_localizer::qr_detect, this);
        if (N == 2) registry()->register_function("lift_height", &test_localizer::lift_height, this);
        if (N == 2) registry()->register_function("task", &test_localizer::task, this);
        if (N == 2) registry()->register_function("set_reliable_pose", &test_localizer::reliable, this);
        if (N == 2) registry()->register_function("query_pose_weight", &test_localizer::weight, this);
        if (N == 11) registry()->register_function("set_reloc_poses", &test_localizer::reloc, this);
    }
    // The worker has to stop here, in the destructor body: the members declared after it, which
    // tick() uses, are destroyed before it.
    ~test_localizer() override { worker_.Stop(); }

    int Start() override {
        // The hook runs before the event, the counter and the worker, so it sees the localizer
        // before it has started.
        if (Events::instance().onStartStop) Events::instance().onStartStop(N, true);
        Events::instance().record("start " + std::to_string(N));
        ++counters(N).starts;
        worker_.Start();
        worker_.AddTimer(10, [this] { tick(); });
        return 0;
    }
    void Stop() override {
        // Counts every call, whereas the hook and the event below need a running worker. Two calls
        // in a row after a start give two stops but one "stop" event.
        ++counters(N).stops;
        if (!worker_.running()) return;
        if (Events::instance().onStartStop) Events::instance().onStartStop(N, false);
        Events::instance().record("stop " + std::to_string(N));
        worker_.Stop();
    }

private:
    // Appends this type to the caller's list: shows who received a call, in order.
    void probe(std::vector<int>& receivers) { receivers.push_back(N); }
    // Calls "sender_seen" as this localizer, so the receivers can see the sender type.
    void probe_sender(int const&) { sdk::call_from(*this, "sender_seen", std::string("from")); }

    void laser(std::shared_ptr<sdk::algo::LaserItem> const& item) {
        // One point (1, 2) with intensity 3, location 1 and stamp 50 gives "laser loc=1 stamp=50
        // n=1 i=1 1.0000,2.0000,3.0000".
        std::string text =
            "laser loc=" + std::to_string(item->location) + " stamp=" + std::to_string(item->timestamp) +
            " n=" + std::to_string(item->scan.size()) + " i=" + std::to_string(item->intensity.size());
        for (std::size_t i = 0; i < item->scan.size(); ++i) {
            text +=
                " " + fixed(item->scan[i].x) + "," + fixed(item->scan[i].y) + "," + fixed(item->intensity[i]);
        }
        tell(*this, text);
    }
    void image(std::shared_ptr<sdk::algo::ImageItem> const& item) {
        long sum = 0;
        cv::Mat const& m = item->image;
        for (int r = 0; r < m.rows; ++r) {
            // Adds up the bytes of all channels, fetching each row by its own pointer so that
            // padding between rows is left out. An image 2 wide and 1 high with 3 channels sums 6
            // bytes. The pixels are read as 8-bit values.
            for (int c = 0; c < m.cols * m.channels(); ++c) sum += m.ptr<uint8_t>(r)[c];
        }
        tell(*this, "image id=" + std::to_string(item->id) + " stamp=" + std::to_string(item->timestamp) +
                        " " + std::to_string(m.cols) + "x" + std::to_string(m.rows) + "x" +
                        std::to_string(m.channels()) + " sum=" + std::to_string(sum));
    }
    void odometry(sdk::algo::RobotState const& s) {
        tell(*this, "odometry x=" + fixed(s.x) + " y=" + fixed(s.y) + " theta=" + fixed(s.theta) +
                        " vx=" + fixed(s.vx) + " vy=" + fixed(s.vy) + " w=" + fixed(s.w) +
                        " stamp=" + std::to_string(s.timestamp));
    }
    void dynamic(std::map<std::string, std::string> const& values) {
        std::string text = "set_dynamic_config";
        // The map iterates in key order, so the text does not depend on the order in which the
        // values were set: b=2 and a=1 give "set_dynamic_config a=1 b=2".
        for (auto const& v : values) text += " " + v.first + "=" + v.second;
        tell(*this, text);
    }
    void map_info(std::vector<std::any> const& items) {
        std::size_t points = 0;
        int grids = 0;
        for (auto const& a : items) {
            // The pointer form of any_cast yields null for another type and does not throw, so
            // unknown items count only in the total. With several point lists, the size of the
            // last one is reported.
            if (auto const* p = std::any_cast<sdk::algo::PointList>(&a)) points = p->size();
            if (std::any_cast<sdk::algo::GridMapProb>(&a) || std::any_cast<sdk::algo::GridMapTrust>(&a) ||
                std::any_cast<sdk::algo::GridMapFeasible>(&a)) {
                ++grids;
            }
        }
        tell(*this, "map_info items=" + std::to_string(items.size()) + " points=" + std::to_string(points) +
                        " grids=" + std::to_string(grids));
    }
    void set_config(CommonConfig const& config, std::string const& text) {
        {
            // The configuration is stored before the event goes out, so a test that waits for the
            // event then reads the new values. The block releases the lock before tell(), so a log
            // receiver may call lastLaserConfig() without a deadlock.
            std::lock_guard<std::mutex> guard(laserConfigLock());
            laserConfigSlot() = config.laser_2d;
        }
        tell(*this, "set_config map=" + config.map_name + " path=" + config.map_path +
                        " cameras=" + std::to_string(config.cameraParams.size()) + " max_use_range=" +
                        fixed(config.laser_2d.max_use_range) + " text=" + std::to_string(text.size()));
    }
    void qr_detect(sdk::algo::QRDetectorResult const& r) {
        tell(*this, "qr state=" + std::to_string(r.state) + " stamp=" + std::to_string(r.timestamp) +
                        " code=" + r.qr_info + " pose=" + fixed(r.pose.x) + "," + fixed(r.pose.theta) +
                        " map=" + fixed(r.global_pose.y) + "," + fixed(r.global_pose.theta));
    }
    void lift_height(int const& height) {
        // This one value lets a test see how an exception from a handler is dealt with. It is
        // thrown before tell(), so no event is recorded for it.
        if (height == -999) throw std::runtime_error("lift height -999 is refused by the stand-in");
        tell(*this, "lift_height " + std::to_string(height));
    }
    void task(int const& command, int const& argument, std::string const& text1, std::string const& text2) {
        tell(*this,
             "task " + std::to_string(command) + " " + std::to_string(argument) + " " + text1 + " " + text2);
        // The task below holds a bare pointer into this string, which lives until the handler
        // returns; a receiver that needs the text for longer has to copy it.
        std::string const id = text1;
        YqQrTask qr{};
        qr.code = command;
        qr.text = id.c_str();
        qr.length = static_cast<int32_t>(id.size());
        sdk::call_from(*this, "qr_task", qr);
        YqSensorControl control{};
        control.sensor_id = 3;
        control.type = 1;
        control.open = 1;
        sdk::call_from(*this, "sensor_control", control);
        YqQrResult result{1.5, -2.5, 0.25};
        sdk::call_from(*this, "qr_result", result);
    }
    void reliable(std::string const& name, sdk::algo::orientedpoint<double, double> const& p) {
        tell(*this, "reliable " + name + " " + fixed(p.x) + "," + fixed(p.y) + "," + fixed(p.theta));
    }
    void weight(std::string const& name, sdk::algo::orientedpoint<double, double> const& p) {
        tell(*this, "weight " + name + " " + fixed(p.x) + "," + fixed(p.y) + "," + fixed(p.theta));
    }
    void reloc(std::string const& name, std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
        std::string text = "reloc " + name + " n=" + std::to_string(poses.size());
        for (auto const& p : poses) {
            text += " " + fixed(p.x) + "," + fixed(p.y) + "," + fixed(p.theta) + "," + fixed(p.cov[0]) + "," +
                    fixed(p.cov[1]) + "," + fixed(p.cov[2]);
        }
        tell(*this, text);
        // Taken only after tell(), so that log receivers do not run under the lock. Name and pose
        // are set under one lock, so tick() sees a matching pair.
        std::lock_guard<std::mutex> guard(lock_);
        // A non-empty name is the signal for tick(). A second request before the next tick
        // replaces the first, and only the later one is answered.
        pending_ = name;
        // With an empty list the pose of the previous request stays, and the answer carries that
        // one.
        if (!poses.empty()) {
            pendingPose_.x = poses.front().x;
            pendingPose_.y = poses.front().y;
            pendingPose_.theta = poses.front().theta;
        }
    }
    // On the worker: the fusion stand-in answers a relocation with a tracking result.
    void tick() {
        // Every type counts its ticks, which shows that its worker is alive; only type 11 goes on
        // to answer.
        ++counters(N).ticks;
        if (N != 11) return;
        std::string name;
        LocalizationResult result;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (pending_.empty()) return;
            // The swap clears the pending name, so each request is answered once. A request for
            // (1, 2, 0.5) is sent back as a valid state with that pose and weight 0.75.
            name.swap(pending_);
            result.state.x = pendingPose_.x;
            result.state.y = pendingPose_.y;
            result.state.theta = pendingPose_.theta;
        }
        result.state.timestamp = 4242;
        result.source_type = YQ_SOURCE_LASER;
        result.weight = 0.75;
        result.valid = true;
        // Sent after the lock is released, so a receiver may ask for another relocation from
        // within this call.
        sdk::call_from(*this, "send_loc_state", name, result, YQ_ERROR_NONE);
    }

    sdk::Thread worker_;
    std::mutex lock_;
    std::string pending_;
    sdk::algo::orientedpoint<double, double> pendingPose_;
};

// Nothing else in this file names these classes, so these lines are what makes the compiler
// generate them, with all their handlers.
template class test_localizer<1>;
template class test_localizer<2>;
template class test_localizer<4>;
template class test_localizer<5>;
template class test_localizer<6>;
template class test_localizer<7>;
template class test_localizer<8>;
template class test_localizer<11>;

}  // namespace sdktest
