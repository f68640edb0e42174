/*
 * Connects the message bus to the data center core: the constructor registers handlers that mostly
 * just forward to core_, and initialize() reads the configuration and restores the store. A
 * persisted change travels in a loop, from the store's listener out to the bus as
 * "DB_SUB_RecvChangedData", back into recvChangedData, and from there through the notification
 * queue to a bus call named after each subscriber. Recovery depends on the snapshot folder being
 * set first, and shutdown stops the core before the listener and log sink are taken away.
 */
#include "yqCrate/Crate.h"

#include <QCoreApplication>
#include <QDir>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqCrate/CrateLog.h"
#include "yqCrate/SingletonPtr.h"
#include "yqFramework/framework_export.h"

namespace Crate {
namespace {

// Installed as the log sink, which passes levels as plain int, hence the cast back to the enum.
void LogToService(int level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QString("Logger"), std::string("log"), std::string("Crate"),
                                       static_cast<common::LogLevel>(level), text);
}

}  // namespace

bool parseCrateConf(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out) {
    CrateConf conf;
    QMap<QString, QVariant> const sections = common::getConfigs(QString("Crate"), groups);
    QMap<QString, QVariant> const keys = sections.value(QString("Crate")).toMap();
    // An absent key keeps the default 8000. Text such as " 8080 " is trimmed to 8080, while "abc",
    // "-1" and "70000" (above 0xffff) all give 0.
    if (keys.contains("serverPort")) {
        bool ok = false;
        unsigned const port = keys.value("serverPort").toString().trimmed().toUInt(&ok);
        conf.serverPort = ok && port <= 0xffff ? static_cast<std::uint16_t>(port) : 0;
    }
    conf.websocketPro = keys.value("websocketPro").toString().toStdString();
    conf.websocketLog = keys.value("websocketLog").toString().toStdString();
    conf.snapshotFolder = keys.value("snapshotFolder").toString().trimmed().toStdString();
    out = VosVariant(conf);
    (void)code;
    return true;
}

// With programFolder "/opt/robot/bin", a configured "../data" becomes "/opt/robot/data",
// "/var/snap" stays as it is, and an empty setting gives "/opt/robot/bin".
std::string ResolveSnapshotFolder(std::string const& configured, std::string const& programFolder) {
    QString const base = programFolder.empty() ? QString(".") : QString::fromStdString(programFolder);
    QString const given = QString::fromStdString(configured);
    if (given.isEmpty()) {
        return QDir::cleanPath(base).toStdString();
    }
    if (QDir::isAbsolutePath(given)) {
        return QDir::cleanPath(given).toStdString();
    }
    return QDir::cleanPath(base + "/" + given).toStdString();
}

Crate::Crate(QString const& name) : framework::ModuleImpl(name) {
    // Set before the store and the core are created, so that lines they write while starting reach
    // the logging service too.
    SetLogSink(&LogToService);
    store_ = Singleton_Ptr::SingletonPtr<DataAccessInterface>::GetInstance();
    // The store announces persisted saves to the whole system; this module's own receiver queues them.
    store_->SetChangeListener([](std::string& key, std::string& data) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("DB_SUB_RecvChangedData"), key, data);
    });
    // Must be registered before initialize() asks for the configuration under the same module
    // name.
    common::ConfigReader::instance().registerParser(name, &parseCrateConf);

    register_interface("DB_Save_Data", &Crate::saveData, this);
    register_interface("DB_Get_Data", &Crate::getData, this);
    register_interface("DB_Del_Data", &Crate::delData, this);
    register_interface("DB_SUB_RecvChangedData", &Crate::recvChangedData, this);
    register_interface("DB_SetSubscriber", &Crate::setSubscribe, this);
    register_interface("DB_AppendDouble", &Crate::appendDoubleData, this);
    register_interface("uuid", &Crate::setUUid, this);
    register_interface("task", &Crate::RecvTask, this);

    // Starts "CrateRun" and "InnerDataThread"; they wait on their queues from now on.
    core_ = std::make_unique<DataCenter>(
        store_, [](std::string const& subscriber, std::string const& key, std::string const& value) {
            // Fresh copies for each delivery: the references point into the notifier's message,
            // which is handed to the key's next subscriber as well.
            std::string k = key;
            std::string v = value;
            framework::ModuleImpl::call(YQ_SENDER, subscriber, k, v);
        });
}

