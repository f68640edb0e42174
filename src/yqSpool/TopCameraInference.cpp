// Top-camera inference: model loading, the walk over the recorded images, annotation files.
#include "yqSpool/TopCameraInference.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "JsonMaker/Maker.h"
#include "orvex/orvex.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/log_level.h"
#include "yqMap/AtomicFile.h"

namespace Spool {

TopCameraInference::TopCameraInference(std::string model_folder, Log log, InferenceRules rules)
    : model_folder_(std::move(model_folder)), log_(std::move(log)), rules_(rules) {}

TopCameraInference::~TopCameraInference() = default;

bool TopCameraInference::LoadOrvex() {
    try {
        // Counted before the call, so an attempt that throws or yields no model counts as well.
        ++loads_;
        handle_ = orvexInit(model_folder_);
    } catch (std::exception const& e) {
        // A throw leaves the assignment undone and the old handle in place; the reset makes
        // Loaded() false after a failed load.
        handle_.reset();
        log_(common::error, std::string("Spool::load orvex failed, reason: ") + e.what());
        return false;
    }
    if (!handle_) {
        log_(common::error, "Spool::orvex not init");
        // Name what the model folder lacks: the library only answers with no model.
        for (char const* file : {"Backbone.orvexr2", "Head_00.orvexr2", "config.json"}) {
            // The error code is there only to pick the overload that does not throw; a file that
            // cannot be examined is reported as lacking.
            std::error_code missing;
            if (!std::filesystem::is_regular_file(model_folder_ + file, missing))
                log_(common::error, "Spool: the model folder " + model_folder_ + " has no " + file);
        }
        return false;
    }
    std::string text;
    nlohmann::json config;
    // An unreadable file leaves `config` null and a broken one gives no object, so the is_object()
    // tests below cover both cases.
    if (mapfiles::readWholeFile(model_folder_ + "config.json", text)) config = common::parseJson(text, false);
    auto const w = config.is_object() ? config.find("fixed_input_w") : config.end();
    auto const h = config.is_object() ? config.find("fixed_input_h") : config.end();
    // The order of the tests matters: the iterators may be dereferenced only after the object and
    // end() checks, and get<int>() is reached only for integers.
    if (!config.is_object() || w == config.end() || h == config.end() || !w->is_number_integer() ||
        !h->is_number_integer() || w->get<int>() <= 0 || h->get<int>() <= 0) {
        // Without an input size no image can be given to the model: load again at the next build.
        handle_.reset();
        log_(common::error, "Spool::load orvex failed, reason: " + model_folder_ +
                                "config.json has no positive integers fixed_input_w and fixed_input_h");
        return false;
    }
    input_width_ = w->get<int>();
    input_height_ = h->get<int>();
    auto const names = config.find("class_names");
    // The text "null" stands for an absent key, so ClassNames() still yields valid JSON for the
    // build request.
    class_names_ = names == config.end() ? std::string("null") : common::dumpJson(*names);
    log_(common::info, "Spool::orvex init successful");
    // The flag belongs to the object and is not reset, so a further load does not repeat the
    // notice.
    if (!stand_in_said_) {
        stand_in_said_ = true;
        log_(common::warn, std::string("Spool::") + kOrvexStandInNotice);
    }
    return true;
}

// Each image goes through reading, resizing, detection and SaveInfResult before the next one is
// opened. A failure ends the walk at once, and the annotations written up to then stay in the
// labels folder.
bool TopCameraInference::RunInference(std::string const& work_dir) {
    namespace fs = std::filesystem;
    if (!handle_) {
        log_(common::error, "Spool::orvex not init");
        return false;
    }
    std::string const images = work_dir + "images";
    std::string const labels = work_dir + "labels/";
    std::error_code error;
    // The error code is not looked at: the directory test that follows decides, and it also
    // accepts a folder that was there before.
    fs::create_directories(labels, error);
    if (!fs::is_directory(labels)) {
        log_(common::error, "Spool: cannot create the labels folder " + labels);
        return false;
    }
    if (!fs::is_directory(images)) {
        log_(common::error, "Spool: no images folder " + images);
        return false;
    }
    try {
        std::map<std::string, std::string> annotated;  // annotation stem -> the image that wrote it
        for (fs::recursive_directory_iterator it(images), end; it != end; ++it) {
            // The extension is compared exactly, so "7.JPG" and "7.jpeg" are passed over without a
            // log line.
            if (!it->is_regular_file() || it->path().extension() != ".jpg") continue;
            std::string const path = it->path().string();
            cv::Mat const image = cv::imread(path, cv::IMREAD_COLOR);
            if (image.empty()) {
                if (rules_.skip_unreadable_images) {
                    log_(common::warn, "Spool: cannot read the image " + path + ", skipped");
                    continue;
                }
                log_(common::error, "Spool: cannot read the image " + path);
                return false;
            }
            if (rules_.warn_shared_annotations) {
                // Annotations are named by stem alone: images/a/7.jpg and images/b/7.jpg both
                // write labels/7.json. emplace leaves an existing entry as it is, so `seen` still
                // names the earlier image for the warning; the entry then moves on to the later
                // path, against which a third image would be reported.
                auto const seen = annotated.emplace(it->path().stem().string(), path);
                if (!seen.second) {
                    log_(common::warn, "Spool: images " + seen.first->second + " and " + path +
                                           " share the annotation " + labels + seen.first->first +
                                           ".json; the later one is kept");
                    seen.first->second = path;
                }
            }
            cv::Mat resized;
            // The image is stretched to the model's input size without keeping its aspect ratio.
            cv::resize(image, resized, cv::Size(input_width_, input_height_), 0, 0, cv::INTER_LINEAR);
            auto const result = orvexInference(handle_, resized);
            if (!result) {
                log_(common::error, "Spool: no inference result for " + path);
                return false;
            }
            // The annotation gets the size of the image as read, not the resized one given to the
            // detector.
            if (!SaveInfResult(result->results, path, {image.cols, image.rows}, labels)) {
                log_(common::error, "Spool: cannot write the annotation of " + path);
                return false;
            }
        }
    } catch (std::exception const& e) {
        log_(common::error, std::string("Spool: inference over ") + images + " failed: " + e.what());
        return false;
    }
    return true;
}

bool TopCameraInference::SaveInfResult(std::vector<std::shared_ptr<orvex::VirtualResult>> const& results,
                                       std::string const& image_path, std::pair<int, int> const& size,
                                       std::string const& labels_folder) {
    std::filesystem::path const path(image_path);
    LabelMeAnno anno;
    anno.imagePath = path.filename().string();
    anno.imageWidth = size.first;
    anno.imageHeight = size.second;
    for (auto const& r : results) {
        // Null entries are dropped; an image without detections still gets a file, with an empty
        // shapes list.
        if (!r) continue;
        LabelMeAnno::Shape shape;
        shape.label = r->label;
        shape.points = {{r->point[0], r->point[1]}};
        anno.shapes.push_back(shape);
    }
    std::string json;
    if (!JsonMaker::Maker::ObjectToJson(anno, json) || json.empty()) return false;
    // The work folder is the recording's scratch space, rebuilt by every build: a plain write will do.
    std::ofstream out(labels_folder + path.stem().string() + ".json", std::ios::binary | std::ios::trunc);
    out << json;
    // Closing flushes the buffer, so a write error may show only now; the stream state tested
    // afterwards covers a failed open, a failed write and a failed close together.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace Spool
