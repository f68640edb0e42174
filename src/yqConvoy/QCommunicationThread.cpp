#include "yqConvoy/QCommunicationThread.h"

#include <exception>
#include <iostream>

#include "yqConvoy/CommNode/CommNode.h"
#include "yqConvoy/Config.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace convoy {

QCommunicationThread::QCommunicationThread(YqConvoyParams const& entry, LinkSettings settings)
    : QVosThread(true), m_comm(entry.comm), m_controller(entry.controller), m_settings(std::move(settings)) {
    setObjectName(threadName(entry));
}

QCommunicationThread::~QCommunicationThread() { destroy(); }

QString QCommunicationThread::threadName(YqConvoyParams const& entry) {
    return QStringLiteral("yqConvoy_") + QString::fromStdString(entry.comm) + QLatin1Char('_') +
           QString::fromStdString(entry.controller);
}

bool QCommunicationThread::enter() {
    initNode();
    // With or without a node the worker idles in its event loop until it is ended.
    return true;
}

void QCommunicationThread::tail() { destroy(); }

void QCommunicationThread::initNode() {
    sMiddleLayerConf const link = m_settings ? m_settings() : Config::instance()->middleLayerConf();
    if (link.proto != "Third") {
        nodeLog(common::info, __PRETTY_FUNCTION__, "initNode", __LINE__, "不使用三方调度:" + link.proto);
        return;
    }

    m_controllerName = QString::fromStdString(m_controller);
    if (!framework::ModuleLoader::contains(m_controllerName)) {
        if (framework::ModuleLoader::load(m_controllerName, QString()) == 0) {
            framework::ModuleLoader::initialize(m_controllerName);
        } else {
            std::cout << framework::ModuleLoader::last_error_string().toStdString() << std::endl;
        }
    }

    NodeCreator const creator = NodeFactory::instance().getCreator(m_comm);
    if (creator != nullptr) {
        // A node that cannot take its socket or its server address throws; the host must go on.
        try {
            m_node = creator();
        } catch (std::exception const& e) {
            nodeLog(common::error, __PRETTY_FUNCTION__, "initNode", __LINE__,
                    "cannot create comm node:" + m_comm + " " + e.what());
            return;
        } catch (...) {
            nodeLog(common::error, __PRETTY_FUNCTION__, "initNode", __LINE__,
                    "cannot create comm node:" + m_comm + " unknown failure");
            return;
        }
    }
    if (m_node == nullptr) {
        nodeLog(common::error, __PRETTY_FUNCTION__, "initNode", __LINE__, "cannot find comm node:" + m_comm);
        return;
    }
    framework::ModuleImpl::call_module(YQ_SENDER, m_controllerName, "set::CommNode", m_node);
}

void QCommunicationThread::destroy() {
    // The node's loop stops first: nothing of the node calls into the controller while it unloads, and
    // the controller's timer, which lives on that loop, is gone before the node is.
    if (m_node != nullptr) m_node->Stop();
    if (!m_controllerName.isEmpty() && framework::ModuleLoader::contains(m_controllerName)) {
        framework::ModuleLoader::uninitialize(m_controllerName);
        framework::ModuleLoader::unload(m_controllerName);
    }
    m_controllerName.clear();
    delete m_node;
    m_node = nullptr;
}

}  // namespace convoy
