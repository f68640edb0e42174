/*
 * Writes what test modules do into one process-wide, mutex-guarded list of strings, and gets such
 * modules into the framework's table. Loading registers a creator, runs the loader and then looks
 * the module up by name. The log belongs to no module, so an entry written during destruction can
 * still be read afterwards.
 */
#include "framework_test_support.h"

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace fwtest {
namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;

framework::ModuleImpl* create_test_module(QString const& name) { return new TestModule(name); }

}  // namespace

void CallLog::add(std::string const& entry) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(entry);
}

std::vector<std::string> CallLog::take() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::vector<std::string> out;
    // Swapping under the lock empties the log in the same step, so no entry is returned twice or
    // lost between calls.
    out.swap(g_log);
    return out;
}

TestModule::TestModule(QString const& name) : framework::ModuleImpl(name) {}
TestModule::~TestModule() { CallLog::add(tag() + ".destroyed"); }

int TestModule::initialize() {
    ++inits;
    CallLog::add(tag() + ".initialize");
    return init_result;
}
void TestModule::uninitialize() {
    ++uninits;
    CallLog::add(tag() + ".uninitialize");
}

void TestModule::on_int(int value) { CallLog::add(tag() + ".int:" + std::to_string(value)); }
void TestModule::on_int_cref(int const& value) { CallLog::add(tag() + ".int_cref:" + std::to_string(value)); }
// Logs the incoming value before overwriting it: a caller passing 3 gets the entry "int_ref:3" and
// finds 7 in its variable.
void TestModule::on_int_ref_set7(int& value) {
    CallLog::add(tag() + ".int_ref:" + std::to_string(value));
    value = 7;
}
// std::to_string prints six decimals, so 1.5 is logged as "1.500000".
void TestModule::on_double(double value) { CallLog::add(tag() + ".double:" + std::to_string(value)); }
void TestModule::on_bool(bool value) { CallLog::add(tag() + ".bool:" + std::to_string(value)); }
void TestModule::on_string(std::string const& value) { CallLog::add(tag() + ".string:" + value); }
void TestModule::on_two_ints(int a, int b) {
    CallLog::add(tag() + ".two_ints:" + std::to_string(a) + "," + std::to_string(b));
}
void TestModule::on_append(std::string& text) { text += tag() + ";"; }
void TestModule::on_nothing() { CallLog::add(tag() + ".nothing"); }

TestModule* loadTestModule(QString const& name) {
    std::string const key = name.toStdString();
    framework::MemModuleFactory::instance().registerClass(key, &create_test_module);
    // A name already in the table also fails here, giving null although findTestModule might find
    // that module.
    if (framework::ModuleLoader::load(name, QString()) != 0) return nullptr;
    return findTestModule(name);
}

TestModule* findTestModule(QString const& name) {
    QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
    auto found = framework::ModuleImpl::s_modules.constFind(name);
    if (found == framework::ModuleImpl::s_modules.cend()) return nullptr;
    // The pointer does not own the module and dangles once it is destroyed.
    return dynamic_cast<TestModule*>(found.value().get());
}

void unloadEverything() {
    for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
    // Discards the ".destroyed" entries the unloads have just logged.
    CallLog::take();
}

}  // namespace fwtest
