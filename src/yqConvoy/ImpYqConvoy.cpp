#include "yqConvoy/ImpYqConvoy.h"

#include "yqCommon/ConfigReader.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

ImpYqConvoy::ImpYqConvoy(QString const& name) : framework::ModuleImpl(name) {
    common::ConfigReader::instance().registerParser(name, &parseYqConvoy);
}

ImpYqConvoy::~ImpYqConvoy() {
    // Workers still in the table (initialize() without uninitialize()) are ended here rather than left
    // running on a module that is gone.
    for (QCommunicationThread* thread : m_threads) {
        thread->End();
        delete thread;
    }
    m_threads.clear();
}

int ImpYqConvoy::initialize() {
    common::ConfigReader::instance().getConfigByCode(name(), m_params);
    create_threads(m_params);
    return 0;
}

void ImpYqConvoy::uninitialize() { destory_threads(m_params); }

QString ImpYqConvoy::generateNodeName(YqConvoyParams const& entry) {
    return QString::fromStdString(entry.comm) + QLatin1Char('_') + QString::fromStdString(entry.controller);
}

void ImpYqConvoy::create_threads(std::vector<YqConvoyParams> const& list) {
    for (YqConvoyParams const& entry : list) {
        QString const nodeName = generateNodeName(entry);
        if (m_threads.contains(nodeName)) {
            nodeLog(common::warn, __PRETTY_FUNCTION__, "create_threads", __LINE__,
                    "connection " + nodeName.toStdString() + " is configured twice; the repeated entry is skipped");
            continue;
        }
        auto* thread = new QCommunicationThread(entry, m_settings);
        thread->Begin();
        m_threads.insert(nodeName, thread);
    }
}

void ImpYqConvoy::destory_threads(std::vector<YqConvoyParams> const& list) {
    for (YqConvoyParams const& entry : list) {
        auto const found = m_threads.find(generateNodeName(entry));
        if (found == m_threads.end()) continue;
        QCommunicationThread* thread = found.value();
        m_threads.erase(found);
        // End() returns once tail() has run on the worker: the controller is unloaded, the node deleted.
        thread->End();
        delete thread;
    }
}

}  // namespace convoy
