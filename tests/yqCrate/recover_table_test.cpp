// Snapshot files: when they are written, what they hold, how older ones are pruned, and recovery from
// the files robots hold (including damaged and cut files written by older software).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "yqCrate/DataAccessInterface.h"
#include "crate_test_util.h"

namespace recover_table_test {

namespace {

using cratetest::FakeClock;
using cratetest::Record;
using cratetest::SnapshotNames;
using cratetest::WaitFor;

// Base time in milliseconds. Fixture names and fake clocks are offsets from it, so a test can
// state the exact file name it expects, such as Name(kT0 + 1000) for a snapshot one second later.
constexpr std::uint64_t kT0 = 1700000000000ull;

std::string Name(std::uint64_t t) { return "Recover" + std::to_string(t) + ".txt"; }

// Parses one snapshot file into a map. A file that does not parse marks the test as failed but
// does not stop it, because the fatal ASSERT macros cannot be used in a function that returns a
// value. If a key is repeated, the map keeps its first record.
std::map<std::string, std::string> ReadSnapshot(std::string const& path) {
    std::vector<std::pair<std::string, std::string>> recs;
    EXPECT_TRUE(cratetest::ParseSnapshot(testkit::readFile(path), recs)) << path;
    return std::map<std::string, std::string>(recs.begin(), recs.end());
}

// Picks the snapshot by the number in its name, not by modification time or text order, and skips
// names without a readable time. Returns an empty string when there is none, so callers that poll
// must expect that until the first file appears.
std::string Newest(std::string const& folder) {
    auto names = SnapshotNames(folder);
    std::string best;
    std::uint64_t bestT = 0;
    for (auto const& n : names) {
        std::uint64_t t = 0;
        // With >= a name whose time is 0 can still be chosen, since bestT starts at 0.
        if (Crate::ParseSnapshotTime(n, t) && t >= bestT) {
            bestT = t;
            best = n;
        }
    }
    return best.empty() ? best : folder + "/" + best;
}

// A store whose snapshot period runs on the fake clock. The store keeps following the clock after
// construction, so tests declare the clock first: locals are destroyed in reverse order, and the
// clock then outlives the store.
struct Store {
    explicit Store(std::string const& folder, FakeClock* clock, std::uint64_t period = 5000)
        : facade(Crate::RecoverTableOptions{folder, period, clock ? clock->fn() : nullptr}) {}
    Crate::DataAccessInterface facade;
    std::uint64_t snapshots() { return facade.table().snapshots().SnapshotsWritten(); }
};

TEST(CrateSnapshot, FirstChangeIsWrittenAtOnceInKeyOrder) {
    testkit::TempDir dir;
    FakeClock clock;
    clock.ms = kT0;
    Store s(dir.path(), &clock);
    ASSERT_TRUE(s.facade.Data_Add("b", "2", true, true));
    ASSERT_TRUE(s.facade.Data_Add("a", "1", true, true));
    // Reaching one snapshot before any flush shows that the first change is written without being
    // asked for. The flush after it then forces out whatever that snapshot missed, although the
    // clock has not moved.
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() >= 1; }));
    ASSERT_TRUE(s.facade.Data_Flush());
    // Both changes are on disk; the first snapshot may hold only the first one.
    std::string const bytes = testkit::readFile(Newest(dir.path()));
    // "b" was added before "a", so equal bytes here prove that records are ordered by key and not
    // by arrival.
    EXPECT_EQ(bytes, Record("a", "1") + Record("b", "2"));
    // Only the first name is fixed. If the two changes went into separate files, the second
    // carries a later name, which is why the content check goes through Newest.
    EXPECT_EQ(SnapshotNames(dir.path()).front(), Name(kT0));
}

