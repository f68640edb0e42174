// A plug-in library for the plug-in tests: the factory of "TestPlugin" (its objects named after the
// module test_module, so delivery reaches them) and two instance classes under "inst":
//  - "counter": steps at 100 Hz and reports each step as {1: step count}; init() sends
//    {0: "started"}; every delivered {id: value} is echoed back as {id + 100: value}.
//  - "thrower": its onUpdateData reads every value as an int, so any other value throws
//    boost::bad_any_cast.
// The navigation library's symbols are left to the host program, which exports them.
#include <atomic>

#include "basic/class_loader.h"
#include "plugin/plugin_manager.h"

using namespace yqind_libs;
using namespace yqind_libs::plugin;

namespace {

class CounterInst : public IInstController {
public:
    CounterInst() : IInstController("COUNTER") { frequency = 100; }
    ~CounterInst() override { worker->finish(); }

    bool init() override
    {
        if (data_callback)
            data_callback({{0, std::string("started")}});
        return true;
    }
    int intervalCall() override
    {
        int const steps = ++m_steps;
        if (data_callback)
            data_callback({{1, steps}});
        return 0;
    }
    void onUpdateData(const DataMap& data) override
    {
        DataMap echo;
        for (auto const& entry : data)
            echo.emplace(entry.first + 100, entry.second);
        if (data_callback)
            data_callback(echo);
    }

private:
    std::atomic<int> m_steps{0};
};

class ThrowerInst : public IInstController {
public:
    ThrowerInst() : IInstController("") {}
    ~ThrowerInst() override { worker->finish(); }

    bool init() override { return true; }
    int intervalCall() override { return 0; }
    void onUpdateData(const DataMap& data) override
    {
        for (auto const& entry : data)
            (void)boost::any_cast<int>(entry.second);
    }
};

std::unique_ptr<YqPlugin> makeTestPlugin()
{
    std::unique_ptr<YqPlugin> p(new YqPlugin());
    p->name = "test_module";
    return p;
}

struct Registration {
    Registration()
    {
        class_loader::regClass("inst", "counter", "CounterInst", [] { return static_cast<void*>(new CounterInst()); });
        class_loader::regClass("inst", "thrower", "ThrowerInst", [] { return static_cast<void*>(new ThrowerInst()); });
    }
} const g_registration;

PluginRegistrar const g_factory("TestPlugin", &makeTestPlugin);

}  // namespace
