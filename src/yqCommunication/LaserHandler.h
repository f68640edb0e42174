#pragma once
// LaserHandler: the handler module "LaserHandler" of protocol 14. It lets a connection of that protocol
// find a handler to bind; it drops whatever arrives (no log line, no bus call) and sends only what
// other code hands to set_data, to every client connection. No task, no state.

#include <QString>

#include "yqCommunication/DataHandler.h"

class LaserHandler : public DataHandler {
public:
    static constexpr char const* kName = "LaserHandler";

    explicit LaserHandler(QString const& name = QString::fromLatin1(kName)) : DataHandler(name) {}

    int initialize() override { return 0; }
    void uninitialize() override {}
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& /*value*/, unsigned long /*id*/) override {}
    void on_status(comm::emNetStatus /*status*/, unsigned long /*id*/) override {}
};
