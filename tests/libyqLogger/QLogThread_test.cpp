/*
 * Tests the log queue and its worker with a storer that records batches in memory instead of
 * writing files. PushLog queues a line under its category on the caller's thread; after Begin()
 * the worker hands each category's lines to PushListLog as one batch. The storer belongs to the
 * worker, which deletes it when it ends, so the results live in a Record shared with the test.
 * Tests that need exact batches push before Begin(), since otherwise timing decides how lines are
 * grouped. Those that expect every line wait for it before End(), because lines still queued at a
 * stop are not written.
 */
#include "libyqLogger/QLogThread.h"

#include "kit/test_wait.h"

#include <QDateTime>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testkit::waitUntil;

using logger::tagVOSLOGNODE;

// One PushListLog call as the storer received it.
struct Batch {
    QString category;
    std::vector<tagVOSLOGNODE> lines;
};

// What a RecordingStorer saw; outlives the storer, which the worker deletes in tail().
struct Record {
    // Guards batches, which the worker appends to while the test thread polls.
    std::mutex mutex;
    std::vector<Batch> batches;
    std::function<void()> beforeWrite;  // runs on the worker thread before a batch is recorded
    std::atomic<int> deleted{0};

    // Returns a copy, so a test can walk through the batches without holding the lock.
    std::vector<Batch> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return batches;
    }
    // Adds up lines over the batches. Tests wait on this number where the count of batches depends
    // on how pushes and worker interleave.
    size_t lineCount() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (auto const& batch : batches) {
            n += batch.lines.size();
        }
        return n;
    }
};

// Stands in for the log4cpp storer. It reports itself valid and accepts whatever it is given, so a
// line missing from the Record was lost in the queue, not in the storer.
class RecordingStorer : public logger::QStorerForLog {
public:
    explicit RecordingStorer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~RecordingStorer() override { ++record_->deleted; }

    bool isValid() override { return true; }
    void PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) override {
        // The hook runs before the lock is taken, so a hook that blocks does not block snapshot()
        // or lineCount() on the test thread. It is read without the lock and therefore has to be
        // set before Begin().
        if (record_->beforeWrite) {
            record_->beforeWrite();
        }
        std::lock_guard<std::mutex> lock(record_->mutex);
        record_->batches.push_back({category, std::vector<tagVOSLOGNODE>(lines.begin(), lines.end())});
    }

private:
    std::shared_ptr<Record> record_;
};

// Takes over the base constructors (storer plus an optional queue bound) and makes StopRequested
// callable from a test.
class TestLogThread : public logger::QLogThread {
public:
    using logger::QLogThread::QLogThread;
    using QVosThread::StopRequested;
};

// Qt returns the id as a pointer-like handle; going through quintptr gives the integer form that
// is compared with the threadId of a queued line.
std::uint64_t currentThreadId() {
    return static_cast<std::uint64_t>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

TEST(QLogThread, IsALoopWorkerNamedLogger) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record));
    EXPECT_EQ(writer.objectName(), QStringLiteral("Logger"));
    EXPECT_FALSE(writer.IsEventLoop());
    EXPECT_EQ(writer.parent(), nullptr);
}

