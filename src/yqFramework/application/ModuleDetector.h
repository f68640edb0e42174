#pragma once
// application::ModuleDetector: switches the loaded module set on the thread that owns it.

#include <QObject>
#include <QString>
#include <QStringList>

namespace application {

// The Qt object of the module detector. signal_switch_modules is connected to slot_switch_module of the
// same object with a queued connection, so a switch always runs later, on the thread that owns the
// object (the main thread, which runs the event loop), with its own copy of the list; switches requested
// from any thread run there one after the other, each complete before the next starts.
class ModuleDetector : public QObject {
    Q_OBJECT

public:
    // folder: where the module files are, ending with "/".
    explicit ModuleDetector(QString const& folder);
    // Uninitialises every module still loaded, then unloads every non-resident one, in name order.
    ~ModuleDetector() override;

    QString const& folder() const { return folder_; }

signals:
    void signal_switch_modules(QStringList modules);

public slots:
    // Uninitialises every module (residents included), unloads every non-resident one, loads each listed
    // module in list order (printing the loader's text for each; a failed load broadcasts "exception"
    // with 500 and 1 and the list goes on), initialises every module and broadcasts "loaded" with 1.
    void slot_switch_module(QStringList modules);

private:
    QString folder_;
};

}  // namespace application
