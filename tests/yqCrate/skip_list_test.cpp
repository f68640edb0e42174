// Entry encoding, key order, the skip list and the arena.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <string>
#include <vector>

#include "yqCrate/Arena.h"
#include "yqCrate/MemTable.h"
#include "yqCrate/SkipList.h"
#include "yqCrate/WriterPreferringMutex.h"
#include "crate_test_util.h"

namespace {

using Crate::MemTable;
using List = Crate::SkipList<char*, MemTable::KeyComparator>;

// A pool buffer holding the entry of key and value, as the store makes them.
char* NewEntry(Crate::DCMemoryPool& pool, std::string const& key, std::string const& value) {
    std::string const e = cratetest::Entry(key, value);
    auto* buf = static_cast<char*>(pool.DC_Alloc(e.size() + 1));
    std::memcpy(buf, e.data(), e.size());
    buf[e.size()] = 0;
    return buf;
}

std::vector<std::string> Keys(List const& list) {
    std::vector<std::string> keys;
    List::Iterator it(&list);
    for (it.SeekToFirst(); it.Valid(); it.Next()) {
        keys.emplace_back(Crate::entry::Key(it.key()), Crate::entry::KeyLen(it.key()));
    }
    return keys;
}

TEST(CrateEntry, EncodesTheDocumentedLayout) {
    std::string const e = cratetest::Entry("ab", "xyz");
    ASSERT_EQ(e.size(), 8u + 8u + 2u + 8u + 3u);
    EXPECT_EQ(Crate::entry::Total(e.data()), 2u + 3u + 16u);
    EXPECT_EQ(Crate::entry::KeyLen(e.data()), 2u);
    EXPECT_EQ(e.substr(16, 2), "ab");
    EXPECT_EQ(Crate::entry::LoadU64(e.data() + 18), 3u);
    EXPECT_EQ(e.substr(26, 3), "xyz");
    // Little-endian on disk whatever the host.
    EXPECT_EQ(static_cast<unsigned char>(e[0]), 21u);
    EXPECT_EQ(e[1], 0);
}

struct FormCase {
    char const* label;
    std::string bytes;
    bool wellFormed;
};

class CrateEntryForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(CrateEntryForm, ChecksTotalAndLengths) {
    std::string buf = GetParam().bytes;
    buf.resize(buf.size() + 64, '\0');  // room so that a wrong verdict cannot read outside the buffer
    EXPECT_EQ(Crate::entry::IsWellFormed(buf.data()), GetParam().wellFormed) << GetParam().label;
}

std::string Raw(std::uint64_t total, std::uint64_t keyLen, std::string const& key, std::uint64_t dataLen,
                std::string const& data) {
    return cratetest::U64(total) + cratetest::U64(keyLen) + key + cratetest::U64(dataLen) + data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrateEntryForm,
    ::testing::Values(FormCase{"valid", Raw(18, 1, "k", 1, "v"), true},
                      FormCase{"total one less", Raw(17, 1, "k", 1, "v"), false},
                      FormCase{"total one more", Raw(19, 1, "k", 1, "v"), false},
                      FormCase{"empty key", Raw(17, 0, "", 1, "v"), false},
                      FormCase{"empty data", Raw(17, 1, "k", 0, ""), false},
                      FormCase{"keyLen beyond total", Raw(18, 1000, "k", 1, "v"), false},
                      FormCase{"lengths overflow", Raw(18, 1, "k", ~0ull - 14, "v"), false},
                      FormCase{"total below header", Raw(3, 1, "k", 1, "v"), false}),
    [](auto const& info) {
        std::string n = info.param.label;
        for (char& c : n) if (c == ' ') c = '_';
        return n;
    });

struct OrderCase {
    char const* label;
    std::vector<std::string> inserted;
    std::vector<std::string> expected;
};

class CrateSkipListOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CrateSkipListOrder, IteratesInUnsignedByteOrder) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    for (auto const& k : GetParam().inserted) {
        ASSERT_TRUE(list.Insert(NewEntry(pool, k, "v"), false)) << k;
    }
    EXPECT_EQ(Keys(list), GetParam().expected) << GetParam().label;
    EXPECT_EQ(list.Size(), GetParam().expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrateSkipListOrder,
    ::testing::Values(OrderCase{"prefix_sorts_first", {"b", "a", "ab"}, {"a", "ab", "b"}},
                      OrderCase{"high_bytes_after_ascii", {"\xc3\xa9", "z", "A"}, {"A", "z", "\xc3\xa9"}},
                      OrderCase{"digits_as_text", {"10", "9", "100", "1"}, {"1", "10", "100", "9"}},
                      OrderCase{"paths", {"/usb_watch_dog/b", "/usb_watch_dog/", "autoReloc"},
                                {"/usb_watch_dog/", "/usb_watch_dog/b", "autoReloc"}},
                      OrderCase{"reverse_run", {"e", "d", "c", "b", "a"}, {"a", "b", "c", "d", "e"}}),
    [](auto const& info) { return std::string(info.param.label); });

