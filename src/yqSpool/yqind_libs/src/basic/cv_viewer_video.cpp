// OpenCV's video writer as the canvases' video sink. This object is linked whole into the programs and
// libraries that may record debug video (every target but the test programs that say otherwise), and
// installs its maker while the program starts.
#include <opencv2/videoio.hpp>

#include "basic/video_sink.h"

namespace yqind_libs {

namespace {

class CanvasVideoSink final : public VideoSink {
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

std::unique_ptr<VideoSink> makeCanvasVideoSink() { return std::make_unique<CanvasVideoSink>(); }

struct CanvasVideoSinkInstaller {
    CanvasVideoSinkInstaller() { videoSinkMaker() = &makeCanvasVideoSink; }
};
CanvasVideoSinkInstaller const canvasVideoSinkInstaller;

}  // namespace

}  // namespace yqind_libs
