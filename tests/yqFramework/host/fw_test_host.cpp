// A host program for the framework's integration tests: starts like yqRobot (core application, module
// detector, event loop) and adds one resident module, "TestControl", that prints what the modules report
// and drives the run:
//   - every "fixture_event" text is printed as "event: <text>", every "exception" as
//     "exception <code> <level>", every "loaded" as "loaded <value>";
//   - after the first "loaded", when FW_SWITCH is set, it calls "switch_module" with its comma-separated
//     names; after the last expected "loaded" it ends the event loop.
// Lines are flushed at once so that the test sees them in order even if the host crashes.

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/application/CoreApplication.h"

namespace {

void print_line(std::string const& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

class TestControl : public framework::ModuleImpl {
public:
    TestControl() : framework::ModuleImpl(QStringLiteral("TestControl")) {
        register_interface("fixture_event", &TestControl::on_event, this);
        register_interface("exception", &TestControl::on_exception, this);
        register_interface("loaded", &TestControl::on_loaded, this);
        register_interface("host_answer", &TestControl::on_host_answer, this);
        char const* names = std::getenv("FW_SWITCH");
        if (names != nullptr) switch_to_ = QString::fromUtf8(names).split(',', Qt::SkipEmptyParts);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    static framework::ModuleImpl* create_impl() { return new TestControl(); }

private:
    void on_event(std::string const& text) { print_line("event: " + text); }
    void on_exception(int code, int level) {
        print_line("exception " + std::to_string(code) + " " + std::to_string(level));
    }
    void on_host_answer(int& value) { value = 42; }
    void on_loaded(int value) {
        print_line("loaded " + std::to_string(value));
        ++loaded_;
        if (loaded_ == 1 && !switch_to_.isEmpty()) {
            framework::ModuleImpl::call(YQ_SENDER, "switch_module", switch_to_);
            return;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }

    QStringList switch_to_;
    int loaded_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    application::CoreApplication<QCoreApplication> app(argc, argv);
    framework::ResidentModuleFactory::instance().registerClass("TestControl", &TestControl::create_impl);
    for (QString const& name : {QStringLiteral("TestControl"), QStringLiteral("MainModuleDetector")}) {
        if (framework::ModuleLoader::load(name, QString()) != 0) {
            print_line(framework::ModuleLoader::last_error_string().toStdString());
            return -1;
        }
        framework::ModuleLoader::initialize(name);
    }
    int result = app.exec();
    print_line("event loop ended " + std::to_string(result));
    return result;
}