// The four lines are queued before the worker starts, so each category becomes one batch. "b" was
// pushed first, yet the batches come as "a" with a1, a2 and then "b" with b1, b2: categories
// follow their names, lines follow their pushes.
TEST(QLogThread, ServesCategoriesInNameOrderAndKeepsPushOrder) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record));
    // The two clock readings enclose the pushes. A time taken later, when the worker writes the
    // line, could fall after the second one and fail the check below.
    qint64 const before = QDateTime::currentMSecsSinceEpoch();
    writer.PushLog("b", common::info, "b1");
    writer.PushLog("a", common::warn, "a1");
    writer.PushLog("b", common::error, "b2");
    writer.PushLog("a", common::debug, "a2");
    qint64 const after = QDateTime::currentMSecsSinceEpoch();
    // Counts lines, not categories: two categories with two lines each give 4.
    EXPECT_EQ(writer.PendingCount(), 4);

    writer.Begin();
    ASSERT_TRUE(waitUntil([&] { return record->lineCount() == 4; }));
    writer.End();

    auto const batches = record->snapshot();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].category, QStringLiteral("a"));
    EXPECT_EQ(batches[1].category, QStringLiteral("b"));
    ASSERT_EQ(batches[0].lines.size(), 2u);
    EXPECT_EQ(batches[0].lines[0].text, "a1");
    EXPECT_EQ(batches[0].lines[0].level, common::warn);
    EXPECT_EQ(batches[0].lines[1].text, "a2");
    EXPECT_EQ(batches[0].lines[1].level, common::debug);
    ASSERT_EQ(batches[1].lines.size(), 2u);
    EXPECT_EQ(batches[1].lines[0].text, "b1");
    EXPECT_EQ(batches[1].lines[1].text, "b2");
    for (auto const& batch : batches) {
        for (auto const& line : batch.lines) {
            // The id has to be that of the thread that called PushLog, here the test's own, not
            // that of the worker that passed the line on.
            EXPECT_EQ(line.threadId, currentThreadId());
            EXPECT_GE(line.time, before);
            EXPECT_LE(line.time, after);
        }
    }
    EXPECT_EQ(writer.PendingCount(), 0);
    EXPECT_EQ(record->deleted.load(), 1);  // tail() deleted the storer
}

// How the two threads interleave is open, so the test checks each thread's lines on their own. A
// text such as "1 17" names the thread and its running number.
TEST(QLogThread, TwoThreadsOnOneCategoryKeepEachThreadsOrder) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record));
    writer.Begin();
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&writer, t] {
            for (int n = 0; n < kLines; ++n) {
                writer.PushLog("shared", common::info, std::to_string(t) + " " + std::to_string(n));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Both producers have been joined, so the total is fixed at 4000 and the wait cannot be met
    // early.
    ASSERT_TRUE(waitUntil([&] { return record->lineCount() == 2 * kLines; }));
    writer.End();

    // next[t] is the number expected from thread t. A lost, repeated or swapped line makes the
    // comparison fail at that point. After "0 0" and "0 1", for example, thread 0 has to continue
    // with "0 2", whatever thread 1 has in between.
    int next[2] = {0, 0};
    std::uint64_t ids[2] = {0, 0};
    for (auto const& batch : record->snapshot()) {
        EXPECT_EQ(batch.category, QStringLiteral("shared"));
        for (auto const& line : batch.lines) {
            int const t = line.text[0] - '0';
            ASSERT_TRUE(t == 0 || t == 1) << line.text;
            EXPECT_EQ(line.text, std::to_string(t) + " " + std::to_string(next[t])) << "thread " << t;
            ++next[t];
            // 0 means that no line of this thread has been seen yet; its first line sets the id
            // that its other lines must carry.
            if (ids[t] == 0) {
                ids[t] = line.threadId;
            }
            EXPECT_EQ(line.threadId, ids[t]);
        }
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(writer.DroppedCount(), 0u);
}

TEST(QLogThread, LinesQueuedWhenStoppedAreNotWrittenAndLaterPushesAreDropped) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record));
    std::atomic<bool> writing{false};
    // The first batch blocks until End() has asked the worker to stop.
    record->beforeWrite = [&] {
        // Tells the test thread that the first batch has left the queue, then holds the worker
        // inside the write.
        writing = true;
        waitUntil([&] { return writer.StopRequested(); });
    };
    writer.Begin();
    writer.PushLog("cat", common::info, "first");
    // Without this wait "second" could join "first" in the same batch, and nothing would be left
    // in the queue at the stop.
    ASSERT_TRUE(waitUntil([&] { return writing.load(); }));
    writer.PushLog("cat", common::info, "second");
    // The results are read right afterwards with no further wait, so End() has to return only once
    // the worker has finished the held batch and deleted its storer.
    writer.End();

    auto const batches = record->snapshot();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].lines.size(), 1u);
    EXPECT_EQ(batches[0].lines[0].text, "first");
    EXPECT_EQ(writer.PendingCount(), 1);  // "second" stays queued, freed with the worker

    // A push after the stop leaves the count at 1: it is neither queued nor does it replace the
    // line that is waiting.
    writer.PushLog("cat", common::info, "after stop");
    EXPECT_EQ(writer.PendingCount(), 1);
    EXPECT_EQ(record->deleted.load(), 1);
}

