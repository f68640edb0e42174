#pragma once
// The timed sensor receivers between the camera localizers' input handlers and the visual-localization
// library's localizer (Glimpse::GlimpseLocalizer).
//
// A handler thread hands a sample to its receiver, which keeps only the newest accepted one under its
// own mutex_, notes its time and how late it arrived, and raises updated_. On the owner's timer thread
// process(localizer) hands that sample to the library and clears the flag; the library call is made
// after the lock is released. Times are milliseconds of Com::DateTime::getTimestamp(), which in the SDK
// follows the SDK clock.
//
// Acceptance (_checkTime(t), mutex_ held): last_recv_time_ = t, lag_ = now − t, and the sample is
// accepted when t − msg_time_ > min_interval_ (strictly), then msg_time_ = t. A negative min_interval_
// lets a sample that much older than the last accepted one through. A rejected sample clears updated_,
// so a sample already waiting is not passed on either.
//
// Validity (checkValidity): false before any sample, when nothing came for more than timeout_, or when
// the last sample arrived more than max_lag_ late.
//
// Data members are public: the owning localizers read the newest sample (x_, y_, theta_, image_,
// last_recv_time_, points_, source_name_) under the locks named at each member.
//
// Threading: input operations on the SDK handler threads, process() on the owners' timer threads.
// Lock order: mutex_ before points_mutex_. The registries of all receivers are guarded by their own lock;
// receivers are made and destroyed while their owner is built and torn down.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glimpse/GlimpseRecords.h"

namespace Glimpse {
class GlimpseLocalizer;
}

namespace localizer {

using GlimpsePtr = std::shared_ptr<Glimpse::GlimpseLocalizer>;

// "[" + items joined by "," + "]"; "[]" for none.
std::string _expVec(std::vector<std::string> const& items);

class ResourceReceiver {
public:
    ResourceReceiver(int64_t min_interval, std::string const& name, int64_t max_lag, int64_t timeout);
    virtual ~ResourceReceiver();
    ResourceReceiver(ResourceReceiver const&) = delete;
    ResourceReceiver& operator=(ResourceReceiver const&) = delete;

    // Hooks of checkValidity; they do nothing.
    virtual void expireDataHandler() {}
    virtual void notInitializedHandler() {}
    virtual void noUpdateDataHandler() {}
    // Hands the waiting sample to the localizer; nothing without a localizer or without a waiting sample.
    virtual void process(GlimpsePtr localizer) = 0;

    bool checkValidity();
    // AND over every live receiver (each one is asked).
    static bool checkAllValidities();
    static std::vector<ResourceReceiver*> registered();

    bool isUpdated() const { return updated_.load(); }
    int64_t lastRecvTime();
    int64_t msgTime();

    std::string const name_;
    int64_t const min_interval_;
    int64_t const max_lag_;
    int64_t const timeout_;
    int64_t msg_time_ = 0;        // guarded by mutex_
    int64_t lag_ = 0;             // guarded by mutex_
    int64_t last_recv_time_ = 0;  // guarded by mutex_; 0: never
    std::mutex mutex_;
    std::atomic<bool> updated_{false};

protected:
    bool _checkTime(int64_t t);  // mutex_ held
};

class ImgResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    void callBackTopic(__topCamPubImageType* msg);
    void callBackAssignment(int64_t t, cv::Mat const& image);
    // A deep copy of the newest image, made under mutex_.
    cv::Mat image();

    cv::Mat image_;  // guarded by mutex_
};

class TopImgResource : public ImgResource {
public:
    using ImgResource::ImgResource;
    // An image arriving now.
    void callBackImg(cv::Mat const& image);
    void process(GlimpsePtr localizer) override;
};

class LaserRangeResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    void callBack(__LaserScanType* msg);

    std::vector<double> ranges_;  // guarded by mutex_
    double range_min_ = 0.0, range_max_ = 0.0, range_step_ = 0.0;
};

class FrontLaserRangeResource : public LaserRangeResource {
public:
    using LaserRangeResource::LaserRangeResource;
    void process(GlimpsePtr localizer) override;
};

class OdomResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    // Heading in radians.
    void callBackOdom(__odomData const& msg);
    // Heading in degrees.
    void callBackRaw(__odomData const& msg);
    void process(GlimpsePtr localizer) override;
    // The newest pose (x, y, heading) under mutex_.
    void pose(double& x, double& y, double& theta);

    double x_ = 0.0, y_ = 0.0, theta_ = 0.0;  // guarded by mutex_
};

class PitchRollResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    void callBack(__IMU_Type* msg);
    void process(GlimpsePtr localizer) override;

    double pitch_ = 0.0, roll_ = 0.0;  // guarded by mutex_
};

class LaserPoseResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    void callBack(__laserPoseRequest const& msg);
    void process(GlimpsePtr localizer) override;

    double x_ = 0.0, y_ = 0.0, theta_ = 0.0;  // guarded by mutex_
    std::string source_name_;                 // guarded by mutex_
};

class MapChangeResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    void callBack(__changeMapRequest const& msg);
    // The first update after start-up of the process is not passed on (one count for all map-change
    // receivers); later ones relocalize the localizer.
    void process(GlimpsePtr localizer) override;
    static int updatesSeen();

    double x_ = 0.0, y_ = 0.0, theta_ = 0.0;  // guarded by mutex_
    std::string map_name_;                    // guarded by mutex_
};

// One relocalization candidate.
struct RelocPoint_str {
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;
    std::string name;
};

class RelocResource : public ResourceReceiver {
public:
    using ResourceReceiver::ResourceReceiver;
    // Appends the candidates; the sample time is the last request's, or now when that is 9 or less.
    void callBackV1(std::vector<__relocateRequest> const& requests);
    // Replaces the candidates.
    void callBackV2(std::vector<__relocateRequest> const& requests);
    // The owner consumes the candidates itself: this only clears updated_.
    void process(GlimpsePtr localizer) override;
    std::string sourceName();

    std::vector<RelocPoint_str> points_;  // guarded by points_mutex_
    std::string source_name_;             // guarded by mutex_
    std::mutex state_mutex_;              // the owner tests and clears updated_ under it
    std::mutex points_mutex_;
};

// Data that only has to arrive once.
class OneTimeReceiver {
public:
    explicit OneTimeReceiver(std::string const& name);
    virtual ~OneTimeReceiver();
    OneTimeReceiver(OneTimeReceiver const&) = delete;
    OneTimeReceiver& operator=(OneTimeReceiver const&) = delete;

    virtual bool getReceived() { return received_; }
    // True when every live one-time receiver has its data; otherwise logs the missing names.
    static bool allReady();

    std::string const name_;
    bool received_ = false;
};

class LaserMapResource : public OneTimeReceiver {
public:
    using OneTimeReceiver::OneTimeReceiver;
    void callBack(__LaserScanType) {}
};

// The receivers of one camera localizer.
class Resources {
public:
    // Creates the five receivers with their names and limits.
    void init();

    std::shared_ptr<TopImgResource> top_image;
    std::shared_ptr<FrontLaserRangeResource> front_laser;
    std::shared_ptr<OdomResource> odom;
    std::shared_ptr<RelocResource> reloc;
    std::shared_ptr<MapChangeResource> map_change;
};

}  // namespace localizer
