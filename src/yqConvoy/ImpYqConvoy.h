#pragma once
// convoy::ImpYqConvoy: the module "Convoy". It registers no bus names; it reads its own list (code equal
// to the module's name, one entry per section "Convoy...") and runs one connection thread per entry.
//
// States: constructed (parser registered, no thread) -> initialize() (list read, one worker per entry
// started) -> uninitialize() (the workers of that list ended: each stops its node, unloads its
// controller and deletes the node) -> destroyed. Two entries of one node name would share one table
// entry and leave the first worker running unreachable: the second is skipped with a warning.
//
// Threading: the constructor, initialize(), uninitialize(), create_threads, destory_threads and the
// destructor run on the host's main thread; the table and the list have no lock. destory_threads
// returns once each named worker has stopped.

#include <QMap>
#include <QString>

#include <vector>

#include "yqConvoy/QCommunicationThread.h"
#include "yqConvoy/YqConvoyParams.h"
#include "yqFramework/ModuleImpl.h"

namespace convoy {

class ImpYqConvoy : public framework::ModuleImpl {
public:
    explicit ImpYqConvoy(QString const& name);
    ~ImpYqConvoy() override;

    int initialize() override;
    void uninitialize() override;

    void create_threads(std::vector<YqConvoyParams> const& list);
    void destory_threads(std::vector<YqConvoyParams> const& list);
    // comm + "_" + controller.
    static QString generateNodeName(YqConvoyParams const& entry);

    // The running workers' node names, in name order.
    QList<QString> nodeNames() const { return m_threads.keys(); }
    std::vector<YqConvoyParams> const& configured() const { return m_params; }

    // The link settings new workers read (tests); unset, they read Config::instance().
    void setLinkSettings(QCommunicationThread::LinkSettings settings) { m_settings = std::move(settings); }

private:
    std::vector<YqConvoyParams> m_params;
    QMap<QString, QCommunicationThread*> m_threads;  // owned until ended; by node name
    QCommunicationThread::LinkSettings m_settings;
};

}  // namespace convoy
