// Peripheral links: CRC-16/XMODEM of the picker codec beside Boost.CRC's crc_optimal<16, 0x1021, 0, 0,
// false, false> on the same bytes; one picker report frame read by the codec (frame checks, JSON
// binding) beside nlohmann JSON parsing the same body and reading the same members into the record;
// the RFID handler's sighting and publication with 500 distinct EPCs, 10 reports each. Compare the
// pairs as ratios.

#include <benchmark/benchmark.h>

#include <boost/crc.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/NewLandRFID.h"
#include "yqCommunication/PickerCodec.h"
#include "yqCommunication/PickerRecords.h"

namespace {

// Repeatable test bytes: the first three are 7, 138 and 13 (269 cut to its low eight bits). As 131
// is odd, all 256 byte values occur once before the pattern repeats.
std::string benchBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

void BM_PickerCrc16(benchmark::State& state) {
    PickerCodec codec;
    std::string const bytes = benchBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The codec takes the length as 16 bits. The largest size registered, 16384, fits; an Arg
        // above 65535 would wrap and checksum fewer bytes than SetBytesProcessed claims.
        benchmark::DoNotOptimize(codec.crc_ccitt(reinterpret_cast<unsigned char const*>(bytes.data()),
                                                 static_cast<std::uint16_t>(bytes.size())));
    }
    // Reported as bytes per second, so the three sizes can be compared with each other and with
    // Boost.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PickerCrc16)->Arg(64)->Arg(1024)->Arg(16384);

void BM_BoostCrc16(benchmark::State& state) {
    std::string const bytes = benchBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new object for each pass, because process_bytes continues from the checksum so far and
        // would otherwise chain the iterations together.
        boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
        crc.process_bytes(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Keep these sizes equal to those of BM_PickerCrc16, or the pairs no longer match up.
BENCHMARK(BM_BoostCrc16)->Arg(64)->Arg(1024)->Arg(16384);

// Adjacent raw literals are joined into one JSON text with no line breaks. Both report benchmarks
// read this body, and the nlohmann one looks its members up by name, so a renamed or dropped key
// has to be followed there.
std::string const kReportBody =
    R"({"msgType":0,"seqNum":12,"errorState":[{"type":1,"node":"lift","info":"none"}],"status":{"runMode":1,)"
    R"("emergStopBtnFront":0,"emergStopBtnBack":0,"emergStopBtnLeft":0,"emergStopBtnRight":0,"safetyEdgeFront":0,)"
    R"("safetyEdgeBack":0,"topStopper":0,"bottomStopper":0,"fallingDetection":0},)"
    R"("rotate":{"state":2,"position":0.5,"speed":0.0,"leftStatus":0,"rightStatus":0},)"
    R"("stretch":{"state":2,"position":12.5,"speed":0.1,"leftStatus":0,"rightStatus":0},)"
    R"("finger":{"state":2,"position":0.0,"speed":0.0,"leftStatus":1,"rightStatus":1},)"
    R"("lift":{"state":2,"position":700.0,"speed":0.0,"leftStatus":0,"rightStatus":0},)"
    R"("vision":{"state":2,"position":0.0,"speed":0.0,"leftStatus":0,"rightStatus":0},)"
    R"("forkDetect":[{"id":0,"type":1,"state":0},{"id":1,"type":1,"state":0}],)"
    R"("trays":[{"id":0,"type":1,"state":1},{"id":1,"type":1,"state":0},{"id":2,"type":1,"state":0}],)"
    R"("mode":1,"version":"pv-1.4.2","lastUpdate":1700000000000})";

void BM_PickerReportThroughCodec(benchmark::State& state) {
    PickerCodec codec;
    // Framed once before the loop, so only the decoding is measured and not the building of the
    // frame.
    std::string const frame = PickerCodec::frame(kReportBody);
    for (auto _ : state) {
        // A fresh variant per pass, so no result is carried over and its construction and
        // destruction are part of the time, like those of the Report in the peer.
        VosVariant value;
        codec.multi_decode(frame, &value);
        benchmark::DoNotOptimize(value.IsType<picker::Report>());
    }
}
BENCHMARK(BM_PickerReportThroughCodec);

// Lookup by at() throws when a key is missing, so a body that no longer fits stops the benchmark
// instead of timing a half-filled record. The state is cast from its integer without a range
// check.
void benchModule(nlohmann::json const& j, picker::ModuleStatus& m) {
    m.state = static_cast<picker::ModuleState>(j.at("state").get<int>());
    m.position = j.at("position").get<double>();
    m.speed = j.at("speed").get<double>();
    m.leftStatus = j.at("leftStatus").get<int>();
    m.rightStatus = j.at("rightStatus").get<int>();
}

// Serves both forkDetect and trays, whose entries have the same id, type and state. The output is
// cleared first, so a reused vector would not gather entries from earlier calls.
void benchTrays(nlohmann::json const& j, std::vector<picker::TrayStatus>& out) {
    out.clear();
    for (auto const& t : j) {
        out.push_back({t.at("id").get<int>(), t.at("type").get<int>(),
                       static_cast<picker::MaterialSensorStatus>(t.at("state").get<int>())});
    }
}

void BM_PickerReportThroughNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing into a document tree is inside the loop, and the members are then copied out of
        // it; the two together are the counterpart of one multi_decode call.
        nlohmann::json const j = nlohmann::json::parse(kReportBody);
        picker::Report r;
        r.msgType = static_cast<picker::MessageType>(j.at("msgType").get<int>());
        r.seqNum = j.at("seqNum").get<std::uint64_t>();
        for (auto const& e : j.at("errorState")) {
            r.errorState.push_back(
                {e.at("type").get<int>(), e.at("node").get<std::string>(), e.at("info").get<std::string>()});
        }
        auto const& s = j.at("status");
        r.status.runMode = s.at("runMode").get<int>();
        r.status.fallingDetection = s.at("fallingDetection").get<int>();
        benchModule(j.at("rotate"), r.rotate);
        benchModule(j.at("stretch"), r.stretch);
        benchModule(j.at("finger"), r.finger);
        benchModule(j.at("lift"), r.lift);
        benchModule(j.at("vision"), r.vision);
        benchTrays(j.at("forkDetect"), r.forkDetect);
        benchTrays(j.at("trays"), r.trays);
        r.mode = static_cast<picker::ModeType>(j.at("mode").get<int>());
        r.version = j.at("version").get<std::string>();
        r.lastUpdate = j.at("lastUpdate").get<std::uint64_t>();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PickerReportThroughNlohmann);

// 500 distinct EPCs, each reported 10 times: every report looks the EPC up and publishes the list.
void BM_RfidPublish500Epcs(benchmark::State& state) {
    // All 5000 reports are made before timing. The rounds are the outer loop, so an EPC comes back
    // only after the other 499 have been reported.
    std::vector<rfid::RFID> reports;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 500; ++i) {
            rfid::RFID r;
            // The explicit length 3 takes exactly the three raw bytes before the digits. The
            // numbers run from 100000 to 100499, so every EPC has the same length of nine bytes.
            r.EPC = std::string("\xE2\x80\x11", 3) + std::to_string(100000 + i);
            reports.push_back(r);
        }
    }
    for (auto _ : state) {
        // A new handler for each pass, so sightings from one pass do not carry into the next: the
        // first round brings 500 new EPCs, and the nine after it repeat them.
        NewLandRFID handler;
        // The lambda is called on the spot, so that the command can be set on a task within the
        // argument itself. The start command goes in before the first report.
        handler.GetRFIDScanTask([] {
            stTask t;
            t.command = NewLandRFID::kStartScan;
            return t;
        }());
        // Wrapping the report in a VosVariant happens inside the loop, so its cost counts towards
        // the handler's time.
        for (rfid::RFID const& r : reports) handler.on_data(VosVariant(r), 0);
        benchmark::DoNotOptimize(handler.list().size());
    }
    // An item is one report, so a pass counts 5000 items and the rate is reports per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reports.size()));
}
// The count is fixed at two passes, so the library does not search for an iteration number of its
// own.
BENCHMARK(BM_RfidPublish500Epcs)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
BENCHMARK_MAIN();
