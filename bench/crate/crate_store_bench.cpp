// The data center's store (memory table, snapshot table) beside SQLite in WAL mode with
// synchronous=NORMAL doing the same work in the same program:
//   - puts of 100,000 keys (the store as the save worker calls it, and end to end through the save
//     queue; SQLite with one transaction per put, and batched in one transaction for reference);
//   - gets of random keys out of 100,000 with 4 reader threads (one connection per thread for SQLite);
//   - writing one snapshot of 100,000 keys, and recovering them at start-up (SQLite: a WAL checkpoint,
//     and opening the database and reading every row).
// The ratios (store time / SQLite time, below 1 means the store is faster) are printed at the end.
// The puts above are not the same work: the store's puts reach the disk only with its next snapshot,
// SQLite's are in its log at once. The comparisons at equal durability come after them, measured in
// turn in one loop (so that the load of the machine hits both alike):
//   - 100,000 puts, then made durable: the store's snapshot written and synced; SQLite, one
//     transaction and a WAL checkpoint (TRUNCATE);
//   - the steady case, one durable flush per period: 100 changed keys of 100,000 per period, the
//     store writing its snapshot, SQLite committing one transaction with synchronous=FULL.
// Both sides run on the calling thread and the store's snapshot worker; run the program pinned to one
// core (taskset -c N) so that the ratio compares the same CPU budget. Ratios are of the medians.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "yqCrate/DataAccessInterface.h"
#include "yqCrate/DataCenter.h"

