// The JSON binding against hand-written RapidJSON and nlohmann JSON on one 50-member record
// (20 doubles, 16 ints, 6 bools, 6 texts, a list of 8 doubles and a pose).
//
// Each contender does the whole job a caller needs: reading = parse the text and fill every field,
// refusing a member of the wrong type; writing = build the document and print it compactly.
// The hand-written RapidJSON code comes twice: with RapidJSON's default parse flags (what one would
// write first) and with the flags the binding's whole-document reader uses (UTF-8 validation and
// exact number conversion, so that written doubles read back unchanged). After the runs the program
// prints each contender's time as a ratio to the hand-written RapidJSON code.

#include "JsonMaker/JsonMaker.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Each list names its members once and applies the macro X to every name; declaring, filling,
// reading and writing all expand from these lists. A name added here must also be added to
// JSONMAKER_MEMBERS in stFifty, or the hand-written output will no longer match the binding's.
#define BENCH_DOUBLES(X) \
    X(d00) X(d01) X(d02) X(d03) X(d04) X(d05) X(d06) X(d07) X(d08) X(d09) \
    X(d10) X(d11) X(d12) X(d13) X(d14) X(d15) X(d16) X(d17) X(d18) X(d19)
#define BENCH_INTS(X) \
    X(i00) X(i01) X(i02) X(i03) X(i04) X(i05) X(i06) X(i07) X(i08) X(i09) X(i10) X(i11) X(i12) X(i13) X(i14) X(i15)
#define BENCH_BOOLS(X) X(b00) X(b01) X(b02) X(b03) X(b04) X(b05)
#define BENCH_TEXTS(X) X(s00) X(s01) X(s02) X(s03) X(s04) X(s05)

struct stPose {
    double x = 0;
    double y = 0;
    double theta = 0;
    JSONMAKER_MEMBERS(x, y, theta)
};

// The lists give 20 + 16 + 6 + 6 = 48 members; series and pose make 50.
struct stFifty {
// The semicolon sits inside the macro because the lists put nothing between their entries.
#define DECLARE_DOUBLE(n) double n = 0;
#define DECLARE_INT(n) int n = 0;
#define DECLARE_BOOL(n) bool n = false;
#define DECLARE_TEXT(n) std::string n;
    BENCH_DOUBLES(DECLARE_DOUBLE)
    BENCH_INTS(DECLARE_INT)
    BENCH_BOOLS(DECLARE_BOOL)
    BENCH_TEXTS(DECLARE_TEXT)
    std::vector<double> series;
    stPose pose;
    // The order matters: HandWrite adds doubles, ints, bools, texts, series and pose in this
    // sequence, and main compares its text with the binding's byte for byte.
    JSONMAKER_MEMBERS(d00, d01, d02, d03, d04, d05, d06, d07, d08, d09, d10, d11, d12, d13, d14, d15, d16, d17,
                      d18, d19, i00, i01, i02, i03, i04, i05, i06, i07, i08, i09, i10, i11, i12, i13, i14, i15,
                      b00, b01, b02, b03, b04, b05, s00, s01, s02, s03, s04, s05, series, pose)
};

// One counter k runs through all four lists, so members get distinct numbers and texts: doubles
// use 1 to 20, ints 21 to 36, bools 37 to 42 and texts 43 to 48. For example d00 = 0.137 + 1000 /
// 4 = 250.137, i00 = 21 * 7919 - 50000 = 116299, b00 is false and s00 is "value text 43".
stFifty Sample() {
    stFifty r;
    int k = 1;
// k occurs twice in the value, so the increment stands behind a comma, which sequences it after
// the assignment. A k++ inside the expression would be unsequenced against the other use.
#define FILL_DOUBLE(n) r.n = k * 1.37e-1 + 1000.0 / (k + 3), ++k;
#define FILL_INT(n) r.n = k++ * 7919 - 50000;
#define FILL_BOOL(n) r.n = (k++ % 2) == 0;
#define FILL_TEXT(n) r.n = "value text " + std::to_string(k++);
    BENCH_DOUBLES(FILL_DOUBLE)
    BENCH_INTS(FILL_INT)
    BENCH_BOOLS(FILL_BOOL)
    BENCH_TEXTS(FILL_TEXT)
    r.series = {0.5, 1.25, -3.75, 1e-3, 42.0, 3.14159, 2.71828, -0.001};
    r.pose = stPose{12.345, -6.789, 1.5707963};
    return r;
}

