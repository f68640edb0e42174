// The dispatch controller tests' stand-ins and fixture.
#include "ruv_controller_env.h"

#include <QFileInfo>

#include <mutex>

#include "build_paths.h"
#include "convoy_test_env.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace ruvcontrollertest {

namespace {

std::mutex g_tableMutex;
std::map<int, int> g_table;
std::vector<std::string> g_exceptionCalls;
std::vector<std::string> g_podCalls;
std::map<std::string, std::string> g_dataPool;
int g_dataResult = 1;
std::string g_dataValue = "0";

class ConvoyRobotTables : public framework::ModuleImpl {
public:
    explicit ConvoyRobotTables(QString const& name) : framework::ModuleImpl(name) {
        register_interface("get::exception_map", &ConvoyRobotTables::table, this);
        register_interface("exception", &ConvoyRobotTables::exception, this);
        register_interface("DB_Get_Data", &ConvoyRobotTables::data, this);
        register_interface("set::logical_material", &ConvoyRobotTables::material, this);
        register_interface("set::shelf_info", &ConvoyRobotTables::shelf, this);
        register_interface("set::data_pool", &ConvoyRobotTables::pool, this);
        register_interface("task", &ConvoyRobotTables::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void table(std::map<int, int>& out) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        out = g_table;
    }
    void exception(int module, int code) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_exceptionCalls.push_back(std::to_string(module) + " " + std::to_string(code));
    }
    void material(int id, int direction) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_podCalls.push_back("material " + std::to_string(id) + " " + std::to_string(direction));
    }
    void shelf(std::string const& code) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_podCalls.push_back("shelf " + code);
    }
    void task(stTask const& task) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_podCalls.push_back("task " + task.task_id.substr(0, 2) + " " + std::to_string(task.command) + " " +
                             std::to_string(task.sub_command));
    }
    void pool(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_dataPool[key] = value;
    }
    void data(std::string key, std::string& value, int& result) {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        if (key != "total_mileage") return;
        result = g_dataResult;
        if (g_dataResult == 1) value = g_dataValue;
    }
};

}  // namespace

void resetExecutor() {
    if (!framework::ModuleLoader::contains(QStringLiteral("ConvoyExecutor"))) {
        framework::ModuleLoader::load(QStringLiteral("ConvoyExecutor"),
                                      QFileInfo(QString(YQ_CONVOY_EXECUTOR)).absolutePath() + QLatin1Char('/'));
    }
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::clear", true);
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::answerCancels", false);
}

std::vector<std::string> executorLines() {
    std::vector<std::string> lines;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::lines", lines);
    return lines;
}

std::vector<rcs::RobotTask> executorTasks() {
    std::vector<rcs::RobotTask> tasks;
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("ConvoyExecutor"), "executor::tasks", tasks);
    return tasks;
}

std::vector<std::string> executorLinesStartingWith(std::string const& prefix) {
    std::vector<std::string> out;
    for (std::string const& line : executorLines()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

void resetTables() {
    static bool const registered = framework::MemModuleFactory::instance().registerClass(
        "ConvoyRobotTables", [](QString const& name) -> framework::ModuleImpl* { return new ConvoyRobotTables(name); });
    (void)registered;
    if (!framework::ModuleLoader::contains(QStringLiteral("ConvoyRobotTables"))) {
        framework::ModuleLoader::load(QStringLiteral("ConvoyRobotTables"), QString());
    }
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_table.clear();
    g_exceptionCalls.clear();
    g_podCalls.clear();
    g_dataPool.clear();
    g_dataResult = 1;
    g_dataValue = "0";
}

void setExceptionTable(std::map<int, int> const& table) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_table = table;
}

std::vector<std::string> exceptionCalls() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return g_exceptionCalls;
}

std::string dataPoolValue(std::string const& key) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto const found = g_dataPool.find(key);
    return found == g_dataPool.end() ? std::string("<none>") : found->second;
}

std::vector<std::string> podCalls() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return g_podCalls;
}

void setDataCenterAnswer(int result, std::string const& value) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_dataResult = result;
    g_dataValue = value;
}

void resetTaskState() {
    auto state = RUV::RuvTaskState::instance();
    state->exception_stop = false;
    state->stop = false;
    state->remote_auth = false;
    state->charge = false;
    state->camera_closed = false;
    state->lamp_state = 3;
    state->map_switch_flag = false;
    state->empty_move_precision = 0.0;
    state->loaded_move_precision = 0.0;
    // The task last given too: the state is the process's, and the tests of a suite share a process.
    state->update_task(RUV::RuvTaskState::TaskInfo{});
}

Bench::Bench(std::int32_t vehicleKind, bool bindNode) {
    convoytest::resetConvoyLog();
    resetExecutor();
    resetTables();
    resetTaskState();
    convoy::RUVController::Settings settings;
    settings.vehicleKind = vehicleKind;
    controller = std::make_unique<convoy::RUVController>(settings);
    if (bindNode) controller->setCommNode(&node);
}

Bench::~Bench() {
    controller.reset();
    resetTaskState();
}

std::vector<std::string> messagesOf(std::string const& function) {
    std::vector<std::string> out;
    for (convoytest::ConvoyLine const& line : convoytest::convoyLines()) {
        if (line.function == function) out.push_back(line.message);
    }
    return out;
}

bool logged(std::string const& message) { return convoytest::countMessage(message) > 0; }

}  // namespace ruvcontrollertest
