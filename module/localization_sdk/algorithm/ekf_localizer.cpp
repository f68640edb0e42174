// Fusion filter: results to the client, relocation requests to the organizer.
#include "algorithm/ekf_localizer.h"

#include "algorithm/sdk_names.h"

namespace localizer {

ekf_localizer::ekf_localizer() {
    // Both names are bound here and not in Start(), which does nothing, so forwarding needs only a
    // constructed object.
    on(registry(), name::fusion_loc_state, &ekf_localizer::recv_pose_organizer_state, this);
    on(registry(), name::set_reloc_poses, &ekf_localizer::recv_reloc_poses, this);
}

void ekf_localizer::recv_pose_organizer_state(std::string const& id, LocalizationResult const& result,
                                              YqLocalizationError const& error) {
    // Result and error travel together and neither is inspected, so failures are passed on too.
    send(*this, name::send_loc_state, id, result, error);
}

void ekf_localizer::recv_reloc_poses(std::string const& id, std::vector<sdk::algo::RobotPoseWithCov> const& poses) {
    send(*this, name::relocate, id, poses);
}

}  // namespace localizer