TEST(CrateSkipList, EmptyListFindsNothing) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    EXPECT_EQ(list.Get("a"), "");
    EXPECT_FALSE(list.Delete("a"));
    List::Iterator it(&list);
    it.SeekToFirst();
    EXPECT_FALSE(it.Valid());
}

TEST(CrateSkipList, ReplaceFlagDecidesOnAnExistingKey) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    ASSERT_TRUE(list.Insert(NewEntry(pool, "k", "old"), false));
    char* refused = NewEntry(pool, "k", "new");
    EXPECT_FALSE(list.Insert(refused, false));
    pool.DC_Release(refused);  // still ours
    EXPECT_EQ(list.Get("k"), "old");
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_TRUE(list.Insert(NewEntry(pool, "k", "new"), true));
    EXPECT_EQ(list.Get("k"), "new");
    EXPECT_EQ(list.Size(), 1u);
}

TEST(CrateSkipList, RefusesMalformedEntriesWithALogLine) {
    cratetest::LogCapture log;
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    std::string bad = Raw(17, 1, "k", 1, "v") + std::string(8, '\0');
    EXPECT_FALSE(list.Insert(bad.data(), false));
    EXPECT_FALSE(list.Modify(bad.data()));
    EXPECT_TRUE(log.contains("数据格式异常"));
    EXPECT_TRUE(log.contains("修改数据，但数据格式异常"));
    EXPECT_EQ(list.Size(), 0u);
}

TEST(CrateSkipList, ModifyReplacesOnlyExistingKeys) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    char* absent = NewEntry(pool, "k", "v");
    EXPECT_FALSE(list.Modify(absent));
    pool.DC_Release(absent);
    ASSERT_TRUE(list.Insert(NewEntry(pool, "k", "v"), false));
    EXPECT_TRUE(list.Modify(NewEntry(pool, "k", "w")));
    EXPECT_EQ(list.Get("k"), "w");
}