TEST(CrateSnapshot, ThrottlesToOnePerPeriodAndFlushesByTimer) {
    testkit::TempDir dir;
    FakeClock clock;
    clock.ms = kT0;
    Store s(dir.path(), &clock);
    s.facade.Data_Add("a", "1", true, true);
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 1; }));
    clock.advance(1000);
    s.facade.Data_Add("b", "2", true, true);
    // That nothing happens cannot be polled for, so this is a real pause that gives the worker
    // time to write too early. The fake clock stands still at kT0 + 1000 meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.snapshots(), 1u) << "a second change within the period is not written at once";
    // No later change arrives: the timer writes it once the period has passed.
    clock.advance(4100);
    // The clock is now at kT0 + 5100, past the 5000 ms period that began with the first snapshot
    // at kT0.
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 2; }));
    auto const data = ReadSnapshot(Newest(dir.path()));
    EXPECT_EQ(data, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST(CrateSnapshot, ThirdChangeAfterThePeriodHoldsAllThree) {
    testkit::TempDir dir;
    FakeClock clock;
    clock.ms = kT0;
    Store s(dir.path(), &clock);
    s.facade.Data_Add("a", "1", true, true);
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 1; }));
    clock.advance(1000);
    s.facade.Data_Add("b", "2", true, true);
    clock.advance(5000);
    s.facade.Data_Add("c", "3", true, true);
    // The worker may take "b" only after the clock has moved on: it then writes "a" and "b" at once and
    // keeps "c" for the next period, which this clock reaches only when moved again.
    ASSERT_TRUE(WaitFor([&] { return ReadSnapshot(Newest(dir.path())).size() == 3 || s.snapshots() == 2; }));
    // Example of the slow path: "a" and "b" are written at kT0 + 6000, so "c" is not due before
    // kT0 + 11000, and advancing by 5001 reaches kT0 + 11001.
    if (ReadSnapshot(Newest(dir.path())).size() != 3) {
        clock.advance(5001);
    }
    ASSERT_TRUE(WaitFor([&] { return ReadSnapshot(Newest(dir.path())).size() == 3; }));
    // The longest legal sequence is "a", then "a" and "b", then all three.
    EXPECT_LE(s.snapshots(), 3u);
}

// The third argument of Data_Add decides whether a change reaches the disk. With false the value
// is readable at once, and a flush succeeds because it has nothing to write.
TEST(CrateSnapshot, ChangesKeptInMemoryOnlyWriteNothing) {
    testkit::TempDir dir;
    FakeClock clock;
    Store s(dir.path(), &clock);
    ASSERT_TRUE(s.facade.Data_Add("k", "v", false, true));
    EXPECT_TRUE(s.facade.Data_Flush());
    EXPECT_TRUE(SnapshotNames(dir.path()).empty());
    EXPECT_EQ(s.facade.Data_Get("k"), "v");
}

// Four old files plus the new one make five, and the two oldest, kT0 - 4000 and kT0 - 3000, must
// go. No recovery runs first, so pruning has to find the older files in the folder itself.
TEST(CrateSnapshot, KeepsTheNewSnapshotAndTheTwoNewestBefore) {
    testkit::TempDir dir;
    // D oldest ... A newest.
    for (std::uint64_t t : {kT0 - 4000, kT0 - 3000, kT0 - 2000, kT0 - 1000}) {
        testkit::writeFile(dir.file(Name(t)), Record("old", std::to_string(t)));
    }
    FakeClock clock;
    clock.ms = kT0;
    Store s(dir.path(), &clock);
    s.facade.Data_Add("k", "v", true, true);
    ASSERT_TRUE(s.facade.Data_Flush());
    EXPECT_EQ(SnapshotNames(dir.path()),
              (std::vector<std::string>{Name(kT0 - 2000), Name(kT0 - 1000), Name(kT0)}));
}

// Recovery first reads a file named one hour ahead of the clock. Later snapshots must still get
// higher names, or the next recovery would prefer the old data.
TEST(CrateSnapshot, ClockSetBackStillWritesAtOnceUnderANewerName) {
    testkit::TempDir dir;
    std::uint64_t const future = kT0 + 3600000;
    testkit::writeFile(dir.file(Name(future)), Record("k", "old"));
    FakeClock clock;
    clock.ms = kT0 + 10000;
    Store s(dir.path(), &clock);
    std::string sub;
    ASSERT_TRUE(s.facade.Data_Rescover(sub, false));
    s.facade.Data_Add("k", "1", true, true);
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 1; }));
    clock.ms = kT0;  // set back after the snapshot: the next change is written at once
    // The clock now reads ten seconds before the last write. If the store waited for the period to
    // pass on this clock, the change would be held for about fifteen seconds of clock time.
    s.facade.Data_Add("k", "2", true, true);
    ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 2; }));
    // Names never go back in time, so recovery (which goes by the names) finds the latest data.
    EXPECT_EQ(ReadSnapshot(Newest(dir.path())).at("k"), "2");
    // The two snapshots are named future + 1 and future + 2: each name is one above the highest so
    // far while the clock lags behind.
    EXPECT_EQ(Newest(dir.path()), dir.file(Name(future + 2)));
}

