#pragma once
// velkan::VelkanRemoteHandler, handler module "VelkanRemoteHandler" of the customer remote link
// (protocol 16, codec comm::VelkanRemote): a thin shell over velkan::VelkanRemoteCore. It reads the
// robot's uuid (configuration "Base") and the link's settings (configuration code "VelkanRemote",
// group [VelkanRemote]: user, password_hash, login_failures_per_minute, lockout_seconds,
// max_queued_frames, max_frame_bytes), wires the core to the transport (answers to one connection,
// closing a connection) and to the bus ("allocate_auth", "release_auth", "exception", the logger under
// the category "VkRemote"), and starts the core's worker.
//
// States: constructed -> initialized (worker running; a second initialize() starts none) ->
// uninitialized (worker stopped and joined; the destructor does the same).
//
// Threading: on_data and on_status on the transport's connection threads only queue; the worker
// applies the frames and sends every answer.

#include <memory>
#include <mutex>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/VelkanRemoteCore.h"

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

    // Sends one value to one connection (work mode 2).
    int set_data(VosVariant const& value, unsigned long connection);

    // The core, once initialized (null before); for the command operations.
    VelkanRemoteCore* core() const;

private:
    mutable std::mutex m_coreLock;             // guards m_core's creation against the transport's threads
    std::unique_ptr<VelkanRemoteCore> m_core;  // made in the first initialize()
};

}  // namespace velkan
