#pragma once
// The mapping module's sensor records of a vision-mapping session: the buffer of the newest mapping
// scans, the nearest-scan match that pairs each saved top-camera image with a scan, and the record of
// one saved image (odometry at the image and the matched scan) with its JSON binding.
//
// ScanBuffer is thread-safe (one mutex: scans are inserted on the lidar threads and matched on the
// recorder's thread). The records are plain values.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/laser_item.h"

namespace Spool {

struct SingleSensorRecord {
    struct ImageData {
        uint64_t timestamp{0};  // the image's time stamp as the recorder gives it
        int32_t idx{0};         // the image's number: images/<idx>.jpg
        JSONMAKER_MEMBERS_LIST("timestamp, idx", timestamp, idx)
    };
    struct SensorData {
        uint64_t timestamp{0};
        std::vector<double> data;  // odometry: x, y, heading; scan: x0, y0, x1, y1, ...
        JSONMAKER_MEMBERS_LIST("timestamp, data", timestamp, data)
    };

    ImageData image;
    SensorData odom;
    SensorData laser;

    JSONMAKER_MEMBERS_LIST("image, odom, laser", image, odom, laser)
};

class ScanBuffer {
public:
    static constexpr size_t kMaxScans = 10;

    // Stores the scan's points (x, y flattened, in the scan's order) under its time stamp, replacing an
    // entry of the same stamp; beyond kMaxScans entries the oldest one goes.
    void Insert(algo::LaserItem const& scan);

    // The scan nearest to `timestamp` (a tie goes to the earlier scan; no tolerance); timestamp 0 and no
    // points when the buffer is empty. Removes every scan older than the first scan not older than
    // `timestamp` (all but the newest when there is none), and the earlier neighbour when it was chosen.
    SingleSensorRecord::SensorData FindMatchedLaserData(uint64_t timestamp);

    // The buffered time stamps, oldest first.
    std::vector<uint64_t> Stamps() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::vector<double>> scans_;  // guarded by mutex_
};

}  // namespace Spool