TEST(QLogThread, FullQueueDropsTheFloodingCategorysNewestLinesAndReportsTheCount) {
    auto record = std::make_shared<Record>();
    // The second argument is the bound on queued lines over all categories together, here 3.
    TestLogThread writer(new RecordingStorer(record), 3);
    // cam 0 to cam 2 fill the queue, and cam 3 and cam 4 are dropped on arrival. "zz kept" then
    // pushes out cam 2, which makes 3 dropped lines and leaves cam 0, cam 1 and the zz line.
    for (int n = 0; n < 5; ++n) {
        writer.PushLog("cam", common::info, "cam " + std::to_string(n));
    }
    // Another category's line takes the place of the flood's newest line.
    writer.PushLog("zz", common::error, "zz kept");
    EXPECT_EQ(writer.PendingCount(), 3);
    EXPECT_EQ(writer.DroppedCount(), 3u);

    writer.Begin();
    ASSERT_TRUE(waitUntil([&] { return record->snapshot().size() == 2; }));
    writer.End();

    auto const batches = record->snapshot();
    ASSERT_EQ(batches[0].category, QStringLiteral("cam"));
    ASSERT_EQ(batches[0].lines.size(), 3u);
    EXPECT_EQ(batches[0].lines[0].text, "cam 0");
    EXPECT_EQ(batches[0].lines[1].text, "cam 1");
    // The report is added to the batch after the lines that were kept. It takes no place in the
    // queue: 3 lines were pending, yet 4 are handed to the storer.
    EXPECT_EQ(batches[0].lines[2].level, common::warn);
    EXPECT_EQ(batches[0].lines[2].text, "log queue full: 3 lines of this category were dropped");
    ASSERT_EQ(batches[1].category, QStringLiteral("zz"));
    ASSERT_EQ(batches[1].lines.size(), 1u);
    EXPECT_EQ(batches[1].lines[0].text, "zz kept");
}

// When the queue is full, the loss has to fall on the category that fills it, even if a line of
// another category arrives last.
TEST(QLogThread, OneCategorysFloodNeverPushesOutTheLinesOfOthers) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record), 100);
    // Frames of a peer flood "comm" while the localization, the data center and the robot log now and
    // then (60 lines in all, within the bound of 100).
    int others = 0;
    for (int n = 0; n < 10000; ++n) {
        writer.PushLog("comm", common::warn, "RobotDataProto3 decode : message carries no order, dropped.");
        // True for n = 0, 500, up to 9500, so 20 rounds of three categories.
        if (n % 500 == 0) {
            for (char const* category : {"LOC", "Crate", "Platform"}) {
                writer.PushLog(category, common::info, std::string(category) + " " + std::to_string(n));
                ++others;
            }
        }
    }
    EXPECT_EQ(writer.PendingCount(), 100);
    writer.Begin();
    // One batch for each of the four categories, as all pushes came before Begin().
    ASSERT_TRUE(waitUntil([&] { return record->snapshot().size() == 4; }));
    writer.End();
    int otherLines = 0;
    for (auto const& batch : record->snapshot()) {
        SCOPED_TRACE(batch.category.toStdString());
        if (batch.category == QStringLiteral("comm")) {
            // With 60 other lines, 40 places remain for "comm". Its batch then has 41 lines, the
            // last of them reporting 10000 - 40 = 9960 dropped.
            int const kept = 100 - others;
            EXPECT_EQ(batch.lines.size(), static_cast<std::size_t>(kept + 1));
            EXPECT_EQ(batch.lines.back().text,
                      "log queue full: " + std::to_string(10000 - kept) + " lines of this category were dropped");
            continue;
        }
        for (auto const& line : batch.lines) {
            // rfind with position 0 is a prefix test: each text must begin with the name of the
            // category it arrived under.
            EXPECT_EQ(line.text.rfind(batch.category.toStdString() + " ", 0), 0u) << line.text;
        }
        otherLines += static_cast<int>(batch.lines.size());
    }
    EXPECT_EQ(otherLines, others) << "lines of other categories were lost to the flood";
}

