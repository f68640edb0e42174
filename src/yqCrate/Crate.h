#pragma once
// The data-center module "Crate": the robot's persistent key-value store on the bus. A thin shell over
// DataCenter: it registers the bus names, reads its configuration section, hands the store's change
// announcements to the bus ("DB_SUB_RecvChangedData") and delivers subscriptions by broadcasting the
// subscriber's name, and routes the store's log lines to the logging service (category "Crate").
//
// Bus names (handlers answer through reference arguments; result codes in DataCenter.h):
//   "DB_Save_Data"           (std::string key, std::string value, bool persist); a refused save (full
//                            queue, module stopping) records bus error kSaveRefusedError on the caller
//                            thread (get_errors()) besides the log line
//   "DB_Get_Data"            (std::string key, std::string& value, int& result)
//   "DB_Del_Data"            (std::string key, int& result)
//   "DB_SUB_RecvChangedData" (std::string key, std::string value)
//   "DB_SetSubscriber"       (std::string subscriber, std::string key)
//   "DB_AppendDouble"        (std::string key, double& value, int& result, bool persist)
//   "uuid"                   (std::string)          does nothing
//   "task"                   (stTask)               command 2211 stores the pairs of its params text
//
// Life cycle: constructed (workers "InnerDataThread" and "CrateRun" started; not ready, so reads,
// deletes, appends and saves are refused) -> initialize() (snapshot recovery, ready; returns 1) ->
// uninitialize() (notification worker stopped, queued saves stored, final snapshot written; ready
// stays) -> destroyed. The store is one process-wide instance (SingletonPtr) that outlives the module
// until the library is unloaded; its snapshots are in the snapshot folder ("../log/" below it with the
// flag "simulationState"), resolved once in initialize() by ResolveSnapshotFolder and logged.
//
// Threading: every handler runs on the calling thread and is safe from any thread. Subscribers'
// callbacks run on "CrateRun"; they may call the data center again.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>

#include "yqCrate/DataCenter.h"
#include "yqFramework/ModuleImpl.h"

class VosVariant;
struct stTask;

namespace Crate {

// Code of the bus error that a refused "DB_Save_Data" records on the calling thread.
constexpr std::int32_t kSaveRefusedError = -20;

// The configuration section "Crate"; read and logged by initialize(), otherwise unused.
struct CrateConf {
    std::uint16_t serverPort = 8000;
    std::string websocketPro;
    std::string websocketLog;
    // "snapshotFolder": folder of the snapshot files; empty for the program's own folder, relative to
    // the program's folder when not absolute.
    std::string snapshotFolder;
};

// The snapshot folder: the program's folder when configured is empty, configured itself when it is
// absolute, else configured below the program's folder; cleaned of "." and ".." steps. An empty
// programFolder stands for the working folder (".").
std::string ResolveSnapshotFolder(std::string const& configured, std::string const& programFolder);

// Parser of the configuration code "Crate": the section's keys with their defaults (a port that is
// present but no number gives 0). Never fails; a missing section gives the defaults.
bool parseCrateConf(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

class Crate : public framework::ModuleImpl {
public:
    explicit Crate(QString const& name);
    ~Crate() override;

    int initialize() override;
    void uninitialize() override;

    void saveData(std::string key, std::string value, bool persist);
    void getData(std::string key, std::string& value, int& result);
    void delData(std::string key, int& result);
    void recvChangedData(std::string key, std::string value);
    void setSubscribe(std::string subscriber, std::string key);
    void removeSubscribe(std::string subscriber);
    void appendDoubleData(std::string key, double& value, int& result, bool persist);
    void setUUid(std::string uuid);
    void RecvTask(stTask task);

    CrateConf const& conf() const { return conf_; }
    bool ready() const { return core_->ready(); }

private:
    std::shared_ptr<DataAccessInterface> store_;
    CrateConf conf_;
    std::unique_ptr<DataCenter> core_;
};

}  // namespace Crate
