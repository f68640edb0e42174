#pragma once
// The video file behind the viewers' writeToVideo (CvViewerCompact here, and the navigation library's
// canvases), reached through this small interface so that the viewers' objects do not refer to OpenCV's
// video module. Linking cv_viewer_video.cpp (the foundation's video objects) installs the OpenCV writer;
// a program without it, such as a test program that records no video, loads none of the video module's
// libraries and gets no sink: the viewers then report the video as failing to open.

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

class VideoSink {
public:
    virtual ~VideoSink() = default;
    // Opens `path` with the four-character codec, frame rate and frame size; true when it is open.
    // OpenCV's exceptions pass through.
    virtual bool open(std::string const& path, char const (&codec)[4], double fps, cv::Size size) = 0;
    virtual bool isOpened() const = 0;
    virtual void write(cv::Mat const& frame) = 0;
    virtual void release() = 0;
};

using VideoSinkMaker = std::unique_ptr<VideoSink> (*)();
// The maker the video objects installed, or null.
VideoSinkMaker& videoSinkMaker();
// A closed sink from that maker; null when the program has none.
std::unique_ptr<VideoSink> makeVideoSink();

YQ_ALGO_END
