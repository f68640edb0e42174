// The display handler's outgoing streams: the online gate, the per-source rate limits, scan thinning
// and the cutting of images and clouds into datagram-sized pieces.

#include <QBuffer>
#include <QImage>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "yqCommon/ImageItem.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/Display.h"

namespace comm {

namespace {

constexpr unsigned long kDisplayStreamSockets = ~0UL;

// True when the source may send now: no entry yet, or more than gap since its last value.
bool displayRateOpen(std::map<int, std::uint64_t> const& table, int source, std::uint64_t now, std::uint64_t gap) {
    auto const found = table.find(source);
    return found == table.end() || now - found->second > gap;
}

}  // namespace

void Display::send_laser_item(std::shared_ptr<algo::LaserItem> const& scan) { set_data(VosVariant(scan)); }
void Display::send_control_speed(algo::RobotSpeed const& speed) { set_data(VosVariant(speed)); }
void Display::send_current_state(algo::RobotState const& state) { set_data(VosVariant(state)); }
void Display::send_current_path(std::vector<algo::RobotState> const& path) { set_data(VosVariant(path)); }

void Display::send_base_info(stRobotBase const& base) {
    std::map<std::string, int> results;
    {
        std::shared_lock<std::shared_mutex> lock(m_resultsLock);
        results = m_taskResults;
    }
    stRobotBase record = base;
    for (auto const& r : results) record.data_pool[r.first] = std::to_string(r.second);
    set_data(VosVariant(record));
}

void Display::send_point_cloud(algo::PointCloudItem const& cloud) {
    if (m_showPcloud.load()) set_data(VosVariant(cloud));
}

void Display::send_img_data(std::shared_ptr<valgo::ImageItem> const& image) {
    if (m_showCamera.load()) set_data(VosVariant(image));
}

bool Display::rateTablesEmpty() const {
    std::lock_guard<std::mutex> a(m_laserLock);
    std::lock_guard<std::mutex> b(m_imgLock);
    std::lock_guard<std::mutex> c(m_cloudLock);
    return m_prevLaserTime.empty() && m_prevImgTime.empty() && m_prevCloudTime.empty();
}

void Display::sendOut(VosVariant const& value) { send_data(value, kDisplayStreamSockets, MODE_CLIENT); }

void Display::send_base_data(VosVariant const& value) {
    if (value.IsEmpty()) return;
    if (value.IsType<algo::RobotSpeed>() || value.IsType<algo::RobotState>() ||
        value.IsType<std::vector<algo::RobotState>>() || value.IsType<stTaskResult>() || value.IsType<stRobotBase>()) {
        if (m_connected.load()) sendOut(value);
        return;
    }
    if (value.IsType<std::shared_ptr<algo::LaserItem>>()) {
        if (!m_connected.load()) return;
        auto const scan = value.Data<std::shared_ptr<algo::LaserItem>>();
        if (!scan) return;
        std::uint64_t const now = m_clock();
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(m_laserLock);
            auto const found = m_prevLaserTime.find(scan->location);
            first = found == m_prevLaserTime.end();
            if (!first && now - found->second <= kLaserGapMs) return;
        }
        if (first || scan->scan.size() <= kWholeScanPoints) {
            sendOut(value);
        } else {
            auto thin = std::make_shared<algo::LaserItem>();
            sparseLaser(scan, *thin);
            sendOut(VosVariant(thin));
        }
        std::lock_guard<std::mutex> lock(m_laserLock);
        m_prevLaserTime[scan->location] = now;
        return;
    }
    if (value.IsType<std::shared_ptr<valgo::ImageItem>>()) {
        if (!m_connected.load()) return;
        auto const image = value.Data<std::shared_ptr<valgo::ImageItem>>();
        if (!image) return;
        std::uint64_t const now = m_clock();
        {
            std::lock_guard<std::mutex> lock(m_imgLock);
            if (!displayRateOpen(m_prevImgTime, image->location, now, kImageGapMs)) return;
        }
        sendImage(*image);
        std::lock_guard<std::mutex> lock(m_imgLock);
        m_prevImgTime[image->location] = now;
        return;
    }
    if (value.IsType<algo::PointCloudItem>()) {
        if (!m_connected.load()) return;
        algo::PointCloudItem const& cloud = value.Data<algo::PointCloudItem>();
        std::uint64_t const now = m_clock();
        {
            std::lock_guard<std::mutex> lock(m_cloudLock);
            if (!displayRateOpen(m_prevCloudTime, cloud.location, now, kCloudGapMs)) return;
        }
        sendCloud(cloud);
        std::lock_guard<std::mutex> lock(m_cloudLock);
        m_prevCloudTime[cloud.location] = now;
    }
}

