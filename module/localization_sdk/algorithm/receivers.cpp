#include "algorithm/receivers.h"

#include <algorithm>
#include <sstream>

#include "basis/sdk_clock.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/Logger.h"
#include "sceneforge/Com/DateTime.h"

namespace localizer {
namespace {

// Inside the SDK the visual-localization layer reads the SDK clock, so tests and log replays step it.
int64_t sdkNow() { return static_cast<int64_t>(sdk::getTimeMilli()); }
struct SdkClockForCom {
    SdkClockForCom() { Com::DateTime::setClockSource(&sdkNow); }
} const g_sdk_clock_for_com;

int64_t now() { return Com::DateTime::getTimestamp(); }

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::vector<ResourceReceiver*>& timedRegistry() {
    static std::vector<ResourceReceiver*> r;
    return r;
}
std::vector<OneTimeReceiver*>& oneTimeRegistry() {
    static std::vector<OneTimeReceiver*> r;
    return r;
}

template <typename T>
void unregister(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Arrival check of a stream of images: an error line when the previous image came more than 200 ms ago.
void checkArrival(std::atomic<int64_t>& previous, int64_t t) {
    int64_t prev = previous.exchange(t);
    if (prev == 0) prev = t;
    if (t - prev > 200) {
        std::ostringstream os;
        os << "The Image Recv is out of time!!!  "
           << "cur_time: " << t << ", prev_time: " << prev;
        Com::Logger::error("CB:Im1", os.str());
    }
}

std::atomic<int64_t> g_topic_arrival{0};
std::atomic<int64_t> g_img_arrival{0};
std::atomic<int> g_map_change_updates{0};

std::string imageLine(int64_t lag, cv::Mat const& image) {
    std::ostringstream os;
    os << "lag:" << lag << "ms "
       << "Receive image, shape:(" << image.rows << "," << image.cols << ")";
    return os.str();
}

}  // namespace

std::string _expVec(std::vector<std::string> const& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += items[i];
    }
    return out + "]";
}

ResourceReceiver::ResourceReceiver(int64_t min_interval, std::string const& name, int64_t max_lag, int64_t timeout)
    : name_(name), min_interval_(min_interval), max_lag_(max_lag), timeout_(timeout) {
    std::lock_guard<std::mutex> lock(registryMutex());
    timedRegistry().push_back(this);
}

ResourceReceiver::~ResourceReceiver() {
    std::lock_guard<std::mutex> lock(registryMutex());
    unregister(timedRegistry(), this);
}

bool ResourceReceiver::_checkTime(int64_t t) {
    last_recv_time_ = t;
    lag_ = now() - t;
    updated_ = (t - msg_time_ > min_interval_);
    if (updated_) msg_time_ = t;
    return updated_;
}

bool ResourceReceiver::checkValidity() {
    int64_t last, lag;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = last_recv_time_;
        lag = lag_;
    }
    if (last == 0) {
        notInitializedHandler();
        return false;
    }
    if (now() - last > timeout_) {
        noUpdateDataHandler();
        return false;
    }
    if (lag > max_lag_) {
        expireDataHandler();
        return false;
    }
    return true;
}

bool ResourceReceiver::checkAllValidities() {
    std::lock_guard<std::mutex> lock(registryMutex());
    bool all = true;
    for (auto* r : timedRegistry()) all = r->checkValidity() && all;  // every receiver is asked
    return all;
}

std::vector<ResourceReceiver*> ResourceReceiver::registered() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return timedRegistry();
}

int64_t ResourceReceiver::lastRecvTime() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_recv_time_;
}

int64_t ResourceReceiver::msgTime() {
    std::lock_guard<std::mutex> lock(mutex_);
    return msg_time_;
}

void ImgResource::callBackTopic(__topCamPubImageType* msg) {
    if (!msg) return;
    checkArrival(g_topic_arrival, now());
    std::lock_guard<std::mutex> lock(mutex_);
    if (_checkTime(msg->timestamp)) image_ = msg->image.clone();
}

void ImgResource::callBackAssignment(int64_t t, cv::Mat const& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(t)) return;
    image_ = image.clone();
    Com::Logger::info("CB:Img2", imageLine(lag_, image_));
}

cv::Mat ImgResource::image() {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_.clone();
}

