#pragma once
// The module's only entry into the store: one memory table behind five calls. The module reaches the
// process-wide instance through Singleton_Ptr::SingletonPtr<Crate::DataAccessInterface>::GetInstance();
// tests build their own with a temporary snapshot folder and a short flush period.
//
// Threading: as MemTable (any thread; Data_Rescover once, before the first save or delete).

#include <string>

#include "yqCrate/MemTable.h"

namespace Crate {

class DataAccessInterface {
public:
    DataAccessInterface() = default;
    explicit DataAccessInterface(RecoverTableOptions options) : table_(std::move(options)) {}

    // MemTable::Add.
    bool Data_Add(std::string key, std::string data, bool persist, bool replace) {
        return table_.Add(std::move(key), std::move(data), persist, replace);
    }
    // MemTable::Get: the stored text, or empty.
    std::string Data_Get(std::string key) { return table_.Get(std::move(key)); }
    // MemTable::Delete: true when a key was removed.
    bool Data_Delete(std::string key) { return table_.Delete(std::move(key)); }
    // Start-up recovery with the simulation flag (snapshots under "../log/" + sub then). True when the
    // store was restored (or there was nothing to restore); false when snapshot files exist but none
    // could be read (the store starts empty, the files stay).
    bool Data_Rescover(std::string& sub, bool simulation) {
        table_.SetSimulation(simulation);
        return table_.RescoverLastData(sub);
    }
    // The folder of the snapshot files ("../log/" + sub below it in simulation); set before recovery.
    void SetSnapshotFolder(std::string folder) { table_.SetSnapshotFolder(std::move(folder)); }
    // Waits until every persisted change made so far is on disk; true when it is.
    bool Data_Flush() { return table_.Flush(); }
    void SetChangeListener(MemTable::ChangeListener listener) { table_.SetChangeListener(std::move(listener)); }

    MemTable& table() { return table_; }

private:
    MemTable table_;
};

}  // namespace Crate
