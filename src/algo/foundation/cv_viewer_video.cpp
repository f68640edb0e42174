// OpenCV's video writer as the viewer's video sink. This object is linked whole into the programs and
// libraries that may record debug video (every target but the test programs that say otherwise), and
// installs its maker while the program starts.
#include <opencv2/videoio.hpp>

#include "algo/foundation/video_sink.h"

YQ_ALGO_BEGIN

namespace {

class OpenCvVideoSink final : public VideoSink {
public:
    bool open(std::string const& path, char const (&codec)[4], double fps, cv::Size size) override {
        return writer_.open(path, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), fps, size, true);
    }
    bool isOpened() const override { return writer_.isOpened(); }
    void write(cv::Mat const& frame) override { writer_.write(frame); }
    void release() override { writer_.release(); }

private:
    cv::VideoWriter writer_;
};

std::unique_ptr<VideoSink> makeOpenCvVideoSink() { return std::make_unique<OpenCvVideoSink>(); }

struct OpenCvVideoSinkInstaller {
    OpenCvVideoSinkInstaller() { videoSinkMaker() = &makeOpenCvVideoSink; }
};
OpenCvVideoSinkInstaller const openCvVideoSinkInstaller;

}  // namespace

YQ_ALGO_END