void TopImgResource::callBackImg(cv::Mat const& image) {
    int64_t const t = now();
    checkArrival(g_img_arrival, t);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(t)) return;
    image_ = image.clone();
    Com::Logger::info("CB:Img", imageLine(lag_, image_));
}

void TopImgResource::process(GlimpsePtr localizer) {
    if (!localizer || !updated_) return;
    cv::Mat copy;
    int64_t t;
    {
        // Copied under the lock: no pixel buffer is shared between threads, so its release never
        // depends on a reference count kept by another thread.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updated_) return;
        copy = image_.clone();
        t = msg_time_;
        updated_ = false;
    }
    Com::Logger::info("CB:TIM", "msgTime: " + std::to_string(t));
    localizer->addTopImage(t, copy);  // the library gets a private copy
}

void LaserRangeResource::callBack(__LaserScanType* msg) {
    if (!msg) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(msg->timestamp)) return;
    ranges_.clear();
    ranges_.reserve(msg->ranges.size());
    for (double r : msg->ranges) ranges_.push_back(static_cast<double>(static_cast<float>(r)));
    range_min_ = msg->range_min;
    range_max_ = msg->range_max;
    range_step_ = msg->range_step;
    updated_ = true;
    std::ostringstream os;
    os << "lag:" << lag_ << "ms "
       << "Receive range data, len: " << ranges_.size() << " min:" << range_min_ << " max:" << range_max_
       << " step:" << range_step_;
    Com::Logger::info("CB:Las", os.str());
}

void FrontLaserRangeResource::process(GlimpsePtr localizer) {
    if (!localizer) {
        Com::Logger::info("CB:Las", "No localizer");
        return;
    }
    std::vector<double> ranges;
    double mn, mx, step;
    int64_t t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updated_) {
            Com::Logger::info("CB:Las", "No update range data");
            return;
        }
        ranges = ranges_;
        mn = range_min_;
        mx = range_max_;
        step = range_step_;
        t = msg_time_;
        updated_ = false;
    }
    localizer->addFrontLaserData(t, ranges, mn, mx, step);
}

void OdomResource::callBackOdom(__odomData const& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(msg.timestamp)) {
        Com::Logger::info("CB:Odom", " odom ");
        return;
    }
    x_ = msg.x;
    y_ = msg.y;
    theta_ = msg.theta;
}

void OdomResource::callBackRaw(__odomData const& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(msg.timestamp)) return;
    x_ = msg.x;
    y_ = msg.y;
    theta_ = msg.theta * 3.1415926535897 / 180.0;
    std::ostringstream os;
    os << "lag:" << lag_ << "ms "
       << "Receive l,r,t: (" << static_cast<int>(msg.x) << "," << static_cast<int>(msg.y) << "," << msg.theta << ")";
    Com::Logger::info("CB:Raw", os.str());
}

void OdomResource::process(GlimpsePtr localizer) {
    if (!localizer || !updated_) return;
    double x, y, theta;
    int64_t t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updated_) return;
        x = x_;
        y = y_;
        theta = theta_;
        t = msg_time_;
        updated_ = false;
    }
    localizer->addOdom(t, x, y, theta);
}

void OdomResource::pose(double& x, double& y, double& theta) {
    std::lock_guard<std::mutex> lock(mutex_);
    x = x_;
    y = y_;
    theta = theta_;
}

void PitchRollResource::callBack(__IMU_Type* msg) {
    if (!msg) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!_checkTime(msg->timestamp)) return;
    pitch_ = msg->pitch;
    roll_ = msg->roll;
    std::ostringstream os;
    os << "lag:" << lag_ << "ms "
       << "Receive pitch: " << pitch_ << ", roll: " << roll_;
    Com::Logger::info("CB:Imu", os.str());
}

void PitchRollResource::process(GlimpsePtr localizer) {
    if (!localizer || !updated_) return;
    double pitch, roll;
    int64_t t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updated_) return;
        pitch = pitch_;
        roll = roll_;
        t = msg_time_;
        updated_ = false;
    }
    localizer->addPitchRoll(t, pitch, roll);
}