Crate::~Crate() {
    // Stopping comes first because the save worker still stores queued records here, which can
    // announce changes and write log lines. The store is shared and can outlive this object, so
    // its listener is removed explicitly.
    core_->Stop();
    store_->SetChangeListener(nullptr);
    SetLogSink(nullptr);
}

int Crate::initialize() {
    Log(kDebug, "===============Crate initialize==================", Echo::Plain);
    common::ConfigReader::instance().getConfigByCode(name(), conf_);
    Log(kDebug,
        "配置解析: " + std::to_string(conf_.serverPort) + "-" + conf_.websocketPro + "-" + conf_.websocketLog,
        Echo::Plain);
    // A nonzero return counts as no simulation, whatever the call may have left in the flag.
    bool simulation = false;
    if (common::ConfigReader::instance().getConfigByCode(QString("simulationState"), simulation) != 0) {
        simulation = false;
    }
    // Resolved once, from the program's folder (a robot's start script runs the host there), so a host
    // started from any other folder still finds its snapshots.
    std::string const programFolder =
        QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath().toStdString() : std::string();
    std::string const folder = ResolveSnapshotFolder(conf_.snapshotFolder, programFolder);
    store_->SetSnapshotFolder(folder);
    Log(kInfo, "snapshot folder: " + folder, Echo::Plain);
    Log(kInfo, std::string("数据中心开始恢复数据，仿真状态: ") + (simulation ? "1" : "0"), Echo::Plain);
    // The result is not passed on: a failed recovery is logged by the core, which becomes ready
    // with an empty store, and initialize() still returns 1.
    core_->recover(simulation);
    return 1;
}

// The destructor calls Stop() again; the core remembers that it has stopped and returns at once.
void Crate::uninitialize() { core_->Stop(); }

void Crate::saveData(std::string key, std::string value, bool persist) {
    // The bus name answers nothing; a refused save (full queue, stopping) is told to the caller through
    // its thread's bus error list.
    std::string const k = key;
    // The key is moved away here, so the error text uses the copy. Only a refusal becomes a bus
    // error; a save made before recovery returns kResultNotReady and leaves just a debug log line.
    if (core_->saveData(std::move(key), std::move(value), persist) == kResultRefused) {
        framework::ModuleImpl::set_error(framework::Error{1, kSaveRefusedError, "数据中心拒绝保存: " + k});
    }
}

void Crate::getData(std::string key, std::string& value, int& result) { core_->getData(std::move(key), value, result); }

void Crate::delData(std::string key, int& result) { core_->delData(std::move(key), result); }

// For persisted saves this is reached on the save worker through the store's listener, so it must
// stay a quick enqueue and not wait for saves.
void Crate::recvChangedData(std::string key, std::string value) {
    core_->recvChangedData(std::move(key), std::move(value));
}

void Crate::setSubscribe(std::string subscriber, std::string key) {
    core_->setSubscribe(std::move(subscriber), std::move(key));
}

void Crate::removeSubscribe(std::string subscriber) { core_->removeSubscribe(std::move(subscriber)); }

// value carries the addend in and the total out: with "2.500000" stored and value 1.5, the caller
// gets 4.0 and result 1, and "4.000000" is queued for storing.
void Crate::appendDoubleData(std::string key, double& value, int& result, bool persist) {
    core_->appendDoubleData(std::move(key), value, result, persist);
}

void Crate::setUUid(std::string uuid) { (void)uuid; }

void Crate::RecvTask(stTask task) { core_->recvTask(task.command, task.params); }

}  // namespace Crate

// The caller owns the returned module and gives it back through destory_module_impl, so that it is
// created and deleted inside the same library.
YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) { return new Crate::Crate(name); }

// Takes the address of the caller's pointer in order to null it, which makes a second call with
// the same variable do nothing.
YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module != nullptr && *module != nullptr) {
        delete *module;
        *module = nullptr;
    }
}