// 50 lines pass through a queue that holds 2, which works only if places become free again as the
// worker takes lines.
TEST(QLogThread, SpaceFreedByTheWriterIsUsedAgain) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record), 2);
    writer.Begin();
    for (int n = 0; n < 50; ++n) {
        // Waiting for the queue to drain keeps this under the bound: nothing is dropped.
        ASSERT_TRUE(waitUntil([&] { return writer.PendingCount() < 2; }));
        // This is the only producer, so the count is at most 1 before the push and at most 2 after
        // it.
        writer.PushLog("slow", common::info, std::to_string(n));
    }
    ASSERT_TRUE(waitUntil([&] { return record->lineCount() == 50; }));
    writer.End();
    EXPECT_EQ(writer.DroppedCount(), 0u);
}

// A thread's category name is converted once and reused while it stays the same: a random walk over
// names that share prefixes, differ only in case or in non-ASCII bytes, and the empty name, through two
// writers on one thread, must leave every line in its own category in push order.
TEST(QLogThread, EveryLineLandsInItsCategoryWhenTheThreadSwitchesCategories) {
    // The last two names differ only in their final byte, so comparing just a prefix or the length
    // would mix them up.
    std::vector<std::string> const names{
        "laser", "laser2", "Laser", "", "\xe6\xbf\x80\xe5\x85\x89", "\xe6\xbf\x80\xe5\x85\x88"};
    auto recordA = std::make_shared<Record>();
    auto recordB = std::make_shared<Record>();
    TestLogThread a(new RecordingStorer(recordA));
    TestLogThread b(new RecordingStorer(recordB));
    // The fixed seed gives the same walk on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::map<QString, std::vector<std::string>> expectedA, expectedB;
    for (int n = 0; n < 600; ++n) {
        std::string const& name = names[rng() % names.size()];
        std::string const text = std::to_string(n);
        // About two lines in three go to a and the rest to b. The thread thus also changes writers
        // while the category stays the same, and categories while the writer stays the same.
        bool const toA = rng() % 3 != 0;
        (toA ? a : b).PushLog(name, common::info, text);
        (toA ? expectedA : expectedB)[QString::fromUtf8(name.data(), static_cast<int>(name.size()))].push_back(text);
    }
    a.Begin();
    b.Begin();
    ASSERT_TRUE(waitUntil([&] { return recordA->lineCount() + recordB->lineCount() == 600; }));
    a.End();
    b.End();
    // The expected maps are passed by address, which avoids copying them into the pairs.
    for (auto const& [record, expected] : {std::make_pair(recordA, &expectedA), std::make_pair(recordB, &expectedB)}) {
        std::map<QString, std::vector<std::string>> got;
        for (auto const& batch : record->snapshot()) {
            // Joins the batches of one category in the order they were written, so the result does
            // not depend on how lines were grouped.
            for (auto const& line : batch.lines) got[batch.category].push_back(line.text);
        }
        // Compares names and sequences at once: a lost, misplaced or reordered line makes the maps
        // differ.
        EXPECT_EQ(got, *expected);
    }
}

// The queue does not judge levels. 9 reaches the storer unchanged, and leaving out unknown levels
// is up to the storer.
TEST(QLogThread, LevelOutsideTheTableIsQueuedLikeAnyOther) {
    auto record = std::make_shared<Record>();
    TestLogThread writer(new RecordingStorer(record));
    writer.PushLog("odd", static_cast<common::LogLevel>(9), "nine");
    writer.Begin();
    ASSERT_TRUE(waitUntil([&] { return record->lineCount() == 1; }));
    writer.End();
    EXPECT_EQ(static_cast<int>(record->snapshot()[0].lines[0].level), 9);
}

TEST(QLogThread, NodeHelpers) {
    QList<tagVOSLOGNODE> list = logger::stCreate();
    EXPECT_TRUE(list.isEmpty());
    tagVOSLOGNODE node;
    node.text = "x";
    node.level = common::fatal;
    logger::stAppendNode(list, &node);
    // A null node is ignored, which is why the list has one entry after two calls.
    logger::stAppendNode(list, nullptr);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].text, "x");
    EXPECT_EQ(list[0].level, common::fatal);
}

}  // namespace
