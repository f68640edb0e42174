#pragma once
// comm::GlimpseClient: the engine's end of the visual-localization link (protocol 10, handler name
// "GlimpseClient", client node, work mode 1).
//
// Results of the engine beside it arrive on the bus ("glimpse_relocation", "glimpse_pose",
// "glimpse_exception", "glimpse_mapChange", "qr_detect", "task_result") and go to the robot; what the
// robot sends is handed to the engine ("glimpse_odomRequest", "glimpse_laserRequest",
// "glimpse_laserPoseRequest", "glimpse_relocRequest", "glimpse_mapChangeRequest",
// "glimpse_liftHeightRequest", "dock_target_state") and to this host ("dock_loc_state", "task").
// Values of other types are dropped; nothing is queued while the connection is down.
//
// Threading: the bus names run on the callers' threads, on_data on the connection's thread; no lock of
// its own.

#include <QString>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/GlimpseProto3.h"

struct stTaskResult;
struct QRDetectorResult;

namespace comm {

class GlimpseClient : public DataHandler {
public:
    static constexpr char const* kName = "GlimpseClient";

    GlimpseClient();
    ~GlimpseClient() override;

    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long client) override;
    void on_status(comm::emNetStatus status, unsigned long client) override;

    void send_relocation(visLocation::relocation const& value);
    void send_glimpse_pose(visLocation::pose const& value);
    void send_glimpse_exception(visLocation::exception const& value);
    void send_glimpse_mapchange(visLocation::mapChange const& value);
    void send_glimpse_qr_detect(QRDetectorResult const& value);
    void send_task_result(stTaskResult const& value);
};

}  // namespace comm
