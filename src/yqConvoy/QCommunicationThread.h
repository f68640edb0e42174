#pragma once
// convoy::QCommunicationThread: one configured dispatch connection on a worker thread of its own.
//
// When the dispatch link is enabled (section "MiddleLayer", proto "Third"), the worker loads the
// controller module its entry names, makes the node its entry names from NodeFactory and offers it to
// the controller with the directed call "set::CommNode"; then it idles in its event loop and keeps the
// node alive. Otherwise it logs "不使用三方调度:" with the proto and idles without a node.
//
// States: constructed (entry copied, object name "yqConvoy_<comm>_<controller>") -> Begin() runs
// initNode() on the new thread -> running (event loop idle) -> End() quits the loop and tail() runs
// destroy(): the node's loop is stopped, the controller module uninitialized and unloaded, then the
// node deleted, in that order (the controller's timer lives on the node's loop). The destructor runs
// destroy() again, which then finds nothing to do.
//
// A creator that throws (no server address, a busy port, ...) is caught: "cannot create comm node:"
// with the reason, and the worker idles without a node.
//
// Threading: initNode() and destroy() on the worker thread; construction, Begin(), End() and deletion
// on the owner's thread (the module's main thread), which has joined the worker before deleting it.

#include <QString>

#include <functional>
#include <string>

#include "libyqLogger/QVosThread.h"
#include "yqConvoy/ConfigRecords.h"
#include "yqConvoy/YqConvoyParams.h"

namespace convoy {

class CommNode;

class QCommunicationThread : public QVosThread {
public:
    // The dispatch link settings the worker reads when it starts; the default reads Config::instance().
    using LinkSettings = std::function<sMiddleLayerConf()>;

    explicit QCommunicationThread(YqConvoyParams const& entry, LinkSettings settings = LinkSettings());
    ~QCommunicationThread() override;

    // "yqConvoy_" + comm + "_" + controller.
    static QString threadName(YqConvoyParams const& entry);

    // Whether a node was made and kept; the worker's own thread, or after it has stopped.
    bool hasNode() const { return m_node != nullptr; }

protected:
    bool enter() override;
    void tail() override;

private:
    void initNode();
    void destroy();

    CommNode* m_node = nullptr;  // owned; made and deleted on the worker thread
    std::string const m_comm;
    std::string const m_controller;
    QString m_controllerName;  // recorded by initNode() when it loads the controller
    LinkSettings m_settings;
};

}  // namespace convoy