TEST(CrateSnapshot, DeletedKeyIsAbsentFromTheNextSnapshot) {
    testkit::TempDir dir;
    FakeClock clock;
    Store s(dir.path(), &clock);
    s.facade.Data_Add("a", "1", true, true);
    s.facade.Data_Add("b", "2", true, true);
    ASSERT_TRUE(s.facade.Data_Flush());
    EXPECT_TRUE(s.facade.Data_Delete("a"));
    // The second delete returns false because the key is already gone.
    EXPECT_FALSE(s.facade.Data_Delete("a"));
    clock.advance(6000);
    ASSERT_TRUE(s.facade.Data_Flush());
    // A snapshot holds the full table, not a list of changes, so a deletion is recorded simply by
    // the key being absent.
    EXPECT_EQ(ReadSnapshot(Newest(dir.path())), (std::map<std::string, std::string>{{"b", "2"}}));
}

// The folder does not exist at first, so the write fails, is logged, and the flush returns false.
// The change must stay pending: after the folder is made, only the clock moves, and no further
// Data_Add triggers the retry.
TEST(CrateSnapshot, MissingFolderIsReportedAndRetriedLater) {
    testkit::TempDir dir;
    std::string const folder = dir.file("later");
    cratetest::LogCapture log;
    FakeClock clock;
    Store s(folder, &clock);
    s.facade.Data_Add("k", "v", true, true);
    ASSERT_TRUE(WaitFor([&] { return log.contains("创建文件失败：Recover"); }));
    EXPECT_FALSE(s.facade.Data_Flush());
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    clock.advance(6000);
    ASSERT_TRUE(WaitFor([&] { return !SnapshotNames(folder).empty(); }));
    EXPECT_EQ(ReadSnapshot(Newest(folder)).at("k"), "v");
}

TEST(CrateSnapshot, FailedWriteLeavesNoPartialFileAndKeepsOlderSnapshots) {
    testkit::TempDir dir;
    std::vector<std::string> older;
    for (std::uint64_t t : {kT0 - 3000, kT0 - 2000, kT0 - 1000}) {
        older.push_back(Name(t));
        testkit::writeFile(dir.file(Name(t)), Record("k", std::to_string(t)));
    }
    cratetest::LogCapture log;
    FakeClock clock;
    clock.ms = kT0;
    Store s(dir.path(), &clock);
    // Files of this process may not grow beyond 1000 bytes for a moment: the snapshot write fails.
    auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the process may raise it again afterwards. SIGXFSZ must
    // be ignored first, since its default action ends the process; when ignored, the write returns
    // an error instead.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    s.facade.Data_Add("big", std::string(5000, 'x'), true, true);
    // The result is stored and checked later, so that the limit, which holds for the whole
    // process, is lifted before anything else has to write a file.
    bool const flushed = s.facade.Data_Flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(flushed);
    EXPECT_TRUE(log.contains("写入文件失败"));
    EXPECT_EQ(SnapshotNames(dir.path()), older) << "older snapshots stay, nothing cut appears";
    EXPECT_EQ(cratetest::ListNames(dir.path()), older) << "the temporary file is removed";
    // The next attempt, one period later, succeeds and prunes.
    clock.advance(6000);
    // A count of three is not enough, because the three older files already give it before the
    // retry. A new name is not enough either, because it appears before the oldest file is pruned.
    // Both together mean the retry is complete.
    ASSERT_TRUE(WaitFor([&] { return SnapshotNames(dir.path()).size() == 3 && Newest(dir.path()) != dir.file(older.back()); }));
    EXPECT_EQ(ReadSnapshot(Newest(dir.path())).at("big").size(), 5000u);
}

