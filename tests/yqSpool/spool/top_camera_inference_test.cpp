// The top-camera inference of a vision-map build with the in-house detector: model folder, images
// drawn by the test in a work folder, annotation files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "orvex/orvex.h"
#include "yqSpool/TopCameraInference.h"

namespace {

// A temporary model folder and work folder with an inference object on them. As the callback of
// inference writes to log, log must be declared before it, and dir before the two paths made from
// it. Nothing is loaded yet: a test can still alter the model files before it calls LoadOrvex.
struct InferenceSite {
    InferenceSite()
        : model(dir.file("model/")),
          work(dir.file("work/")),
          inference(model, [this](int, std::string const& text) { log.push_back(text); }) {
        std::filesystem::create_directories(model);
        std::filesystem::create_directories(work + "images");
        testkit::writeFile(model + "Backbone.orvexr2", "b");
        testkit::writeFile(model + "Head_00.orvexr2", "h");
        testkit::writeFile(model + "config.json",
                           "{\"fixed_input_w\":640,\"fixed_input_h\":512,\"class_names\":{\"light\":0}}");
    }
    // A dark 640 x 512 ceiling with bright square marks of 16 pixels centred at the given points.
    void Image(std::string const& name, std::vector<cv::Point> const& marks) {
        cv::Mat image(512, 640, CV_8UC3, cv::Scalar(30, 30, 30));
        // The square covers columns m.x - 8 to m.x + 7, so its true centre is half a pixel before
        // the given point: for 200 the columns are 192 to 207 and their mean is 199.5.
        for (auto const& m : marks) cv::rectangle(image, cv::Rect(m.x - 8, m.y - 8, 16, 16), cv::Scalar(255, 255, 255), -1);
        // A name may contain a folder, as "sub/7.jpg" does, and imwrite does not create folders.
        std::filesystem::create_directories(std::filesystem::path(work + "images/" + name).parent_path());
        // A failed ASSERT in a helper returns from the helper only; the calling test is marked as
        // failed but goes on.
        ASSERT_TRUE(cv::imwrite(work + "images/" + name, image));
    }
    // The stem is the image name without folder and extension. A label that is no valid JSON makes
    // parse throw, which fails the test.
    nlohmann::json Label(std::string const& stem) const {
        return nlohmann::json::parse(testkit::readFile(work + "labels/" + stem + ".json"));
    }
    bool Logged(std::string const& part) const {
        for (auto const& l : log) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    testkit::TempDir dir;
    std::string model;
    std::string work;
    std::vector<std::string> log;
    Spool::TopCameraInference inference;
};

}  // namespace

TEST(TopCameraInference, AnnotationOfOneImageIsCompactLabelMe) {
    testkit::TempDir dir;
    auto mark = std::make_shared<VirtualResult>();
    mark->label = "light";
    // Both coordinates are exact in binary (203.5 and 103.25), so the float prints in the short
    // form that the byte-for-byte comparison expects.
    mark->point[0] = 203.5f;
    mark->point[1] = 103.25f;
    // The function is static and needs no model. The image path need not exist: only its last part
    // is used, "12.jpg" for imagePath and "12" for the name of the label file. The size is given
    // as width, height, while the file lists the height first.
    ASSERT_TRUE(Spool::TopCameraInference::SaveInfResult({mark}, "/x/images/12.jpg", {640, 512}, dir.path() + "/"));
    EXPECT_EQ(testkit::readFile(dir.file("12.json")),
              "{\"version\":\"\",\"shapes\":[{\"label\":\"light\",\"points\":[[203.5,103.25]],\"shape_type\":\"point\"}],"
              "\"imagePath\":\"12.jpg\",\"imageHeight\":512,\"imageWidth\":640}");
    // An image without marks still gets a file, with an empty array rather than null or a missing
    // member.
    ASSERT_TRUE(Spool::TopCameraInference::SaveInfResult({}, "/x/images/13.jpg", {640, 512}, dir.path() + "/"));
    EXPECT_EQ(testkit::readFile(dir.file("13.json")),
              "{\"version\":\"\",\"shapes\":[],\"imagePath\":\"13.jpg\",\"imageHeight\":512,\"imageWidth\":640}");
}

TEST(TopCameraInference, EveryJpgBelowImagesIsAnnotated) {
    InferenceSite site;
    site.Image("12.jpg", {{200, 100}, {500, 400}});
    site.Image("13.jpg", {});
    site.Image("sub/7.jpg", {{320, 256}});
    // The extension is compared with its case, so "8.JPG" is passed over just like the PNG file,
    // though both show a mark that would be found.
    site.Image("8.JPG", {{320, 256}});
    site.Image("9.png", {{320, 256}});
    ASSERT_TRUE(site.inference.LoadOrvex());
    EXPECT_TRUE(site.Logged("Spool::orvex init successful"));
    EXPECT_EQ(site.inference.ClassNames(), "{\"light\":0}");
    ASSERT_TRUE(site.inference.RunInference(site.work));

    nlohmann::json const twelve = site.Label("12");
    EXPECT_EQ(twelve["imagePath"], "12.jpg");
    EXPECT_EQ(twelve["imageWidth"], 640);
    EXPECT_EQ(twelve["imageHeight"], 512);
    ASSERT_EQ(twelve["shapes"].size(), 2u);
    float const expected[2][2] = {{199.5f, 99.5f}, {499.5f, 399.5f}};  // centres of the 16-pixel squares
    // Shapes are compared by index, so their order counts as well: the mark at (200, 100) has to
    // come before the one at (500, 400).
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(twelve["shapes"][i]["label"], "light");
        EXPECT_EQ(twelve["shapes"][i]["shape_type"], "point");
        EXPECT_NEAR(twelve["shapes"][i]["points"][0][0].get<float>(), expected[i][0], 1.0);
        EXPECT_NEAR(twelve["shapes"][i]["points"][0][1].get<float>(), expected[i][1], 1.0);
    }
    EXPECT_TRUE(site.Label("13")["shapes"].empty());
    EXPECT_EQ(site.Label("7")["shapes"].size(), 1u);  // sub-folders are walked, not mirrored
    EXPECT_FALSE(std::filesystem::exists(site.work + "labels/8.json"));
    EXPECT_FALSE(std::filesystem::exists(site.work + "labels/9.json"));
}

