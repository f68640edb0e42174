#pragma once
// The top-camera inference of a vision-map build: loads the detection model of the model folder once
// (the Orvex library), runs it over every recorded image of the work folder ("images/", sub-folders
// included, files ending exactly in ".jpg") and writes one annotation per image in the LabelMe layout
// to "labels/" + image stem + ".json".
//
// The library here is the in-house stand-in (a bright-spot detector): the first successful load of an
// object says so with one warning line (kOrvexStandInNotice).
//
// Failures never throw: a model that cannot be loaded ("Spool::load orvex failed, reason: ...",
// "Spool::orvex not init", a "config.json" without its input size) and an inference that cannot finish
// (no images folder, a labels folder that cannot be made, an unreadable image, a detector failure) end
// with false and an error line naming the cause.
//
// States: Unloaded -> LoadOrvex() true -> Loaded (kept for the object's life; a later LoadOrvex() is
// only needed while unloaded). One thread at a time (the mapping task thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JsonMaker/JsonRegister.h"

namespace orvex {
struct OrvexModel;
struct VirtualResult;
}  // namespace orvex

namespace Spool {

// One image's annotation, written as compact JSON with the members in this order.
struct LabelMeAnno {
    struct Shape {
        std::string label;
        std::vector<std::vector<float>> points;  // exactly one point [x, y]
        std::string shape_type{"point"};
        JSONMAKER_MEMBERS_LIST("label, points, shape_type", label, points, shape_type)
    };
    std::string version;  // always empty
    std::vector<Shape> shapes;
    std::string imagePath;  // file name without folders
    int32_t imageHeight{0};
    int32_t imageWidth{0};
    JSONMAKER_MEMBERS_LIST("version, shapes, imagePath, imageHeight, imageWidth", version, shapes, imagePath,
                           imageHeight, imageWidth)
};

// Where the vision-map build program's inference differs from the mapping module's (the defaults).
struct InferenceRules {
    // An image that does not decode is skipped with a warning line; else it ends the inference.
    bool skip_unreadable_images{false};
    // Two images of one file name in different sub-folders write one annotation file (the build service
    // reads them by name): a warning names both.
    bool warn_shared_annotations{false};

    static InferenceRules visionMapBuild() { return {true, true}; }
};

class TopCameraInference {
public:
    // level (common::LogLevel numbers), text; the category is the module's.
    using Log = std::function<void(int level, std::string const& text)>;

    // `model_folder` ends with '/'.
    TopCameraInference(std::string model_folder, Log log, InferenceRules rules = InferenceRules());
    ~TopCameraInference();

    // Loads the model and its "config.json" (input size "fixed_input_w", "fixed_input_h"; "class_names"
    // kept for the build request). True when the model is ready.
    bool LoadOrvex();
    bool Loaded() const { return static_cast<bool>(handle_); }
    // How many times the library was initialised (a model loads once per object).
    int Loads() const { return loads_; }

    // The "class_names" of the model configuration as compact JSON text ("null" when absent).
    std::string ClassNames() const { return class_names_; }

    // Annotates every recorded image below work_dir + "images". Needs a loaded model.
    bool RunInference(std::string const& work_dir);

    // Writes one annotation file; the image's size as read (width, height). False when it cannot be
    // written.
    static bool SaveInfResult(std::vector<std::shared_ptr<orvex::VirtualResult>> const& results,
                              std::string const& image_path, std::pair<int, int> const& size,
                              std::string const& labels_folder);

private:
    std::string const model_folder_;
    Log const log_;
    InferenceRules const rules_;
    std::shared_ptr<orvex::OrvexModel> handle_;
    int input_width_{0};
    int input_height_{0};
    std::string class_names_{"null"};
    int loads_{0};
    bool stand_in_said_{false};
};

}  // namespace Spool
