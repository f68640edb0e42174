// The data root: the setting, the program's folder, and the folders below it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>

#include "yqCommon/DataRoot.h"

namespace {

// Sets or clears the setting for one test and puts back what was there.
class DataRootSetting {
public:
    // The old value is copied into a std::string before the environment changes, because a later
    // setenv or unsetenv may invalidate the pointer that getenv returned.
    explicit DataRootSetting(char const* value) {
        char const* old = std::getenv(common::kDataRootSetting);
        // A flag apart from the text is needed: a variable set to "" and one that is not set both
        // leave old_ empty, yet the destructor has to restore them differently.
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value == nullptr) {
            unsetenv(common::kDataRootSetting);
        } else {
            setenv(common::kDataRootSetting, value, 1);
        }
    }
    ~DataRootSetting() {
        if (had_) {
            setenv(common::kDataRootSetting, old_.c_str(), 1);
        } else {
            unsetenv(common::kDataRootSetting);
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(DataRoot, SettingMovesEveryFolder) {
    struct Case {
        char const* label;
        char const* setting;
        std::string root;
    };
    Case const cases[] = {
        {"with slash", "/srv/robot/", "/srv/robot/"},
        {"without slash", "/srv/robot", "/srv/robot/"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        DataRootSetting setting(c.setting);
        EXPECT_EQ(common::dataRoot(), c.root);
        EXPECT_EQ(common::dataFolder("params"), c.root + "params/");
        EXPECT_EQ(common::dataFolder("log/qr_reloc_images"), c.root + "log/qr_reloc_images/");
        // An empty name adds no second slash, so the result is the root itself, "/srv/robot/".
        EXPECT_EQ(common::dataFolder(""), c.root);
    }
}

TEST(DataRoot, WithoutSettingTheProgramsParentFolderOrNothing) {
    // An empty setting must act like a missing one, so both values run through the same
    // expectations.
    for (char const* value : {static_cast<char const*>(nullptr), ""}) {
        SCOPED_TRACE(value == nullptr ? "unset" : "empty");
        DataRootSetting setting(value);
        // applicationDirPath() needs a QCoreApplication, and whether one exists depends on the
        // main function this test is linked with, so both outcomes are covered.
        if (QCoreApplication::instance() == nullptr) {
            EXPECT_EQ(common::dataRoot(), "");
            EXPECT_EQ(common::dataFolder("map"), "");
            EXPECT_EQ(common::programFolder(), "");
        } else {
            std::string const program = QCoreApplication::applicationDirPath().toStdString() + "/";
            EXPECT_EQ(common::programFolder(), program);
            // The parent is expressed by appending "../" without normalising: a program in
            // /opt/app/bin gives "/opt/app/bin/../", and its map folder is "/opt/app/bin/../map/".
            EXPECT_EQ(common::dataRoot(), program + "../");
            EXPECT_EQ(common::dataFolder("map"), program + "../map/");
        }
    }
}

}  // namespace