TEST(TopCameraInference, StandInSaysSoOnceAtItsFirstLoad) {
    InferenceSite site;
    int said = 0;
    ASSERT_TRUE(site.inference.LoadOrvex());
    ASSERT_TRUE(site.inference.LoadOrvex());
    // The whole line is compared, prefix included, and each match adds 1. Two loads of the same
    // object must leave the sum at 1.
    for (auto const& l : site.log) said += l == std::string("Spool::") + kOrvexStandInNotice;
    EXPECT_EQ(said, 1);
    EXPECT_NE(std::string(kOrvexStandInNotice).find("stand-in"), std::string::npos);
}

TEST(TopCameraInference, ModelThatCannotLoadEndsWithItsReason) {
    // Each case sets either remove or config and leaves the other null, so exactly one thing is
    // wrong with the model folder.
    struct Case {
        char const* label;
        char const* remove;  // a model file removed
        char const* config;  // or the configuration replaced
        char const* line;
    };
    // A missing file gives the general "not init" line, whereas a configuration that is there but
    // unusable gives a reason; for the absent height the line has to name the key.
    Case const cases[] = {
        {"no head file", "Head_00.orvexr2", nullptr, "Spool::orvex not init"},
        {"no configuration", "config.json", nullptr, "Spool::orvex not init"},
        {"configuration no JSON", nullptr, "{fixed", "Spool::load orvex failed, reason: "},
        {"no input size", nullptr, "{\"fixed_input_w\":640}", "fixed_input_h"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        InferenceSite site;
        if (c.remove != nullptr) std::filesystem::remove(site.model + c.remove);
        if (c.config != nullptr) testkit::writeFile(site.model + "config.json", c.config);
        EXPECT_FALSE(site.inference.LoadOrvex());
        EXPECT_FALSE(site.inference.Loaded());
        EXPECT_TRUE(site.Logged(c.line));
        // The work folder is in order here, so this false comes from the model that was not
        // loaded.
        EXPECT_FALSE(site.inference.RunInference(site.work));
    }
}

TEST(TopCameraInference, BadWorkFolderEndsWithALineNamingIt) {
    struct Case {
        char const* label;
        char const* line;
    };
    Case const cases[] = {
        {"unreadable image", "cannot read the image"},
        {"no images folder", "no images folder"},
        {"labels folder is a file", "cannot create the labels folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        InferenceSite site;
        // The model is loaded before the folder is spoilt, so the failure below can only come from
        // the work folder.
        ASSERT_TRUE(site.inference.LoadOrvex());
        std::string const label = c.label;
        // The label also selects the damage done, so its text in the table and in these three
        // conditions must stay the same; a label that matches none would leave the folder intact.
        if (label == "unreadable image") testkit::writeFile(site.work + "images/3.jpg", "not a picture");
        if (label == "no images folder") std::filesystem::remove_all(site.work + "images");
        // A regular file already holds the name "labels", so no folder can be created there.
        if (label == "labels folder is a file") testkit::writeFile(site.work + "labels", "x");
        EXPECT_FALSE(site.inference.RunInference(site.work));
        EXPECT_TRUE(site.Logged(c.line));
    }
}
