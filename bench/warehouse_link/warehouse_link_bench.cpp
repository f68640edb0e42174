// Warehouse link hot paths:
//  - a batch of 100 task orders (each with two way points) decoded by WCSCodec (nlohmann JSON) beside
//    RapidJSON parsing the same text and filling the same records with the same checks;
//  - a register write over HTTP on 127.0.0.1: request, "task" 1598, the responder's "task_result",
//    answer; beside a plain cpp-httplib server answering the same body at once (the transport alone).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <httplib.h>
#include <rapidjson/document.h>

#include <chrono>
#include <thread>

#include "kit/loopback_peers.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/QCommunicationThread.h"
#include "yqCommunication/WCSCodec.h"
#include "yqCommunication/WCSRecords.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// Builds one compact document of 100 orders, so order 7 has task_id "t7" and target x 7.5. Way
// point A has no control_limit while B has one, so both decoders meet the present and the absent
// case. An order member added here also has to be read in rapidOrders, or the two benchmarks no
// longer do the same work.
std::string batch100() {
    std::string text = "{\"requests\":[";
    for (int i = 0; i < 100; ++i) {
        if (i > 0) text += ",";
        text += "{\"task_id\":\"t" + std::to_string(i) + "\",\"command\":2101,\"robot_id\":\"1\",\"priority\":2," +
                "\"target_pose\":{\"x\":" + std::to_string(i) + ".5,\"y\":1.25,\"theta\":0.5}," +
                "\"way_points\":[{\"point_name\":\"A\",\"pose\":{\"x\":1.5,\"y\":2}},{\"point_name\":\"B\"," +
                "\"pose\":{\"x\":3,\"y\":4},\"control_limit\":{\"max_vel\":1.2}}],\"need_response\":true}";
    }
    return text + "]}";
}

