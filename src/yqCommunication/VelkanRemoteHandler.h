#pragma once
// velkan::VelkanRemoteHandler, handler module "VelkanRemoteHandler" of the customer remote link
// (protocol 16, codec comm::VelkanRemote): a thin shell over velkan::VelkanRemoteCore. It reads the
// robot's uuid (configuration "Base") and the link's settings (configuration code "VelkanRemote",
// group [VelkanRemote]: user, password_hash, login_failures_per_minute, lockout_seconds,
// max_queued_frames, max_frame_bytes, max_turn_deg_per_s, login_idle_seconds, max_shield_seconds,
// reboot_command, sudo_password_file),
// wires the core to the transport (answers to one connection, closing a connection) and to the bus
// ("allocate_auth", "release_auth", "exception", "task", "obstacle_shield", "shut_down",
// "task_result", "vk_set_pod", the logger under the categories "VkRemote" and "driver"), enters the
// link's command operations and starts the core's worker. It takes "task_result", "image" and
// "origin_laser" for the core's task and fetch waits.
//
// States: constructed -> initialized (worker running; a second initialize() starts none) ->
// uninitialized (worker stopped and joined; the destructor does the same).
//
// Threading: on_data and on_status on the transport's connection threads only queue; the worker
// applies the frames and sends every answer.

#include <memory>
#include <mutex>
#include <string>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace valgo {
struct ImageItem;
}

namespace velkan {

class VelkanRemoteHandler : public DataHandler {
public:
    static char const* const kName;  // "VelkanRemoteHandler"

    VelkanRemoteHandler();
    ~VelkanRemoteHandler() override;

    int initialize() override;
    void uninitialize() override;
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long connection) override;
    void on_status(comm::emNetStatus status, unsigned long connection) override;
    void close(unsigned long connection) override;
    // A login proves the remote client: a full server keeps a place for it.
    bool replaces_unproven() const override { return true; }

    // Sends one value to one connection (work mode 2).
    int set_data(VosVariant const& value, unsigned long connection);

    // The core, once initialized (null before); for the command operations.
    VelkanRemoteCore* core() const;

    // Bus functions, handed to the core once it is made.
    void RecvTaskResult(int const& command, int const& code, std::string const& taskId);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> const& item);
    void UpdateLaser(algo::LaserData const& scan);

private:
    mutable std::mutex m_coreLock;             // guards m_core's creation against the transport's threads
    std::unique_ptr<VelkanRemoteCore> m_core;  // made in the first initialize()
};

}  // namespace velkan