TEST(CrateSnapshot, FailedFileSyncAbandonsTheSnapshotAndKeepsOlderOnes) {
    testkit::TempDir dir;
    std::vector<std::string> older;
    for (std::uint64_t t : {kT0 - 3000, kT0 - 2000, kT0 - 1000}) {
        older.push_back(Name(t));
        testkit::writeFile(dir.file(Name(t)), Record("k", std::to_string(t)));
    }
    cratetest::LogCapture log;
    FakeClock clock;
    clock.ms = kT0;
    // Declared before the store because the hook below refers to it for as long as the store may
    // write, and atomic because the store's worker can read it while the test changes it.
    std::atomic<bool> syncWorks{false};
    Crate::RecoverTableOptions options{dir.path(), 5000, clock.fn()};
    // While syncWorks is false the real Fsync is not called at all; afterwards the hook passes on
    // its result.
    options.syncFile = [&](Crate::WriteTool& file) { return syncWorks.load() && file.Fsync(); };
    Crate::DataAccessInterface store(options);
    store.Data_Add("k", "new", true, true);
    EXPECT_FALSE(store.Data_Flush());
    EXPECT_TRUE(log.contains("Fsync failed."));
    EXPECT_EQ(cratetest::ListNames(dir.path()), older) << "no new name, no temporary file, nothing pruned";
    syncWorks = true;
    clock.advance(6000);
    // The new snapshot reaches its name before the oldest is pruned, so wait for both.
    ASSERT_TRUE(WaitFor([&] {
        auto const newest = ReadSnapshot(Newest(dir.path()));
        // count comes before at, which would throw on a missing key. The older files also hold
        // "k", so the value has to be compared to tell the new snapshot from them.
        return newest.count("k") && newest.at("k") == "new" && SnapshotNames(dir.path()).size() == 3u;
    }));
}

// The folder sync comes after the file has its final name, so here the new snapshot is visible
// even though the flush fails. Until the folder is synced that name might not survive a power
// loss, so nothing older may be pruned.
TEST(CrateSnapshot, FailedFolderSyncKeepsEveryOlderSnapshot) {
    testkit::TempDir dir;
    std::vector<std::string> names;
    for (std::uint64_t t : {kT0 - 3000, kT0 - 2000, kT0 - 1000}) {
        names.push_back(Name(t));
        testkit::writeFile(dir.file(Name(t)), Record("k", std::to_string(t)));
    }
    FakeClock clock;
    clock.ms = kT0;
    Crate::RecoverTableOptions options{dir.path(), 5000, clock.fn()};
    options.syncFolder = [](std::string const&) { return false; };
    Crate::DataAccessInterface store(options);
    store.Data_Add("k", "new", true, true);
    EXPECT_FALSE(store.Data_Flush());
    // The worker may already have written (and failed) once for the change before the flush asked
    // again, so a second failed snapshot one millisecond later may lie beside the first.
    names.push_back(Name(kT0));
    std::vector<std::string> const listed = cratetest::ListNames(dir.path());
    for (std::string const& name : names) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
            << name << ": the new snapshot is in place, the older ones all stay";
    }
    for (std::string const& name : listed) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end() || name == Name(kT0 + 1))
            << "unexpected file " << name;
    }
}

