// LaserHandler: the inert handler of protocol 14.
#include "yqCommunication/LaserHandler.h"

#include "yqCommon/ClassFactory.h"
#include "yqFramework/ModuleFactories.h"

namespace {

struct LaserHandlerRegister {
    // The requested name is ignored: the instance gets the constructor's default, kName, whatever
    // the caller passed.
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new LaserHandler(); }
};

common::ClassRegistrar<framework::MemModuleFactory> const s_laserHandlerRegister(LaserHandler::kName,
                                                                                 &LaserHandlerRegister::creator);

}  // namespace

// The mode restricts the all-ones id to client connections.
int LaserHandler::set_data(VosVariant const& value) { return send_data(value, ~0UL, comm::MODE_CLIENT); }
