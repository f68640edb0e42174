#pragma once
// Fixture of the camera calibration tests: the calibration fixture (log recorder, probe, hand-moved
// clock) plus a recorder of the camera tasks the procedures broadcast on "task", a temporary data root
// (YQ_DATA_ROOT) and configuration folder holding an installation file, and records put straight into
// the configuration registry.

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../calib_fixture.h"
#include "kit/tag_renderer.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"

namespace calibtest {

struct CameraTaskRecord {
    int command = 0;
    int location = 0;
    int exposure = -1;  // -1: no "exposure" parameter
};

// Registers "CameraTaskProbe" (records every "task" of commands 700..799) with the module factory.
void RegisterCameraTaskProbe();
std::vector<CameraTaskRecord> CameraTasks();
void ClearCameraTasks();
// The exposures sent with 707, in order.
std::vector<int> SentExposures();
int CountCameraTasks(int command);

// A camera record of the location with the renderer camera's intrinsics.
camera::CameraParams CameraRecord(int location, testkit::TagCamera const& cam, int exp_set = 100);

// The record of a camera the kit's scripted driver stands in for: the renderer camera's intrinsics and
// size at 40 frames a second, without distortion correction.
camera::CameraParams ScriptedCameraRecord(int location, testkit::TagCamera const& cam, int exp_set = 100);

// The 1280 x 960 camera without distortion (900 px focal length, principal point at the centre) the
// board tests look through.
testkit::TagCamera BoardViewCamera();
// The 1280 x 1024 top camera without distortion (900 px focal length, principal point at the centre).
testkit::TagCamera TopViewCamera();

// Frames for the scripted camera of the location: render(brightness) at the brightness of the exposure
// the camera module last set on that camera (exposure / 100), one render kept per exposure.
std::function<cv::Mat()> FramesFollowingExposure(int location, std::function<cv::Mat(double)> render);
// FramesFollowingExposure of the board rendered on background 150.
std::function<cv::Mat()> BoardFollowingExposure(int location, testkit::TagCamera const& cam,
                                                testkit::BoardPlacement const& board);

// Reads "x(mm):.. y(mm):.. theta(deg):.." from the text of a tag line result file, asserting it is there.
void ReadLineOffset(std::string const& text, double& x, double& y, double& theta);
// Reads the intrinsics result file's text, prints it beside the true camera under the label and checks
// the focal lengths within 0.5 % and the principal point within 1 px.
void ExpectIntrinsicsOf(std::string const& text, testkit::TagCamera const& cam, std::string const& label);

// A grey image of one level.
valgo::ImageItemPtr FlatImage(int location, int level, int width = 64, int height = 48);
valgo::ImageItemPtr ImageOf(int location, cv::Mat const& image);

class CameraCalibFixture : public CalibFixture {
protected:
    void SetUp() override {
        CalibFixture::SetUp();
        RegisterCameraTaskProbe();
        ClearCameraTasks();
        ASSERT_EQ(framework::ModuleLoader::load("CameraTaskProbe", QString()), 0);
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        ::setenv("YQ_DATA_ROOT", root_.c_str(), 1);
        auto& reader = common::ConfigReader::instance();
        old_path_ = reader.confPath();
        old_files_ = reader.confFiles();
        reader.clearConfFiles();
        reader.setConfPath(dir_.path() + "/");
        install_path_ = root_ + "config_install_AB12.ini";
        WriteFile(install_path_,
                  "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\ncamera_x=0\n[front_camera]\nlocation=1\n"
                  "[camera2]\nlocation=2\ncamera_x=0.5\n[Camera]\nlocation=0\n");
        reader.addConfFile(QStringLiteral("config_install_AB12.ini"));
    }
    void TearDown() override {
        CalibFixture::TearDown();
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(old_path_);
        for (QString const& f : old_files_) reader.addConfFile(f);
        ::unsetenv("YQ_DATA_ROOT");
    }

    void SetCameras(std::vector<camera::CameraParams> const& cameras) {
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), cameras);
    }

    static void WriteFile(std::string const& path, std::string const& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string ReadFile(std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir_;
    std::string root_;
    std::string install_path_;
    QString old_path_;
    QVector<QString> old_files_;
};

}  // namespace calibtest
