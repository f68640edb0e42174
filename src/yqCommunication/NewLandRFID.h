#pragma once
// NewLandRFID: the handler module "NewLandRFID" of the RFID reader link (protocol 17, codec
// comm::NewLandRFIDCodec).
//
// Task 2203 turns the scan loop on, orders an inventory (not on a simulated robot, whose type holds
// "ZZ") and answers "task_result" (2203, 0, id). Every tag record that arrives while the loop is on is
// listed (one entry per distinct EPC, first sighting count 0, each later sighting +1) and the whole list
// is published as JSON under "rfid" in the data pool ("set::data_pool"); a record carrying an end of
// inventory orders the next inventory. Task 2204 turns the loop off, empties the list, publishes "[]"
// and answers "task_result" (2204, 0, id).
//
// The JSON is an array of objects with the members EPC, TID, RSSI, ant, frequency, timestamp, phase,
// read_count, data, end (a string of the field's bytes, or null) and count. Bytes are written as JSON
// strings byte by byte: quote and backslash escaped, control bytes as \b \t \n \f \r or \u00XX, bytes
// from 0x80 as \u00XX (the byte's code point, so binary EPCs stay valid UTF-8 JSON), others as they are.
//
// Threading: the task handler runs on the broadcaster's thread, on_data on the connection's thread.
// The loop flag and the list are guarded by m_lock, which no bus call or send holds; m_publishLock
// keeps each change and its publication together, so "rfid" always ends with the latest list (a
// receiver of "set::data_pool" must not broadcast an RFID task on the same thread).

#include <QString>

#include <mutex>
#include <string>
#include <vector>

#include "yqCommunication/DataHandler.h"
#include "yqCommunication/NewLandRFIDCodec.h"

struct stTask;

class NewLandRFID : public DataHandler {
public:
    static constexpr char const* kName = "NewLandRFID";
    static constexpr int kStartScan = 2203;
    static constexpr int kStopScan = 2204;

    explicit NewLandRFID(QString const& name = QString::fromLatin1(kName));
    ~NewLandRFID() override;

    int initialize() override;
    void uninitialize() override {}
    // To every client connection; 0.
    int set_data(VosVariant const& value) override;
    void on_data(VosVariant const& value, unsigned long id) override;
    void on_status(comm::emNetStatus /*status*/, unsigned long /*id*/) override {}

    // "task"
    void GetRFIDScanTask(stTask const& task);
    // Sends one start command.
    void Scan();
    // Publishes list under "rfid".
    void PubToFront(std::vector<rfid::RFID>& list);

    bool scanning() const;
    std::vector<rfid::RFID> list() const;

    // The JSON text of a list (see the header comment).
    static std::string listJson(std::vector<rfid::RFID> const& list);

private:
    std::mutex m_publishLock;  // held from a change of the list to its publication (orders them)
    mutable std::mutex m_lock;
    bool is_scanning = false;           // guarded by m_lock
    std::vector<rfid::RFID> rfid_list;  // guarded by m_lock
};