void BM_OrdersNlohmannCodec(benchmark::State& state) {
    std::string const text = batch100();
    WCSCodec codec;
    // The text and the codec are made once outside the loop; the variant is fresh per pass, so its
    // construction and destruction are timed with the decoding.
    for (auto _ : state) {
        VosVariant out;
        codec.decode(text, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OrdersNlohmannCodec)->Unit(benchmark::kMicrosecond);

// The same records from RapidJSON, with the same type checks for the members this text holds.
bool rapidOrders(std::string const& text, comm::WCSCommandRequests& out) {
    rapidjson::Document d;
    // Parse with a length copies what it needs into the document and leaves the text unchanged, so
    // the same text serves every pass.
    d.Parse(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject()) return false;
    auto const it = d.FindMember("requests");
    if (it == d.MemberEnd() || !it->value.IsArray()) return false;
    // An absent member counts as success and leaves v at its default; only a member that is
    // present but not a number fails.
    auto num = [](rapidjson::Value const& o, char const* k, double& v) {
        auto const m = o.FindMember(k);
        if (m == o.MemberEnd()) return true;
        if (!m->value.IsNumber()) return false;
        v = m->value.GetDouble();
        return true;
    };
    for (auto const& e : it->value.GetArray()) {
        if (!e.IsObject()) return false;
        comm::WCSCommandRequest r;
        auto const id = e.FindMember("task_id");
        auto const cmd = e.FindMember("command");
        // These two members are required. A false return from inside the loop leaves the orders
        // already appended in the output.
        if (id == e.MemberEnd() || !id->value.IsString() || cmd == e.MemberEnd() || !cmd->value.IsInt()) return false;
        r.task_id = id->value.GetString();
        r.command = cmd->value.GetInt();
        // From here on members are optional: one that is absent or of the wrong kind is passed
        // over and the field keeps its default. Only a non-number inside a pose or control_limit
        // rejects the batch.
        if (auto m = e.FindMember("robot_id"); m != e.MemberEnd() && m->value.IsString()) r.robot_id = m->value.GetString();
        if (auto m = e.FindMember("priority"); m != e.MemberEnd() && m->value.IsInt()) r.priority = m->value.GetInt();
        if (auto m = e.FindMember("target_pose"); m != e.MemberEnd() && m->value.IsObject()) {
            if (!num(m->value, "x", r.target_pose.x) || !num(m->value, "y", r.target_pose.y) ||
                !num(m->value, "theta", r.target_pose.theta)) {
                return false;
            }
        }
        if (auto m = e.FindMember("way_points"); m != e.MemberEnd() && m->value.IsArray()) {
            for (auto const& p : m->value.GetArray()) {
                stRobotPath w;
                if (auto n = p.FindMember("point_name"); n != p.MemberEnd() && n->value.IsString()) w.point_name = n->value.GetString();
                if (auto n = p.FindMember("pose"); n != p.MemberEnd() && n->value.IsObject()) {
                    if (!num(n->value, "x", w.pose.x) || !num(n->value, "y", w.pose.y)) return false;
                }
                if (auto n = p.FindMember("control_limit"); n != p.MemberEnd() && n->value.IsObject()) {
                    if (!num(n->value, "max_vel", w.control_limit.max_vel)) return false;
                }
                r.way_points.push_back(std::move(w));
            }
        }
        if (auto m = e.FindMember("need_response"); m != e.MemberEnd() && m->value.IsBool()) r.need_response = m->value.GetBool();
        out.requests.push_back(std::move(r));
    }
    return true;
}

void BM_OrdersRapidJson(benchmark::State& state) {
    std::string const text = batch100();
    for (auto _ : state) {
        comm::WCSCommandRequests out;
        rapidOrders(text, out);
        // Wrapping the records gives this benchmark the same end product as the codec, a
        // VosVariant, so that cost is counted on both sides.
        VosVariant v(out);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_OrdersRapidJson)->Unit(benchmark::kMicrosecond);

// Reports every "task" at once, on the calling thread.
class Responder : public framework::ModuleImpl {
public:
    explicit Responder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &Responder::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void task(stTask const& t) {
        // Echoes the order's own command and task_id with a 0 between them, before task returns.
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), static_cast<int>(t.command), 0, t.task_id);
    }
};
// Registered during static initialisation, so the name is known before main runs. The same string
// is used to load and unload the module.
common::ClassRegistrar<framework::MemModuleFactory> const g_responder(
    "WarehouseBenchResponder", [](QString const& name) -> framework::ModuleImpl* { return new Responder(name); });

// Both HTTP benchmarks post this body, so the request costs the same in each.
std::string const kWrite = R"({"b_read":false,"m_data":[{"100":1}],"session_id":1})";

// The library may call this function several times while it settles the iteration count, so each
// call sets up and tears down the whole link, outside the timed loop.
void BM_RegisterWriteOverHttp(benchmark::State& state) {
    framework::ModuleLoader::load("WarehouseBenchResponder", QString());
    int const port = testkit::freeTcpPort();
    stRobotConfig base;
    base.robot_type = "AB-ZZ-1";
    // The uuid carries the port less 10000, for example "8080" for port 18080, while the client
    // below dials the full port.
    base.uuid = std::to_string(port - 10000);
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
    comm::stCommConfig record;
    record.type = 6;
    record.mode = 2;
    record.protocol = 12;
    record.pattern = 4;
    record.host = "127.0.0.1";
    record.port = 1;
    record.bind_host = "127.0.0.1";
    record.online_check_proto = "";
    auto* thread = new QCommunicationThread(record);
    thread->Begin();
    httplib::Client client("127.0.0.1", port);
    // Waits for the server to come up, pausing 10 ms after each failed try, about 2 s of pauses at
    // most. Any HTTP answer ends the wait, whatever its status.
    for (int i = 0; i < 200 && !client.Get("/healthz"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto _ : state) {
        auto const r = client.Post("/wcstask", kWrite, "application/json");
        // The result is tested first because it holds no response to read after a transport
        // failure.
        if (!r || r->status != 200) state.SkipWithError("write failed");
    }
    // The link is ended and deleted before the responder it calls is unloaded.
    thread->End();
    delete thread;
    framework::ModuleLoader::unload("WarehouseBenchResponder");
}
// Real time is measured because much of the work runs off the benchmark's own thread, whose CPU
// time would miss it.
BENCHMARK(BM_RegisterWriteOverHttp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainHttpServerSameBody(benchmark::State& state) {
    httplib::Server server;
    std::string const answer = R"({"b_read":false,"b_success":true,"m_data":[{"100":1}],"session_id":1})";
    server.Post("/wcstask", [&](httplib::Request const&, httplib::Response& res) {
        res.set_content(answer, "application/json");
    });
    // Binding before the thread starts makes the chosen port known to the client.
    int const port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    for (auto _ : state) {
        auto const r = client.Post("/wcstask", kWrite, "application/json");
        if (!r) state.SkipWithError("request failed");
    }
    // Stopping makes listen_after_bind return, so the join can finish; the thread uses the server
    // by reference and must end before it is destroyed.
    server.stop();
    t.join();
}
BENCHMARK(BM_PlainHttpServerSameBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The Qt application object must exist before the benchmarks use Qt and outlive them all.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
