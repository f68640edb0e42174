/*
 * Keeps what arrives on three interfaces in file-level vectors and hands out copies of them, made
 * under the same mutex the handlers take. The module factory finds createPeers and createDriver by
 * class name, so registerVendorPeers must run before either module is loaded. createDriver also
 * leaves a pointer in g_driver, through which the IMU check reads the length of the driver's yaw
 * history. resetVendorPeers empties the vectors but leaves that history alone, so the check works
 * from the count it finds.
 */
#include "vendor_peers.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <mutex>

#include "irisapi/irisapi_sim.h"
#include "yqDriver/ImpYqDriver.h"
#include "yqDriver/LaserOdomCheck.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace vendortest {
namespace {

std::mutex g_mutex;
std::vector<valgo::ImageItemPtr> g_raw;
std::vector<CameraInfo> g_infos;
std::vector<YqImuData> g_imu;
// Null until the factory has built the driver. The pointer does not own the module, so it is valid
// only while that module lives.
ImpYqDriver* g_driver = nullptr;

class VendorPeers : public framework::ModuleImpl {
public:
    explicit VendorPeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("image_raw", &VendorPeers::raw, this);
        register_interface("camera_info", &VendorPeers::info, this);
        register_interface("IMU", &VendorPeers::imu, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void raw(valgo::ImageItemPtr const& item) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_raw.push_back(item);
    }
    void info(CameraInfo const& record) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_infos.push_back(record);
    }
    void imu(YqImuData const& sample) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_imu.push_back(sample);
    }
};

// A matcher that answers every scan with its prediction; only the IMU side of the laser odometry is used.
struct EchoMatcher : driver::LaserOdomMatcher {
    algo::orientedpoint<double, double> pose;
    bool scanVariaty(std::vector<algo::point<double>> const&, double&, double) override { return true; }
    void setLaserFrame(std::vector<algo::point<double>> const&, algo::orientedpoint<double, double> const& p, bool,
                       std::string) override {
        pose = p;
    }
    void init(std::vector<algo::point<double>> const&, algo::orientedpoint<double, double> const& p,
              algo::orientedpoint<double, double> const&, std::string const&) override {
        pose = p;
    }
    algo::orientedpoint<double, double> currentPose() const override { return pose; }
};

framework::ModuleImpl* createPeers(QString const& name) { return new VendorPeers(name); }

framework::ModuleImpl* createDriver(QString const& name) {
    driver::DriverThreadOptions options;
    options.listenPort = QStringLiteral("0");
    // The option is a factory: each call makes a new matcher that belongs to the caller.
    options.laserOdomMatcher = [] { return std::make_unique<EchoMatcher>(); };
    g_driver = new ImpYqDriver(name, options);
    return g_driver;
}

}  // namespace

void registerVendorPeers() {
    // A static local is initialized once, even with several threads calling, so repeated calls do
    // not register the classes again.
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass("VendorPeers", &createPeers);
        framework::MemModuleFactory::instance().registerClass("Driver", &createDriver);
        return true;
    }();
    (void)registered;
}

void resetVendorPeers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_raw.clear();
    g_infos.clear();
    g_imu.clear();
}

std::vector<valgo::ImageItemPtr> rawImages() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy is complete before the lock is released, so a caller can walk it while handlers go
    // on appending.
    return g_raw;
}

std::vector<CameraInfo> cameraInfos() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_infos;
}

std::vector<YqImuData> imuSamples() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_imu;
}

std::size_t driverImuHistory() {
    // Zero also stands for a driver that is not built or has no laser odometry.
    return g_driver != nullptr && g_driver->laserOdom() != nullptr ? g_driver->laserOdom()->imuHistorySize() : 0;
}

void expectDriverTakesImu() {
    static std::uint64_t base = 1900000000000ull;
    // Each call starts 100000 ms after the last, beyond its final sample at base + 40, so the
    // first sample counts as far from the newest.
    base += 100000;
    std::size_t const before = driverImuHistory();
    YqImuData sample;
    sample.b2 = 3.0f;
    sample.t1 = base;
    irisapi::sim::pushImu(sample);
    irisapi::sim::flush();
    // With 3 entries before, the first sample leaves 0 and the four others make 4; from an empty
    // history it is 1, then 5.
    std::size_t const restarted = before > 0 ? 0 : 1;
    EXPECT_EQ(driverImuHistory(), restarted);
    for (int i = 1; i <= 4; ++i) {
        sample.t1 = base + 10 * i;
        irisapi::sim::pushImu(sample);
    }
    irisapi::sim::flush();
    EXPECT_EQ(driverImuHistory(), restarted + 4);
}

}  // namespace vendortest