TEST(CrateSkipList, DeleteKeepsOtherKeysAndHeight) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(list.Insert(NewEntry(pool, "key" + std::to_string(i), std::to_string(i)), false));
    }
    int const height = list.Height();
    for (int i = 0; i < 2000; i += 2) {
        ASSERT_TRUE(list.Delete(("key" + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(list.Height(), height);
    EXPECT_EQ(list.Size(), 1000u);
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(list.Get(("key" + std::to_string(i)).c_str()), i % 2 ? std::to_string(i) : "") << i;
    }
    EXPECT_FALSE(list.Delete("key0"));
}

TEST(CrateSkipList, KeyWithNulIsOnlySeenUpToTheNul) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    ASSERT_TRUE(list.Insert(NewEntry(pool, std::string("a\0b", 3), "v"), false));
    EXPECT_EQ(list.Get("a"), "");
    EXPECT_EQ(list.Size(), 1u);
}

TEST(CrateSkipList, ConcurrentReadersSeeCompleteEntriesWhileAWriterReplaces) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    for (int i = 0; i < 100; ++i) {
        list.Insert(NewEntry(pool, "k" + std::to_string(i), "0"), false);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                for (int i = 0; i < 100; ++i) {
                    std::string const v = list.Get(("k" + std::to_string(i)).c_str());
                    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) ++bad;
                }
            }
        });
    }
    for (int round = 1; round <= 40; ++round) {
        for (int i = 0; i < 100; ++i) {
            list.Insert(NewEntry(pool, "k" + std::to_string(i), std::to_string(round)), true);
        }
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// The list's lock lets a waiting writer in before new readers: with the reader-first lock of the
// standard library, readers that keep overlapping held a replacement back for minutes on two cores.
TEST(CrateSkipList, AWaitingWriterHoldsBackNewReaders) {
    Crate::WriterPreferringMutex mutex;
    mutex.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::unique_lock<Crate::WriterPreferringMutex> lock(mutex);
        written = true;
    });
    // Once the writer waits, a new reader is refused although only readers hold the lock.
    bool const refused = cratetest::WaitFor([&] {
        if (!mutex.try_lock_shared()) return true;
        mutex.unlock_shared();
        return false;
    });
    EXPECT_TRUE(refused) << "a new reader still got in while a writer waited";
    EXPECT_FALSE(written.load());
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
    // Free again: readers share it, a writer is refused while they hold it.
    std::shared_lock<Crate::WriterPreferringMutex> first(mutex);
    ASSERT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
}

TEST(CrateSkipList, AgreesWithAnOrderedMapOverMixedAppendsInsertsAndDeletes) {
    // Ascending runs take the append path past the last key; deleting the last keys must move it back.
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    std::map<std::string, std::string> model;
    std::mt19937 rng(7);
    auto key = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "k%05d", i);
        return std::string(buf);
    };
    int next = 0;
    for (int step = 0; step < 6000; ++step) {
        int const op = static_cast<int>(rng() % 10);
        if (op < 5) {  // append beyond the end
            std::string const k = key(next++);
            ASSERT_TRUE(list.Insert(NewEntry(pool, k, "a" + k), true));
            model[k] = "a" + k;
        } else if (op < 7 && next > 0) {  // anywhere, replacing
            std::string const k = key(static_cast<int>(rng() % (next + 10)));
            ASSERT_TRUE(list.Insert(NewEntry(pool, k, "r" + k), true));
            model[k] = "r" + k;
        } else if (!model.empty()) {  // delete, mostly the last keys
            auto it = (op == 9) ? model.begin() : std::prev(model.end());
            ASSERT_TRUE(list.Delete(it->first.c_str()));
            model.erase(it);
        }
    }
    std::vector<std::string> expected;
    for (auto const& [k, v] : model) {
        expected.push_back(k);
        ASSERT_EQ(list.Get(k.c_str()), v) << k;
    }
    EXPECT_EQ(Keys(list), expected);
    EXPECT_EQ(list.Size(), model.size());
}

namespace {

// Random keys that often share a prefix (of any length, so that they differ inside and after whole
// 8-byte words), with bytes from the whole range but NUL.
std::string RandomKey(std::mt19937& rng, std::vector<std::string> const& seen) {
    std::string k;
    if (!seen.empty() && rng() % 3 != 0) {
        std::string const& base = seen[rng() % seen.size()];
        k = base.substr(0, rng() % (base.size() + 1));
    }
    std::size_t const extra = rng() % 4 == 0 ? 0 : 1 + rng() % 20;
    for (std::size_t i = 0; i < extra || k.empty(); ++i) {
        k.push_back(static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 128 : 1 + rng() % 127));
    }
    return k;
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// The key order compares eight bytes at a time inline; on random keys with shared prefixes and high
// bytes it agrees in sign with the plain unsigned byte order (std::string::compare), also for a key
// text against an entry.
TEST(CrateKeyOrder, AgreesWithThePlainByteOrderOnRandomKeys) {
    Crate::DCMemoryPool pool;
    MemTable::KeyComparator const cmp;
    std::mt19937 rng(20);
    std::vector<std::string> keys;
    for (int i = 0; i < 400; ++i) {
        keys.push_back(RandomKey(rng, keys));
    }
    std::vector<char*> entries;
    for (auto const& k : keys) {
        entries.push_back(NewEntry(pool, k, "v"));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = 0; j < keys.size(); ++j) {
            int const plain = Sign(keys[i].compare(keys[j]));
            ASSERT_EQ(Sign(cmp(entries[i], entries[j])), plain) << i << " " << j;
            ASSERT_EQ(Sign(cmp.KeyNodeCompare(entries[i], keys[j].c_str())), plain) << i << " " << j;
        }
    }
    for (char* e : entries) {
        pool.DC_Release(e);
    }
}

