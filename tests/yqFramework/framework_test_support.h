#pragma once
// Helpers shared by the framework tests: a configurable in-process module, loading it through the
// in-memory factory, a log of what handlers saw, and clean-up of the module table between tests.

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "yqFramework/ModuleImpl.h"

namespace fwtest {

// What handlers saw, in order; shared by all test modules of the process.
class CallLog {
public:
    static void add(std::string const& entry);
    static std::vector<std::string> take();
};

// A module whose handlers the test registers as it likes; records initialize()/uninitialize().
class TestModule : public framework::ModuleImpl {
public:
    explicit TestModule(QString const& name);
    ~TestModule() override;

    int initialize() override;
    void uninitialize() override;

    std::string tag() const { return name().toStdString(); }

    // Handlers that log "<module>.<handler>:<value>".
    void on_int(int value);
    void on_int_cref(int const& value);
    void on_int_ref_set7(int& value);
    void on_double(double value);
    void on_bool(bool value);
    void on_string(std::string const& value);
    void on_two_ints(int a, int b);
    void on_append(std::string& text);
    void on_nothing();

    // A test-provided body for "custom" (one int by reference).
    std::function<void(int&)> custom;
    void on_custom(int& value) {
        if (custom) custom(value);
    }

    int init_result = 0;
    int inits = 0;
    int uninits = 0;
};

// Loads a TestModule named name through the in-memory factory; null when the load fails.
TestModule* loadTestModule(QString const& name);
// The loaded module of that name as a TestModule, or null.
TestModule* findTestModule(QString const& name);
// Unloads every module, residents included.
void unloadEverything();

}  // namespace fwtest