TEST(CrateSnapshot, StoppingWritesAFinalSnapshot) {
    testkit::TempDir dir;
    FakeClock clock;
    {
        // With a 60000 ms period and a clock that never moves, the timer cannot write "b". Only
        // the destructor at the end of this scope can.
        Store s(dir.path(), &clock, 60000);
        s.facade.Data_Add("a", "1", true, true);
        ASSERT_TRUE(WaitFor([&] { return s.snapshots() == 1; }));
        s.facade.Data_Add("b", "2", true, true);  // within the period: waits for the timer
    }
    EXPECT_EQ(ReadSnapshot(Newest(dir.path())), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

// ---- recovery fixtures ----

struct FixtureFile {
    std::string name;
    std::string bytes;
    std::int64_t mtimeSec = 0;  // 0: leave as written
};

// One folder before recovery and the expected state after it. The field ok is the result of
// Data_Rescover, and data is the whole table, not a sample.
struct RecoveryCase {
    char const* label;
    std::vector<FixtureFile> files;
    bool ok;
    std::map<std::string, std::string> data;
    // Must be given in the order ListNames returns, which is by byte value: "Recover1.txt.bak"
    // comes before "Recover17..." and "recover1.txt" comes last.
    std::vector<std::string> remaining;  // every name left in the folder
};

// dropFromEnd must not exceed the size: the subtraction would wrap around and substr would return
// the whole string uncut.
std::string Cut(std::string s, std::size_t dropFromEnd) { return s.substr(0, s.size() - dropFromEnd); }

// Values tell which file a key came from: "new" is in the newer file n1, "old" in n0, and "c"
// normally only in n0. A damaged newest file gives the records before the damage, older files fill
// in missing keys, and all files stay. An intact newest file is used alone and the older ones are
// removed.
std::vector<RecoveryCase> RecoveryCases() {
    std::string const two = Record("a", "new") + Record("b", "new");
    std::string const older = Record("a", "old") + Record("b", "old") + Record("c", "old");
    std::string const n1 = Name(kT0 + 1000), n0 = Name(kT0);
    std::string badThird = two + Record("c", "new");
    // Offset 3 is the last byte of the third record's marker, so "yqmz" becomes "yqmX" while the
    // two records before it stay readable.
    badThird[two.size() + 3] = 'X';
    // The intact first record is not enough here: a total of 0 makes the file damaged, and with no
    // other file to use the recovery fails and "a" is not kept.
    std::string zeroTotal = Record("a", "1") + "yqmz" + cratetest::U64(0);
    // The total of 18 is right (8 + 1 + 8 + 1), but the key length says 0 although a key byte
    // follows. Because the total is right, the reader can step over this record and still find
    // "z".
    std::string malformed = "yqmz" + cratetest::U64(18) + cratetest::U64(0) + "k" + cratetest::U64(1) + "v";
    malformed += Record("z", "ok");
    // A file ending in part of a marker ("yq", "yqm") counts as intact, so the older file is
    // removed and "c" does not return. A cut inside a body is damage: Cut(two, 2) leaves "b" with
    // only "n", and the older "old" is used rather than the fragment. A total of 1u << 30 in a
    // 12-byte file is damage too.
    return {
        {"no_file", {}, true, {}, {}},
        {"one_intact_file", {{n0, two}}, true, {{"a", "new"}, {"b", "new"}}, {n0}},
        {"newest_damaged_at_third_marker", {{n1, badThird}, {n0, older}}, true,
         {{"a", "new"}, {"b", "new"}, {"c", "old"}}, {n0, n1}},
        {"newest_cut_inside_total", {{n1, Record("a", "new") + "yqmz" + std::string("\x15\x00\x00", 3)}, {n0, older}}, true,
         {{"a", "new"}, {"b", "old"}, {"c", "old"}}, {n0, n1}},
        {"newest_cut_inside_marker", {{n1, Record("a", "new") + "yq"}, {n0, older}}, true, {{"a", "new"}}, {n1}},
        {"newest_cut_inside_body", {{n1, Cut(two, 2)}, {n0, older}}, true,
         {{"a", "new"}, {"b", "old"}, {"c", "old"}}, {n0, n1}},
        // A 0-byte file is what a crash can leave, never an empty store (that is written as a cut marker).
        {"newest_zero_bytes_falls_back_and_keeps_both", {{n1, ""}, {n0, older}}, true,
         {{"a", "old"}, {"b", "old"}, {"c", "old"}}, {n0, n1}},
        {"cut_marker_alone_is_an_empty_store", {{n1, "yqm"}, {n0, older}}, true, {}, {n1}},
        {"every_file_damaged", {{n1, "garbage!"}, {n0, "yqmz" + cratetest::U64(1u << 30)}}, false, {}, {n0, n1}},
        {"zero_total_is_damage", {{n0, zeroTotal}}, false, {}, {n0}},
        {"malformed_record_is_skipped", {{n0, malformed}}, true, {{"z", "ok"}}, {n0}},
        {"repeated_key_keeps_first", {{n0, Record("k", "1") + Record("k", "2")}}, true, {{"k", "1"}}, {n0}},
        {"name_time_beats_modification_time",
         {{n1, Record("k", "named-newer"), 1000000}, {n0, Record("k", "touched-later"), 2000000000}}, true,
         {{"k", "named-newer"}}, {n1}},
        {"file_without_time_counts_as_oldest",
         {{"Recover_copy.txt", Record("k", "copy"), 2000000000}, {n0, Record("k", "named")}}, true,
         {{"k", "named"}}, {n0}},
        {"copy_is_used_when_alone", {{"Recover_copy.txt", Record("k", "copy")}}, true, {{"k", "copy"}},
         {"Recover_copy.txt"}},
        {"other_names_are_no_snapshots",
         {{"recover1.txt", Record("k", "x")}, {"Recover1.txt.bak", Record("k", "y")}, {n0, Record("k", "z")}}, true,
         {{"k", "z"}}, {"Recover1.txt.bak", n0, "recover1.txt"}},
        {"same_modification_time_both_listed",
         {{n1, "broken", 1000000}, {n0, Record("k", "v"), 1000000}}, true, {{"k", "v"}}, {n0, n1}},
        {"temporary_file_is_ignored_and_removed",
         {{Name(kT0 + 5000) + ".tmp", Record("k", "tmp")}, {n0, Record("k", "v")}}, true, {{"k", "v"}}, {n0}},
    };
}

// The parameterized cases run under the suite name Fixtures/CrateRecovery, separate from the plain
// CrateRecovery tests below, so a test filter must name both to run all of them.
class CrateRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(CrateRecovery, RestoresAsDocumented) {
    auto const& c = GetParam();
    testkit::TempDir dir;
    for (auto const& f : c.files) {
        ASSERT_TRUE(testkit::writeFile(dir.file(f.name), f.bytes));
        // Times are set after the content is written, since writing would update them again. Both
        // entries, access and modification, get the same value.
        if (f.mtimeSec != 0) {
            timespec times[2] = {{f.mtimeSec, 0}, {f.mtimeSec, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(f.name).c_str(), times, 0), 0);
        }
    }
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
    std::string sub;
    EXPECT_EQ(store.Data_Rescover(sub, false), c.ok) << c.label;
    std::map<std::string, std::string> got;
    // These five keys are all that the fixtures use. An empty value would look like a missing key,
    // so no fixture may expect one; the size check below catches any record under another key.
    for (std::string k : {"a", "b", "c", "k", "z"}) {
        std::string v = store.Data_Get(k);
        if (!v.empty()) got[k] = v;
    }
    EXPECT_EQ(got, c.data) << c.label;
    EXPECT_EQ(store.table().Size(), c.data.size()) << c.label;
    // The store is still open here, so pruning and the removal of temporary files must be finished
    // when Data_Rescover returns.
    EXPECT_EQ(cratetest::ListNames(dir.path()), c.remaining) << c.label;
}

// GoogleTest builds test names from the labels, so each label must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CrateRecovery, ::testing::ValuesIn(RecoveryCases()),
                         [](auto const& info) { return std::string(info.param.label); });

// The trailing "yqmX" is a full but wrong marker, so it counts as damage, unlike a bare "yqm" at
// the end of a file.
TEST(CrateRecovery, FailedRecoveryLeavesNothingBehindInTheNextSnapshot) {
    testkit::TempDir dir;
    // Readable first record, then damage: the record must not come back through a later snapshot.
    testkit::writeFile(dir.file(Name(kT0)), Record("ghost", "1") + "yqmX");
    FakeClock clock;
    clock.ms = kT0 + 10000;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, clock.fn()});
    std::string sub;
    EXPECT_FALSE(store.Data_Rescover(sub, false));
    EXPECT_EQ(store.Data_Get("ghost"), "");
    store.Data_Add("k", "v", true, true);
    ASSERT_TRUE(store.Data_Flush());
    EXPECT_EQ(ReadSnapshot(Newest(dir.path())), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(SnapshotNames(dir.path()).size(), 2u) << "the unreadable file stays";
}

