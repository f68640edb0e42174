// The model registry of the delivered lidar module: every protocol name creates, through the creator that
// bin/lib/libyqLaser.so registered, its driver class with the argument that names the model. This program
// links no driver of its own, so the registry holds only the module's creators.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "build_paths.h"
#include "libyqLaser/LaserLDS.h"
#include "libyqLaser/LaserLSN301.h"
#include "libyqLaser/LaserR2000.h"
#include "libyqLaser/LaserRegistry.h"
#include "libyqLaser/LaserRich.h"
#include "libyqLaser/LaserWj716.h"
#include "libyqLaser/LaserWj716Mini.h"
#include "libyqLaser/Laser_UDP.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// The test walks a table with one row per protocol name, calls the creator registered under it and
// compares the driver's dynamic class and, where one class serves several models, the constructor
// argument behind it. This helper supplies the readable class name from the run-time type. The
// demangled text is a malloc'd buffer, so it is copied into a string before being freed, and the
// raw type name is the fallback when demangling fails.
std::string className(AbstractLaser const& laser) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(laser).name(), nullptr, nullptr, &status);
    std::string const out = status == 0 && name != nullptr ? name : typeid(laser).name();
    std::free(name);
    return out;
}

TEST(LaserRegistryHost, EveryNameCreatesItsDriverFromTheDeliveredModule) {
    // Loading alone has to fill the registry; the module is never initialized here, so no
    // configuration is needed.
    ASSERT_EQ(framework::ModuleLoader::load("Laser", QString(LASER_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    using Check = std::function<void(AbstractLaser&)>;
    Check const none = [](AbstractLaser&) {};
    // The returned check outlives this call, so it captures the number by value.
    auto wj716 = [](int protocol) {
        return [protocol](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserWj716&>(l).protocol(), protocol); };
    };
    auto mini = [](int protocol) {
        return [protocol](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserWj716Mini&>(l).protocol(), protocol); };
    };
    auto lds = [](std::string model) {
        return [model](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserLDS&>(l).model(), model); };
    };
    struct Case {
        char const* name;
        char const* driver;
        // Rows whose class name already settles the matter use the empty check. Others need a real
        // one: "wj716" and "wj716udp" both give LaserWj716 and differ only in protocol 0 or 1.
        Check check;
    };
    Case const cases[] = {
        {"sick", "LaserSick", none},
        {"R2000", "LaserR2000",
         [](AbstractLaser& l) {
             EXPECT_EQ(static_cast<LaserR2000&>(l).httpPort(), 80);
             EXPECT_EQ(static_cast<LaserR2000&>(l).dataPort(), 23451);
         }},
        {"wj716", "LaserWj716", wj716(0)},
        {"wj716udp", "LaserWj716", wj716(1)},
        {"wj716mini", "LaserWj716Mini", mini(0)},
        {"wj716mini-udp", "LaserWj716Mini", mini(1)},
        {"ust05la", "LaserUst05la", none},
        {"DE4511", "LaserDE4511", none},
        {"UDP", "LaserUDP", [](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserUDP&>(l).portSetting(), "8008"); }},
        {"LDS-E300-E", "LaserLDS", lds("LDS-E300-E")},
        {"LDS-50C-E", "LaserLDS", lds("LDS-50C-E")},
        {"LDS-E200-E", "LaserLDS", lds("LDS-E200-E")},
        {"LDS-MEMBER-ROBOT", "LaserCleanRobot", none},
        {"livox360", "LaserLivoxSdk", none},
        {"Rich", "LaserRich", [](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserRich&>(l).localPortSetting(), 2368); }},
        {"lsn301", "LaserLSN301", [](AbstractLaser& l) { EXPECT_EQ(static_cast<LaserLSN301&>(l).scanThousands(), 1); }},
        {"lr1bs5", "LaserLR1BS5", none},
    };
    // A protocol name added to the known list without a row here changes one count and stops the
    // test.
    ASSERT_EQ(std::size(cases), std::size(laser::kKnownProtocols));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Fetching the creator and calling it are separate steps, so a missing registration and a
        // creator that returns null fail on different lines.
        laser::LaserFactory::creator_type const creator = laser::LaserFactory::instance().getCreator(c.name);
        ASSERT_NE(creator, nullptr);
        // The driver is destroyed at the end of each pass, which has to come before the unload
        // below because its code lives in the module.
        std::unique_ptr<AbstractLaser> made(creator());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(className(*made), c.driver);
        c.check(*made);
    }
    EXPECT_EQ(laser::LaserFactory::instance().getCreator("rich"), nullptr);  // names are case-sensitive
    framework::ModuleLoader::unload("Laser");
}

}  // namespace
