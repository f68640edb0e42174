// NewLandRFID: the RFID reader's scan loop and tag list.
#include "yqCommunication/NewLandRFID.h"

#include "yqCommon/ClassFactory.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"

namespace {

struct RFIDScannerRegister {
    static framework::ModuleImpl* creator(QString const& /*name*/) { return new NewLandRFID(); }
};

common::ClassRegistrar<framework::MemModuleFactory> const s_rfidScannerRegister(NewLandRFID::kName,
                                                                                &RFIDScannerRegister::creator);

// Appends one field to out as a JSON value. An absent field becomes null while a present but empty
// one becomes "", so a reader can tell them apart.
void rfidJsonBytes(std::string& out, std::optional<std::string> const& field) {
    static char const kHex[] = "0123456789ABCDEF";
    if (!field) {
        out += "null";
        return;
    }
    out.push_back('"');
    for (char c : *field) {
        // Plain char may be signed; without the cast, bytes from 0x80 could be negative and give
        // wrong table indexes below.
        auto const b = static_cast<unsigned char>(c);
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (b < 0x20 || b >= 0x80) {
                    out += "\\u00";
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

NewLandRFID::NewLandRFID(QString const& name) : DataHandler(name) {
    register_interface("task", &NewLandRFID::GetRFIDScanTask, this);
}

NewLandRFID::~NewLandRFID() = default;

int NewLandRFID::initialize() {
    getRobotType();
    return 0;
}

int NewLandRFID::set_data(VosVariant const& value) { return send_data(value, ~0UL, comm::MODE_CLIENT); }

bool NewLandRFID::scanning() const {
    // The flag is written on the task's thread and read on the connection's, hence the lock even
    // for a single bool.
    std::lock_guard<std::mutex> lock(m_lock);
    return is_scanning;
}

std::vector<rfid::RFID> NewLandRFID::list() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return rfid_list;
}

std::string NewLandRFID::listJson(std::vector<rfid::RFID> const& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        rfid::RFID const& r = list[i];
        if (i > 0) out.push_back(',');
        std::pair<char const*, std::optional<std::string> const*> const fields[] = {{"EPC", &r.EPC},
                                                                                    {"TID", &r.TID},
                                                                                    {"RSSI", &r.RSSI},
                                                                                    {"ant", &r.ant},
                                                                                    {"frequency", &r.frequency},
                                                                                    {"timestamp", &r.timestamp},
                                                                                    {"phase", &r.phase},
                                                                                    {"read_count", &r.read_count},
                                                                                    {"data", &r.data},
                                                                                    {"end", &r.end}};
        out.push_back('{');
        for (auto const& [name, field] : fields) {
            out += '"' + std::string(name) + "\":";
            rfidJsonBytes(out, *field);
            // The comma is unconditional because the count member follows the last field. A record
            // with only EPC "A" gives {"EPC":"A","TID":null, and so on up to
            // "end":null,"count":0}.
            out.push_back(',');
        }
        out += "\"count\":" + std::to_string(r.count) + "}";
    }
    out.push_back(']');
    return out;
}

// Handles the two scan commands and ignores others. Both branches send their answer after the
// locks are released.
void NewLandRFID::GetRFIDScanTask(stTask const& task) {
    if (task.command == kStartScan) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set before the start command goes out, because on_data drops records that arrive
            // while the flag is off.
            is_scanning = true;
        }
        // For a type holding "ZZ" no command is sent, but the flag is on and the task is still
        // answered with 0.
        if (m_robotType.find("ZZ") == std::string::npos) {
            logout(common::info, ",收到RFID识别任务,开始循环执行");
            Scan();
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kStartScan, 0, task.task_id);
    } else if (task.command == kStopScan) {
        {
            // m_publishLock is taken before m_lock, as in on_data; the reverse order in one place
            // could deadlock the two threads.
            std::lock_guard<std::mutex> order(m_publishLock);
            std::vector<rfid::RFID> empty;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                is_scanning = false;
                rfid_list.clear();
            }
            // m_lock is already released here, while m_publishLock keeps a concurrent on_data from
            // publishing between the clearing and this empty list.
            PubToFront(empty);
        }
        // The stop is answered like the start, so the sender of the task learns it ended.
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kStopScan, 0, task.task_id);
    }
}

// Counts the tag, publishes the list and keeps the loop running: a record with an end element
// orders the next inventory. Values that are not an rfid::RFID are ignored.
void NewLandRFID::on_data(VosVariant const& value, unsigned long /*id*/) {
    rfid::RFID record;
    if (!value.GetData(record)) return;
    // Publishing in the order of the changes: a list taken before a stop never lands after its "[]".
    std::unique_lock<std::mutex> order(m_publishLock);
    std::vector<rfid::RFID> snapshot;
    bool publish = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Leaving here also skips the Scan() at the end, which is how the loop stops after a stop
        // task.
        if (!is_scanning) return;
        // A record without an EPC, such as a bare end of inventory, changes nothing in the list
        // and so publishes nothing.
        if (record.EPC) {
            bool found = false;
            for (rfid::RFID& entry : rfid_list) {
                if (entry.EPC && *entry.EPC == *record.EPC) {
                    // The first sighting is stored with the decoder's count of 0, so three reports
                    // of one EPC leave a single entry with count 2.
                    ++entry.count;
                    found = true;
                    break;
                }
            }
            if (!found) rfid_list.push_back(record);
            // The copy lets m_lock go before the bus call, so scanning() and list() need not wait
            // for the publication.
            snapshot = rfid_list;
            publish = true;
        }
    }
    if (publish) PubToFront(snapshot);
    // Released before the next command is sent, so a stop task does not wait for the send.
    order.unlock();
    // Any end value counts here, whatever its bytes; the record's own tag has been published by
    // then.
    if (record.end) Scan();
}

void NewLandRFID::Scan() {
    logout(common::info, "NewLandRFID begin scan");
    set_data(VosVariant(rfid::StartScan));
}

void NewLandRFID::PubToFront(std::vector<rfid::RFID>& list) {
    std::string const text = listJson(list);
    logout(common::info, "get rfid tags json: " + text);
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), std::string("rfid"), text);
}
