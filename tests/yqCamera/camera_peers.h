#pragma once
// The recording peers of the camera tests: an in-process module "CameraPeers" that keeps what the camera
// module sends on "image", "feed_dog", "add_to_watcher", "remove_from_watcher", "exception" and
// "set::data_pool", and, while `answerData` is on, answers "DB_AppendDouble" like the data center
// (a running total per key, result 1). With the real data center loaded, answerData stays off.
//
// Threading: handlers run on the workers' threads; every reader takes the one lock.

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "yqCommon/ImageItem.h"

namespace camtest {

struct Seen {
    std::vector<valgo::ImageItemPtr> images;  // the newest 64 (cameras at full rate would fill the memory)
    std::map<int, int> image_counts;          // every image, by location
    std::vector<std::string> fed;
    std::vector<std::pair<std::string, int>> watched;
    std::vector<std::string> unwatched;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::pair<std::string, std::string>> pool;
    std::map<std::string, double> totals;  // the fake data center
};

// Registers "CameraPeers" with the in-process module factory (once).
void registerCameraPeers();
// Forgets everything seen; answerData back on.
void resetPeers();
void setAnswerData(bool on);
// A copy of what was seen so far.
Seen seen();
// Images published by one location.
std::vector<valgo::ImageItemPtr> imagesOf(int location);
int fedCount(std::string const& name);
// How many images the location published in all.
int imageCount(int location);
// The pool values written under key, oldest first.
std::vector<std::string> poolValues(std::string const& key);
// Log lines of category "camera" that contain part.
int cameraLogCount(std::string const& part);

}  // namespace camtest