namespace {

constexpr int kKeys = 100000;

// A fresh folder under the system's temporary folder, removed with its content.
class BenchDir {
public:
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "crate-bench-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void CopyFile(std::string const& from, std::string const& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

std::string Key(int i) { return "robot/param/" + std::to_string(i); }
std::string Value(int i, int round) {
    return "value-" + std::to_string(round) + "-" + std::to_string(i * 7919 % 100003);
}

// ---- SQLite helpers ----

struct Sqlite {
    explicit Sqlite(std::string const& path) {
        sqlite3_open(path.c_str(), &db);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT NOT NULL) WITHOUT ROWID");
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", -1, &put, nullptr);
        sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?", -1, &get, nullptr);
    }
    ~Sqlite() {
        sqlite3_finalize(put);
        sqlite3_finalize(get);
        sqlite3_close(db);
    }
    void Exec(char const* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    void Put(std::string const& k, std::string const& v) {
        sqlite3_bind_text(put, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(put, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
    }
    std::string Get(std::string const& k) {
        sqlite3_bind_text(get, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        std::string out;
        if (sqlite3_step(get) == SQLITE_ROW) {
            out.assign(reinterpret_cast<char const*>(sqlite3_column_text(get, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(get, 0)));
        }
        sqlite3_reset(get);
        return out;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* get = nullptr;
};

// ---- puts ----

void BM_StorePut(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        auto store = std::make_unique<Crate::DataAccessInterface>(
            Crate::RecoverTableOptions{dir->path(), 5000, nullptr});
        ++round;
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) {
            store->Data_Add(Key(i), Value(i, round), true, true);
        }
        state.PauseTiming();
        store.reset();  // final snapshot, outside the timing
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StorePut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StorePutThroughSaveQueue(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        auto store = std::make_shared<Crate::DataAccessInterface>(
            Crate::RecoverTableOptions{dir->path(), 5000, nullptr});
        auto center = std::make_unique<Crate::DataCenter>(store, nullptr);
        center->recover(false);
        ++round;
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) {
            center->saveData(Key(i), Value(i, round), true);
        }
        center->WaitSavesApplied();
        state.PauseTiming();
        center.reset();
        store.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StorePutThroughSaveQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SqlitePut(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        auto db = std::make_unique<Sqlite>(dir->file("kv.db"));
        ++round;
        state.ResumeTiming();
        for (int i = 0; i < kKeys; ++i) {
            db->Put(Key(i), Value(i, round));  // one transaction per put
        }
        state.PauseTiming();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SqlitePut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SqlitePutBatched(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        auto db = std::make_unique<Sqlite>(dir->file("kv.db"));
        ++round;
        state.ResumeTiming();
        db->Exec("BEGIN");
        for (int i = 0; i < kKeys; ++i) {
            db->Put(Key(i), Value(i, round));
        }
        db->Exec("COMMIT");
        state.PauseTiming();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SqlitePutBatched)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- gets with 4 readers ----

BenchDir* g_getDir = nullptr;
Crate::DataAccessInterface* g_store = nullptr;
std::string g_sqlitePath;

std::once_flag g_getOnce;

void MakeGetFixtures() {
    g_getDir = new BenchDir();
    g_store = new Crate::DataAccessInterface(Crate::RecoverTableOptions{g_getDir->path(), 5000, nullptr});
    g_sqlitePath = g_getDir->file("kv.db");
    Sqlite db(g_sqlitePath);
    db.Exec("BEGIN");
    for (int i = 0; i < kKeys; ++i) {
        g_store->Data_Add(Key(i), Value(i, 0), true, true);
        db.Put(Key(i), Value(i, 0));
    }
    db.Exec("COMMIT");
    g_store->Data_Flush();
}

// Made once, by whichever thread comes first; the others wait (outside the timed loop).
void SetUpGetFixtures() { std::call_once(g_getOnce, &MakeGetFixtures); }

void BM_StoreGet(benchmark::State& state) {
    SetUpGetFixtures();
    std::mt19937 rng(state.thread_index() + 1);
    std::uniform_int_distribution<int> pick(0, kKeys - 1);
    std::vector<std::string> keys;
    for (int i = 0; i < 4096; ++i) keys.push_back(Key(pick(rng)));
    std::size_t n = 0;
    for (auto _ : state) {
        std::string v = g_store->Data_Get(keys[n++ & 4095]);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreGet)->Threads(4)->UseRealTime();

void BM_SqliteGet(benchmark::State& state) {
    SetUpGetFixtures();
    Sqlite db(g_sqlitePath);
    std::mt19937 rng(state.thread_index() + 1);
    std::uniform_int_distribution<int> pick(0, kKeys - 1);
    std::vector<std::string> keys;
    for (int i = 0; i < 4096; ++i) keys.push_back(Key(pick(rng)));
    std::size_t n = 0;
    for (auto _ : state) {
        std::string v = db.Get(keys[n++ & 4095]);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteGet)->Threads(4)->UseRealTime();

// ---- snapshot and recovery ----

void BM_StoreSnapshotWrite(benchmark::State& state) {
    SetUpGetFixtures();
    int round = 0;
    for (auto _ : state) {
        g_store->Data_Add(Key(round % kKeys), Value(round, 1), true, true);
        ++round;
        g_store->Data_Flush();  // one snapshot of all 100,000 keys, synced and renamed into place
    }
}
BENCHMARK(BM_StoreSnapshotWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SqliteCheckpoint(benchmark::State& state) {
    SetUpGetFixtures();
    Sqlite db(g_sqlitePath);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db.Exec("BEGIN");
        for (int i = 0; i < kKeys; i += 10) db.Put(Key(i), Value(i, 2 + round));
        db.Exec("COMMIT");
        ++round;
        state.ResumeTiming();
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}
BENCHMARK(BM_SqliteCheckpoint)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StoreRecovery(benchmark::State& state) {
    SetUpGetFixtures();
    g_store->Data_Flush();
    // A folder holding only the newest snapshot, so that recovery has nothing else to remove.
    BenchDir dir;
    std::string newest;
    for (auto const& f : g_store->table().snapshots().GetRecoverFile()) {
        newest = f.path;
        break;
    }
    std::string const copy = dir.file(newest.substr(newest.rfind('/') + 1));
    CopyFile(newest, copy);
    for (auto _ : state) {
        // Timed by hand: the store's destructor (freeing 100,000 entries twice) is not recovery.
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
        auto const start = std::chrono::steady_clock::now();
        std::string sub;
        store.Data_Rescover(sub, false);
        benchmark::DoNotOptimize(store.table().Size());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_StoreRecovery)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_SqliteOpenAndReadAll(benchmark::State& state) {
    SetUpGetFixtures();
    for (auto _ : state) {
        Sqlite db(g_sqlitePath);
        std::map<std::string, std::string> all;
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db.db, "SELECT k, v FROM kv", -1, &scan, nullptr);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            all.emplace(reinterpret_cast<char const*>(sqlite3_column_text(scan, 0)),
                        reinterpret_cast<char const*>(sqlite3_column_text(scan, 1)));
        }
        sqlite3_finalize(scan);
        benchmark::DoNotOptimize(all.size());
    }
}
BENCHMARK(BM_SqliteOpenAndReadAll)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- equal durability, interleaved ----

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of the whole process (caller and snapshot worker), in ms. On a shared, loaded machine the
// wall clock also holds the time other processes had the core; the CPU time is each side's own work
// (its waits for the disk excluded), printed beside the wall-clock ratio.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + ts.tv_nsec * 1e-6;
}

struct Spent {
    double wall = 0;
    double cpu = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Spent StoreBulkDurable(int round) {
    BenchDir dir;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
    double const c0 = ProcessCpuMs();
    auto const t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) store.Data_Add(Key(i), Value(i, round), true, true);
    store.Data_Flush();
    return {MsSince(t0), ProcessCpuMs() - c0};
}

Spent SqliteBulkDurable(int round) {
    BenchDir dir;
    Sqlite db(dir.file("kv.db"));
    double const c0 = ProcessCpuMs();
    auto const t0 = std::chrono::steady_clock::now();
    db.Exec("BEGIN");
    for (int i = 0; i < kKeys; ++i) db.Put(Key(i), Value(i, round));
    db.Exec("COMMIT");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return {MsSince(t0), ProcessCpuMs() - c0};
}

constexpr int kPerPeriod = 100;
constexpr int kPeriods = 20;

Spent StorePeriodic(Crate::DataAccessInterface& store, int round) {
    double const c0 = ProcessCpuMs();
    auto const t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPeriods; ++p) {
        for (int i = 0; i < kPerPeriod; ++i) {
            int const k = (round * kPeriods * kPerPeriod + p * kPerPeriod + i) * 37 % kKeys;
            store.Data_Add(Key(k), Value(k, round + 3), true, true);
        }
        store.Data_Flush();
    }
    return {MsSince(t0) / kPeriods, (ProcessCpuMs() - c0) / kPeriods};
}

Spent SqlitePeriodic(Sqlite& db, int round) {
    double const c0 = ProcessCpuMs();
    auto const t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPeriods; ++p) {
        db.Exec("BEGIN");
        for (int i = 0; i < kPerPeriod; ++i) {
            int const k = (round * kPeriods * kPerPeriod + p * kPerPeriod + i) * 37 % kKeys;
            db.Put(Key(k), Value(k, round + 3));
        }
        db.Exec("COMMIT");  // synchronous=FULL: the log is synced before COMMIT returns
    }
    return {MsSince(t0) / kPeriods, (ProcessCpuMs() - c0) / kPeriods};
}

void PrintPair(char const* label, char const* unit, std::vector<Spent> const& ours, std::vector<Spent> const& peer) {
    std::vector<double> ow, oc, pw, pc;
    for (auto const& x : ours) {
        ow.push_back(x.wall);
        oc.push_back(x.cpu);
    }
    for (auto const& x : peer) {
        pw.push_back(x.wall);
        pc.push_back(x.cpu);
    }
    std::printf("%-52s %8.3f  (median wall %.2f ms vs %.2f ms%s; CPU ratio %.3f, %.2f ms vs %.2f ms)\n", label,
                Median(ow) / Median(pw), Median(ow), Median(pw), unit, Median(oc) / Median(pc), Median(oc),
                Median(pc));
}

void PrintEqualDurability() {
    int const rounds = 7;
    std::vector<Spent> store, sqlite;
    for (int r = 0; r < rounds; ++r) {
        store.push_back(StoreBulkDurable(r));
        sqlite.push_back(SqliteBulkDurable(r));
    }
    std::printf("\nAt equal durability, store and SQLite in turn, %d rounds (ratios of the medians)\n", rounds);
    PrintPair("100,000 puts then durable", "", store, sqlite);

    BenchDir dir;
    Crate::DataAccessInterface st(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
    Sqlite db(dir.file("kv.db"));
    db.Exec("PRAGMA synchronous=FULL");
    db.Exec("BEGIN");
    for (int i = 0; i < kKeys; ++i) {
        st.Data_Add(Key(i), Value(i, 0), true, true);
        db.Put(Key(i), Value(i, 0));
    }
    db.Exec("COMMIT");
    st.Data_Flush();
    std::vector<Spent> ps, pq;
    for (int r = 0; r < rounds; ++r) {
        ps.push_back(StorePeriodic(st, r));
        pq.push_back(SqlitePeriodic(db, r));
    }
    PrintPair("one durable flush per period, 100 of 100,000 keys", " per period", ps, pq);
}

// Collects per-item times and prints the ratios after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            double const seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && it->second.value > 0) {
                times_[r.run_name.function_name] = 1e9 / it->second.value;  // ns per item
            } else {
                times_[r.run_name.function_name] = seconds * 1e9;  // ns per iteration
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](char const* label, char const* mine, char const* peer) {
            if (times_.count(mine) && times_.count(peer) && times_[peer] > 0) {
                std::printf("%-52s %8.3f  (%.1f ns vs %.1f ns)\n", label, times_[mine] / times_[peer],
                            times_[mine], times_[peer]);
            }
        };
        std::printf("\nRatios, store / SQLite (below 1: the store is faster)\n");
        std::printf(
            "(puts: not at equal durability, the store's reach the disk only with its next snapshot)\n");
        ratio("put in memory vs SQLite one transaction per put", "BM_StorePut", "BM_SqlitePut");
        ratio("put in memory vs SQLite batched in one transaction", "BM_StorePut", "BM_SqlitePutBatched");
        ratio("put through the save queue vs SQLite per put", "BM_StorePutThroughSaveQueue", "BM_SqlitePut");
        ratio("get, 4 readers", "BM_StoreGet", "BM_SqliteGet");
        ratio("snapshot of 100,000 keys vs WAL checkpoint", "BM_StoreSnapshotWrite", "BM_SqliteCheckpoint");
        ratio("recovery of 100,000 keys vs open and read all", "BM_StoreRecovery", "BM_SqliteOpenAndReadAll");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintEqualDurability();
    delete g_store;
    delete g_getDir;
    return 0;
}
