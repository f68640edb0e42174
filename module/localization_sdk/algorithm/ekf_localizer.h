#pragma once
// Fusion filter (type 11): the link between the pose organizer and the entry object. Every
// "fusion_loc_state" goes on once, unchanged, as "send_loc_state" (the client's tracking callback), and
// every "set_reloc_poses" once, unchanged, as "relocate" (the organizer). It estimates nothing, keeps
// no state and has no thread; both handlers run on their callers' threads and take no lock.

#include <string>
#include <vector>

#include "algo/foundation/robot_pose_with_cov.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"

namespace localizer {

class ekf_localizer : public sdk::AlgorithmInterface,
                      ClassRegister<sdk::AlgorithmInterface, ekf_localizer, sdk::Register<ekf_localizer>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_FUSION;
    static constexpr YqLocalizationType depends[] = {YQ_LOC_POSE_ORGANIZER};

    ekf_localizer();

    int Start() override { return 0; }
    void Stop() override {}

private:
    void recv_pose_organizer_state(std::string const& name, LocalizationResult const& result,
                                   YqLocalizationError const& error);
    void recv_reloc_poses(std::string const& name, std::vector<sdk::algo::RobotPoseWithCov> const& poses);
};

}  // namespace localizer