// The binding writes the text that all readers parse, and main uses it as the reference for
// HandWrite.
std::string SampleText() {
    const stFifty record = Sample();
    std::string text;
    JsonMaker::Maker::ObjectToJson(record, text);
    return text;
}

// ---- Hand-written RapidJSON ---------------------------------------------------------------------

template <unsigned Flags>
bool HandRead(stFifty& r, const std::string& text) {
    // Members are looked up by name, so their order in the text does not matter and an absent one
    // leaves its field as it was. On a wrong type the function returns at once, with the fields
    // read before it already overwritten. FindMember searches linearly from the first member, so
    // later members cost more to find.
    rapidjson::Document d;
    d.Parse<Flags>(text.c_str());
    // Valid JSON that is not an object, such as [1], is refused here, since FindMember may only be
    // called on an object.
    if (d.HasParseError() || !d.IsObject()) return false;
    rapidjson::Value::MemberIterator it;
// IsNumber also accepts integers, so 3 in the text fills a double with 3.0.
#define READ_DOUBLE(n)                                                   \
    if ((it = d.FindMember(#n)) != d.MemberEnd()) {                      \
        if (!it->value.IsNumber()) return false;                         \
        r.n = it->value.GetDouble();                                     \
    }
// IsInt holds only for integers that fit a 32-bit int: both 3.0 and 3000000000 are refused.
#define READ_INT(n)                                                      \
    if ((it = d.FindMember(#n)) != d.MemberEnd()) {                      \
        if (!it->value.IsInt()) return false;                            \
        r.n = it->value.GetInt();                                        \
    }
#define READ_BOOL(n)                                                     \
    if ((it = d.FindMember(#n)) != d.MemberEnd()) {                      \
        if (!it->value.IsBool()) return false;                           \
        r.n = it->value.GetBool();                                       \
    }
// Assigning with the stored length keeps a text whole even if it contains an escaped null
// character.
#define READ_TEXT(n)                                                     \
    if ((it = d.FindMember(#n)) != d.MemberEnd()) {                      \
        if (!it->value.IsString()) return false;                         \
        r.n.assign(it->value.GetString(), it->value.GetStringLength());  \
    }
    BENCH_DOUBLES(READ_DOUBLE)
    BENCH_INTS(READ_INT)
    BENCH_BOOLS(READ_BOOL)
    BENCH_TEXTS(READ_TEXT)
    if ((it = d.FindMember("series")) != d.MemberEnd()) {
        if (!it->value.IsArray()) return false;
        // RunRead passes the same record on every pass; without the clear, series would grow by 8
        // values each time.
        r.series.clear();
        for (auto& v : it->value.GetArray()) {
            if (!v.IsNumber()) return false;
            r.series.push_back(v.GetDouble());
        }
    }
    if ((it = d.FindMember("pose")) != d.MemberEnd()) {
        rapidjson::Value& p = it->value;
        if (!p.IsObject()) return false;
        rapidjson::Value::MemberIterator m;
        if ((m = p.FindMember("x")) != p.MemberEnd()) {
            if (!m->value.IsNumber()) return false;
            r.pose.x = m->value.GetDouble();
        }
        if ((m = p.FindMember("y")) != p.MemberEnd()) {
            if (!m->value.IsNumber()) return false;
            r.pose.y = m->value.GetDouble();
        }
        if ((m = p.FindMember("theta")) != p.MemberEnd()) {
            if (!m->value.IsNumber()) return false;
            r.pose.theta = m->value.GetDouble();
        }
    }
    return true;
}

bool HandWrite(const stFifty& r, std::string& text) {
    rapidjson::Document d;
    d.SetObject();
    // Members, array elements and copied strings live in the document's allocator and are released
    // together with d.
    auto& a = d.GetAllocator();
// The name is a string literal, so RapidJSON keeps a pointer to it without copying; only the value
// is stored.
#define WRITE_NUMBER(n) d.AddMember(#n, r.n, a);
// Passing the allocator makes the value own a copy of the text.
#define WRITE_TEXT(n) d.AddMember(#n, rapidjson::Value(r.n.data(), static_cast<rapidjson::SizeType>(r.n.size()), a), a);
    BENCH_DOUBLES(WRITE_NUMBER)
    BENCH_INTS(WRITE_NUMBER)
    BENCH_BOOLS(WRITE_NUMBER)
    BENCH_TEXTS(WRITE_TEXT)
    rapidjson::Value series(rapidjson::kArrayType);
    for (double v : r.series) series.PushBack(v, a);
    // AddMember moves the value and leaves the local one null, so series, and likewise pose below,
    // must be complete before it is added.
    d.AddMember("series", series, a);
    rapidjson::Value pose(rapidjson::kObjectType);
    pose.AddMember("x", r.pose.x, a);
    pose.AddMember("y", r.pose.y, a);
    pose.AddMember("theta", r.pose.theta, a);
    d.AddMember("pose", pose, a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer refuses NaN and infinity, which JSON cannot express; the failure then arrives
    // here as false.
    if (!d.Accept(writer)) return false;
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

// ---- nlohmann JSON ------------------------------------------------------------------------------

bool NlohmannRead(stFifty& r, const std::string& text) {
    // With exceptions switched off, a syntax error yields a discarded value, which the next line
    // turns into false.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    nlohmann::json::iterator it;
// The N prefix is needed because the READ_ macros above are still defined, and redefining them
// with another body would be an error.
#define NREAD_DOUBLE(n)                                   \
    if ((it = j.find(#n)) != j.end()) {                   \
        if (!it->is_number()) return false;               \
        r.n = it->get<double>();                          \
    }
#define NREAD_INT(n)                                      \
    if ((it = j.find(#n)) != j.end()) {                   \
        if (!it->is_number_integer()) return false;       \
        r.n = it->get<int>();                             \
    }
#define NREAD_BOOL(n)                                     \
    if ((it = j.find(#n)) != j.end()) {                   \
        if (!it->is_boolean()) return false;              \
        r.n = it->get<bool>();                            \
    }
// get_ref hands out the stored string itself, so the text is copied once, straight into the field.
#define NREAD_TEXT(n)                                     \
    if ((it = j.find(#n)) != j.end()) {                   \
        if (!it->is_string()) return false;               \
        r.n = it->get_ref<const std::string&>();          \
    }
    BENCH_DOUBLES(NREAD_DOUBLE)
    BENCH_INTS(NREAD_INT)
    BENCH_BOOLS(NREAD_BOOL)
    BENCH_TEXTS(NREAD_TEXT)
    if ((it = j.find("series")) != j.end()) {
        if (!it->is_array()) return false;
        r.series.clear();
        for (const auto& v : *it) {
            if (!v.is_number()) return false;
            r.series.push_back(v.get<double>());
        }
    }
    if ((it = j.find("pose")) != j.end()) {
        if (!it->is_object()) return false;
        // Pairs each name with the address of its field. Spelling out the pair type in the first
        // entry lets the compiler deduce the list's type for the bare entries after it.
        for (auto [name, field] : {std::pair<const char*, double*>{"x", &r.pose.x}, {"y", &r.pose.y},
                                   {"theta", &r.pose.theta}}) {
            auto m = it->find(name);
            if (m == it->end()) continue;
            if (!m->is_number()) return false;
            *field = m->get<double>();
        }
    }
    return true;
}

bool NlohmannWrite(const stFifty& r, std::string& text) {
    nlohmann::json j = nlohmann::json::object();
#define NWRITE(n) j[#n] = r.n;
    BENCH_DOUBLES(NWRITE)
    BENCH_INTS(NWRITE)
    BENCH_BOOLS(NWRITE)
    BENCH_TEXTS(NWRITE)
    j["series"] = r.series;
    j["pose"] = {{"x", r.pose.x}, {"y", r.pose.y}, {"theta", r.pose.theta}};
    // dump without an indent prints compactly. Objects keep their keys sorted, so b00 comes first
    // here and not d00; that is why main does not compare this text with the binding's.
    text = j.dump();
    return true;
}

// ---- Benchmarks ---------------------------------------------------------------------------------

// The library's own flags for the binding's guarantees (strings checked for UTF-8, numbers converted
// exactly); the binding gives both itself, since the library's own forms misread hostile text.
constexpr unsigned kBindingFlags =
    rapidjson::kParseDefaultFlags | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

template <typename Read>
void RunRead(benchmark::State& state, Read read) {
    const std::string text = SampleText();
    // Living outside the loop, the record keeps the capacity of its strings and vector, so after
    // the first pass the readers mostly measure parsing and not the growth of the target.
    stFifty record;
    for (auto _ : state) {
        bool ok = read(record, text);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(record);
        // Marks the run as failed, which makes RatioReporter leave it out of the ratios.
        if (!ok) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <typename Write>
void RunWrite(benchmark::State& state, Write write) {
    const stFifty record = Sample();
    std::string text;
    for (auto _ : state) {
        bool ok = write(record, text);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(text);
        if (!ok) state.SkipWithError("write failed");
    }
}

// The lambda gives the binding the same (record, text) signature as the hand-written readers, so
// RunRead treats all contenders alike.
void Read_Binding(benchmark::State& s) {
    RunRead(s, [](stFifty& r, const std::string& t) { return JsonMaker::Maker::JsonToObject(r, t); });
}
void Read_RapidJsonHand(benchmark::State& s) { RunRead(s, HandRead<rapidjson::kParseDefaultFlags>); }
void Read_RapidJsonHandSameFlags(benchmark::State& s) { RunRead(s, HandRead<kBindingFlags>); }
void Read_Nlohmann(benchmark::State& s) { RunRead(s, NlohmannRead); }
void Write_Binding(benchmark::State& s) {
    RunWrite(s, [](const stFifty& r, std::string& t) { return JsonMaker::Maker::ObjectToJson(r, t); });
}
void Write_RapidJsonHand(benchmark::State& s) { RunWrite(s, HandWrite); }
void Write_Nlohmann(benchmark::State& s) { RunWrite(s, NlohmannWrite); }

// Each benchmark is registered under its function's name, and PrintRatios looks up those same
// names as strings; a rename must be made in both places.
BENCHMARK(Read_Binding);
BENCHMARK(Read_RapidJsonHand);
BENCHMARK(Read_RapidJsonHandSameFlags);
BENCHMARK(Read_Nlohmann);
BENCHMARK(Write_Binding);
BENCHMARK(Write_RapidJsonHand);
BENCHMARK(Write_Nlohmann);

// Collects the mean time per iteration of each run, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU time per operation, from the mean when repetitions are asked for.
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")) {
                // function_name is the bare name without suffixes such as a repetition count, so
                // it matches the lookups. A later result replaces an earlier one, which lets the
                // mean displace the single repetitions reported before it.
                times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        // Without this call the usual console table would not appear.
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        // Prints nothing if either side has no time, for instance when a filter left it out, or if
        // the base is zero. Times of 1500 and 1000 print as 1.50.
        const auto ratio = [this](const char* name, const char* base) {
            auto a = times_.find(name);
            auto b = times_.find(base);
            if (a == times_.end() || b == times_.end() || b->second <= 0) return;
            std::printf("  %-28s %6.2f x %s\n", name, a->second / b->second, base);
        };
        std::printf("\nRatios (CPU time per operation; below 1 is faster):\n");
        ratio("Read_Binding", "Read_RapidJsonHand");
        ratio("Read_Binding", "Read_RapidJsonHandSameFlags");
        // Isolates what the stricter parse flags cost, with the reading code unchanged.
        ratio("Read_RapidJsonHandSameFlags", "Read_RapidJsonHand");
        ratio("Read_Nlohmann", "Read_RapidJsonHand");
        ratio("Read_Binding", "Read_Nlohmann");
        ratio("Write_Binding", "Write_RapidJsonHand");
        ratio("Write_Nlohmann", "Write_RapidJsonHand");
        ratio("Write_Binding", "Write_Nlohmann");
    }

private:
    // Filled by ReportRuns while the benchmarks run and read by PrintRatios afterwards.
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever remains for the next check is unknown
    // and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The contenders must agree on what they read before their speed means anything.
    const std::string text = SampleText();
    stFifty viaBinding;
    stFifty viaHand;
    stFifty viaNlohmann;
    std::string fromHand;
    std::string fromNlohmann;
    // The hand-written text must equal the binding's exactly, in member order as well as number
    // formatting. The conditions run from left to right, so fromHand is filled before it is
    // compared.
    if (!JsonMaker::Maker::JsonToObject(viaBinding, text) || !HandRead<kBindingFlags>(viaHand, text) ||
        !NlohmannRead(viaNlohmann, text) || !HandWrite(Sample(), fromHand) || fromHand != text ||
        !NlohmannWrite(Sample(), fromNlohmann)) {
        std::fprintf(stderr, "contenders disagree on the sample record\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, since the table of times is empty until then.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
