// The recording dispatch controller of the dispatch-module tests ("ConvoyRecController", library
// libyqConvoyRecController.so, built beside the tests, never into bin/lib/ of the build tree): what the
// dispatch module's connection thread hands a node to. It takes the node with "set::CommNode",
// initializes it with itself and says so on the "Convoy" log category, counts heartbeats, and on
// "recController::reply" (type, message id, result) makes the node send a common reply.
//
// Threading: "set::CommNode" runs on the connection thread, heartbeat() on the node's io thread, the
// reply name on its caller's thread; the node pointer is atomic, the counters too.

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "yqCommon/log_level.h"
#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/framework_export.h"

namespace {

class ConvoyRecController : public framework::ModuleImpl, public convoy::Controller {
public:
    explicit ConvoyRecController(QString const& name) : framework::ModuleImpl(name) {
        register_interface("set::CommNode", &ConvoyRecController::setCommNode, this);
        register_interface("recController::reply", &ConvoyRecController::reply, this);
    }
    ~ConvoyRecController() override { recLog("recording controller: deleted"); }

    int initialize() override {
        recLog("recording controller: initialize");
        return 0;
    }
    void uninitialize() override { recLog("recording controller: uninitialize"); }
    void heartbeat() override { ++m_heartbeats; }

private:
    void setCommNode(convoy::CommNode* node) {
        m_node.store(node);
        bool const started = node != nullptr && node->Init(this);
        recLog(std::string("recording controller: node Init ") + (started ? "true" : "false"));
    }

    void reply(int type, int messageId, int result) {
        // Only a node that sends offers the services; another node class is left alone.
        auto* node = dynamic_cast<convoy::NodeServices*>(m_node.load());
        if (node == nullptr) return;
        node->sendCommonReply(static_cast<std::uint16_t>(type), static_cast<std::uint32_t>(messageId),
                              static_cast<std::uint32_t>(result));
    }

    void recLog(std::string const& text) {
        call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("Convoy"), common::info, text);
    }

    std::atomic<convoy::CommNode*> m_node{nullptr};
    std::atomic<int> m_heartbeats{0};
};

}  // namespace

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    return new ConvoyRecController(name);
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