TEST(CrateRecovery, DamagedFilesNeverCrashOrInventData) {
    // Bit flips, cuts and wild lengths in a 20-record snapshot: recovery reports success or failure
    // without crashing or reading beyond the file, and never restores more records than the file holds.
    std::string original;
    std::map<std::string, std::string> pairs;
    for (int i = 0; i < 20; ++i) {
        // Each value has its own length and letter, from "a" for key0 to twenty times "t" for
        // key19, so a value restored under the wrong key would show.
        std::string const k = "key" + std::to_string(i), v = std::string(i + 1, static_cast<char>('a' + i));
        original += Record(k, v);
        pairs[k] = v;
    }
    // A fixed seed repeats the same damage on each run, so a round number in a failure message can
    // be reproduced.
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        std::string bytes = original;
        switch (round % 3) {
        case 0:
            for (int f = 0; f < 3; ++f) bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1:
            // The new length is between 0 and size - 1, so at least one byte is lost and the file
            // may end up empty.
            bytes.resize(rng() % bytes.size());
            break;
        default: {
            // The eight bytes may land anywhere, on a length field or across markers, keys and
            // values. Taking the remainder by size - 8 keeps the replaced range inside the string,
            // so the file size does not change.
            std::size_t const at = rng() % (bytes.size() - 8);
            std::string const wild = cratetest::U64((static_cast<std::uint64_t>(rng()) << 32) | rng());
            bytes.replace(at, 8, wild);
        }
        }
        testkit::TempDir dir;
        testkit::writeFile(dir.file(Name(kT0)), bytes);
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
        std::string sub;
        bool const ok = store.Data_Rescover(sub, false);
        EXPECT_LE(store.table().Size(), 20u) << "round " << round;
        // A failed recovery must leave the table empty, not partly filled.
        if (!ok) {
            EXPECT_EQ(store.table().Size(), 0u) << "round " << round;
        }
        // Only cut rounds can compare values. Flipped or overwritten bytes may fall inside a key
        // or value, where the record still parses but reads differently.
        if (round % 3 == 1 && ok) {
            // A cut file gives back a prefix of its records, unchanged.
            for (auto const& [k, v] : pairs) {
                std::string const got = store.Data_Get(k);
                EXPECT_TRUE(got.empty() || got == v) << "round " << round << " key " << k;
            }
        }
    }
}