void LaserPoseResource::callBack(__laserPoseRequest const& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    x_ = msg.x;
    y_ = msg.y;
    theta_ = msg.a;
    source_name_ = msg.name;
    msg_time_ = msg.timestamp;
    updated_ = true;
    std::ostringstream os;
    os << "lag:" << (now() - msg.timestamp) << "ms "
       << "Receive name: " << msg.name << ", x,y,a: (" << msg.x << "," << msg.y << "," << msg.a << ")";
    Com::Logger::info("laserPose", os.str());
}

void LaserPoseResource::process(GlimpsePtr localizer) {
    if (!localizer || !updated_) return;
    se::SE2 pose;
    int64_t t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pose = se::SE2(x_, y_, theta_);
        t = msg_time_;
    }
    localizer->relocalize(t, pose);
    updated_ = false;
}

void MapChangeResource::callBack(__changeMapRequest const& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    x_ = msg.x;
    y_ = msg.y;
    theta_ = static_cast<double>(msg.theta);
    map_name_ = msg.name;
    updated_ = msg.updated;
    msg_time_ = now();
    std::ostringstream os;
    os << x_ << "," << y_ << "," << theta_ << "," << map_name_ << ",updated:" << (msg.updated ? 1 : 0);
    Com::Logger::info("CB:MAP", os.str());
}

void MapChangeResource::process(GlimpsePtr localizer) {
    if (!localizer || !updated_) return;
    se::SE2 pose;
    int64_t t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pose = se::SE2(x_, y_, theta_);
        t = msg_time_;
    }
    if (g_map_change_updates.fetch_add(1) > 0) localizer->relocalize(t, pose);
    updated_ = false;
}

int MapChangeResource::updatesSeen() { return g_map_change_updates.load(); }

namespace {

std::vector<RelocPoint_str> toPoints(std::vector<__relocateRequest> const& requests, int64_t& t) {
    std::vector<RelocPoint_str> points;
    points.reserve(requests.size());
    for (auto const& r : requests) points.push_back(RelocPoint_str{r.x, r.y, r.a, r.name});
    t = requests.empty() ? 0 : requests.back().timestamp;
    if (t <= 9) t = now();
    return points;
}

}  // namespace

void RelocResource::callBackV1(std::vector<__relocateRequest> const& requests) {
    int64_t t;
    std::vector<RelocPoint_str> points = toPoints(requests, t);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& r : requests) source_name_ = r.name;
        msg_time_ = t;
    }
    {
        std::lock_guard<std::mutex> lock(points_mutex_);
        points_.insert(points_.end(), points.begin(), points.end());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    updated_ = true;
}

void RelocResource::callBackV2(std::vector<__relocateRequest> const& requests) {
    int64_t t;
    std::vector<RelocPoint_str> points = toPoints(requests, t);
    std::lock_guard<std::mutex> lock(mutex_);
    msg_time_ = t;
    {
        std::lock_guard<std::mutex> points_lock(points_mutex_);
        points_ = std::move(points);
    }
    updated_ = true;
}

void RelocResource::process(GlimpsePtr localizer) {
    if (!localizer) return;
    updated_ = false;
}

std::string RelocResource::sourceName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_name_;
}

OneTimeReceiver::OneTimeReceiver(std::string const& name) : name_(name) {
    std::lock_guard<std::mutex> lock(registryMutex());
    oneTimeRegistry().push_back(this);
}

OneTimeReceiver::~OneTimeReceiver() {
    std::lock_guard<std::mutex> lock(registryMutex());
    unregister(oneTimeRegistry(), this);
}

bool OneTimeReceiver::allReady() {
    std::vector<std::string> missing;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        for (auto* r : oneTimeRegistry()) {
            if (!r->getReceived()) missing.push_back(r->name_);
        }
    }
    if (missing.empty()) return true;
    Com::Logger::info("One:Check", "these topics are not available: " + _expVec(missing));
    return false;
}

void Resources::init() {
    front_laser = std::make_shared<FrontLaserRangeResource>(-30, "scan", 250, 2000);
    top_image = std::make_shared<TopImgResource>(-30, "top_camera_image", 200, 2000);
    odom = std::make_shared<OdomResource>(-10, "odom", 50, 1000);
    reloc = std::make_shared<RelocResource>(0, "/reloc", 1000000000000LL, 1000000000000LL);
    map_change = std::make_shared<MapChangeResource>(0, "/mapchange", 1000000000000LL, 1000000000000LL);
}

}  // namespace localizer