// Searches skip the comparison of a node the level above already found not to be before the key; over
// random byte keys and a mix of inserts (with and without replace), modifies, deletes and reads of
// present and absent keys the list agrees with an ordered map at every step.
TEST(CrateSkipList, AgreesWithAnOrderedMapOverRandomByteKeys) {
    Crate::DCMemoryPool pool;
    List list(MemTable::KeyComparator(), &pool);
    std::map<std::string, std::string> model;
    std::mt19937 rng(21);
    std::vector<std::string> seen;
    for (int step = 0; step < 20000; ++step) {
        std::string const k = (rng() % 2 == 0 && !seen.empty()) ? seen[rng() % seen.size()] : RandomKey(rng, seen);
        seen.push_back(k);
        std::string const v = "v" + std::to_string(step);
        int const op = static_cast<int>(rng() % 10);
        bool const present = model.count(k) != 0;
        if (op < 4) {
            bool const replace = rng() % 2 == 0;
            char* e = NewEntry(pool, k, v);
            bool const took = list.Insert(e, replace);
            ASSERT_EQ(took, replace || !present) << step;
            if (took) {
                model[k] = v;
            } else {
                pool.DC_Release(e);
            }
        } else if (op < 5) {
            char* e = NewEntry(pool, k, v);
            bool const took = list.Modify(e);
            ASSERT_EQ(took, present) << step;
            if (took) {
                model[k] = v;
            } else {
                pool.DC_Release(e);
            }
        } else if (op < 7) {
            ASSERT_EQ(list.Delete(k.c_str()), present) << step;
            model.erase(k);
        } else {
            ASSERT_EQ(list.Contains(k.c_str()), present) << step;
            ASSERT_EQ(list.Get(k.c_str()), present ? model[k] : std::string()) << step;
        }
    }
    std::vector<std::string> expected;
    for (auto const& kv : model) {
        expected.push_back(kv.first);
    }
    EXPECT_EQ(Keys(list), expected);
    EXPECT_EQ(list.Size(), model.size());
}

TEST(CrateArena, AllocatesFromBlocksAsDocumented) {
    Crate::Arena arena;
    char* a = arena.AllocateAligned(1000);
    EXPECT_EQ(arena.RemainingBytes(), 3096u);
    char* big = arena.AllocateAligned(4000);
    EXPECT_EQ(arena.RemainingBytes(), 3096u);  // the first block stays current
    char* c = arena.AllocateAligned(3000);
    EXPECT_EQ(c, a + 1000);
    EXPECT_EQ(arena.RemainingBytes(), 96u);
    char* d = arena.AllocateAligned(200);
    EXPECT_EQ(arena.RemainingBytes(), 3896u);  // the 96 bytes are abandoned
    EXPECT_EQ(arena.MemoryUsage(), 12216u);
    for (char* p : {a, big, c, d}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    }
}

TEST(CrateArena, AlignsAfterAnOddAllocation) {
    Crate::Arena arena;
    char* a = arena.AllocateAligned(3);
    char* b = arena.AllocateAligned(8);
    EXPECT_EQ(b, a + 8);
}

}  // namespace