// With true as the second argument the store uses the "log" folder beside its configured one, here
// dir/log for dir/bin. The choice lasts: the later flush writes there too, next to the fixture,
// and nothing appears in "bin".
TEST(CrateRecovery, SimulationUsesTheLogFolder) {
    testkit::TempDir dir;
    std::string const base = dir.file("bin");
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    testkit::writeFile(dir.file("log/" + Name(kT0)), Record("k", "sim"));
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{base, 5000, nullptr});
    std::string sub;
    ASSERT_TRUE(store.Data_Rescover(sub, true));
    EXPECT_EQ(store.Data_Get("k"), "sim");
    store.Data_Add("n", "1", true, true);
    ASSERT_TRUE(store.Data_Flush());
    EXPECT_EQ(SnapshotNames(dir.file("log")).size(), 2u);
    EXPECT_TRUE(SnapshotNames(base).empty());
}

TEST(CrateRecovery, RoundTripOfManyKeys) {
    testkit::TempDir dir;
    {
        // There is no flush in this scope, so the reopened store below depends on the destructor
        // having written the last changes.
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
        std::string sub;
        ASSERT_TRUE(store.Data_Rescover(sub, false));
        for (int i = 0; i < 1000; ++i) {
            store.Data_Add("key/" + std::to_string(i), std::string(i % 50 + 1, 'a' + i % 26), true, true);
        }
        store.Data_Add("volatile", "x", false, true);
    }
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 5000, nullptr});
    std::string sub;
    ASSERT_TRUE(store.Data_Rescover(sub, false));
    // Exactly 1000 shows that "volatile", added without persistence, was left out.
    EXPECT_EQ(store.table().Size(), 1000u);
    // Steps of 37 sample 28 keys, from 0 to 999 (27 * 37), with varied lengths and letters: key 37
    // holds 38 times "l".
    for (int i = 0; i < 1000; i += 37) {
        EXPECT_EQ(store.Data_Get("key/" + std::to_string(i)), std::string(i % 50 + 1, 'a' + i % 26));
    }
    EXPECT_EQ(store.Data_Get("volatile"), "");
}

}  // namespace

}  // namespace recover_table_test