void Display::sendImage(valgo::ImageItem const& image) {
    QByteArray const bytes = Mat2ByteArray(image.image, m_imgQuality.load());
    if (bytes.isEmpty()) return;  // logged by Mat2ByteArray
    QVector<valgo::ImagePackage> pieces = divideImgData(bytes, m_clock());
    for (valgo::ImagePackage& piece : pieces) {
        piece.camera_id = image.location;
        piece.width = image.image.cols;
        piece.height = image.image.rows;
        piece.format = 1;
        sendOut(VosVariant(piece));
    }
}

void Display::sendCloud(algo::PointCloudItem const& cloud) {
    for (algo::PointCloudItem const& piece : divideCloudData(cloud)) sendOut(VosVariant(piece));
}

void Display::sparseLaser(std::shared_ptr<algo::LaserItem> const& in, algo::LaserItem& out) {
    out.location = in->location;
    out.timestamp = in->timestamp;
    out.scan.clear();
    out.intensity.clear();
    out.scan.reserve(in->scan.size() / 3);
    for (std::size_t i = 2; i < in->scan.size(); i += 3) out.scan.push_back(in->scan[i]);
}

QByteArray Display::Mat2ByteArray(cv::Mat const& image, int quality) {
    if (image.empty()) return {};
    cv::Mat gray;
    switch (image.type()) {
        case CV_8UC1:
            gray = image;
            break;
        case CV_8UC3:
            cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
            break;
        case CV_8UC4:
            cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
            break;
        case CV_16UC1:
            image.convertTo(gray, CV_8U, 1.0 / 256.0);
            break;
        default:
            logout(common::warn, "Display: image of element type " + std::to_string(image.type()) +
                                     " is not sent (8-bit gray or colour, or 16-bit gray only)");
            return {};
    }
    QImage const view(gray.data, gray.cols, gray.rows, static_cast<int>(gray.step), QImage::Format_Grayscale8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!view.save(&buffer, "JPEG", quality)) {
        logout(common::warn, "Display: JPEG encoding of a " + std::to_string(gray.cols) + " x " +
                                 std::to_string(gray.rows) + " image failed; image not sent");
        return {};
    }
    return bytes;
}

QVector<valgo::ImagePackage> Display::divideImgData(QByteArray const& bytes, std::uint64_t now) {
    QVector<valgo::ImagePackage> pieces;
    int const total = bytes.size();
    if (total == 0) return pieces;
    int const count = total / kImagePieceBytes + (total % kImagePieceBytes != 0 ? 1 : 0);
    pieces.reserve(count);
    for (int i = 0; i < count; ++i) {
        valgo::ImagePackage piece;
        piece.time = static_cast<std::int64_t>(now);
        piece.part_index = i;
        piece.part_count = count;
        piece.total_size = total;
        piece.data = bytes.mid(i * kImagePieceBytes, kImagePieceBytes);
        pieces.push_back(piece);
    }
    return pieces;
}

QVector<algo::PointCloudItem> Display::divideCloudData(algo::PointCloudItem const& cloud) {
    QVector<algo::PointCloudItem> pieces;
    if (!cloud.cloud) return pieces;
    std::size_t const n = cloud.cloud->points.size();
    std::size_t const count = n / kCloudPiecePoints + (n % kCloudPiecePoints != 0 ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t const begin = i * kCloudPiecePoints;
        std::size_t const end = std::min(n, begin + kCloudPiecePoints);
        algo::PointCloudItem piece;
        piece.location = cloud.location;
        piece.timestamp = cloud.timestamp;
        auto points = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
        points->points.assign(cloud.cloud->points.begin() + static_cast<std::ptrdiff_t>(begin),
                              cloud.cloud->points.begin() + static_cast<std::ptrdiff_t>(end));
        points->width = static_cast<std::uint32_t>(end - begin);
        points->height = 1;
        points->is_dense = true;
        piece.cloud = points;
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace comm
