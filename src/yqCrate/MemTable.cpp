#include "yqCrate/MemTable.h"

#include <algorithm>
#include <cstring>

#include "yqCrate/CrateLog.h"
#include "yqCrate/Entry.h"

namespace Crate {
namespace {

// The first n bytes as unsigned bytes in order, as memcmp orders them (sign only). Keys are short, so
// eight bytes at a time inline beat the library call; a differing word is compared as a big-endian
// number, which orders it by its first differing byte.
int CompareFirst(char const* a, char const* b, std::uint64_t n) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
    }
    for (; n > 0; --n, ++a, ++b) {
        if (*a != *b) {
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
        }
    }
    return 0;
#else
    return n == 0 ? 0 : std::memcmp(a, b, static_cast<std::size_t>(n));
#endif
}

int CompareBytes(char const* a, std::uint64_t na, char const* b, std::uint64_t nb) {
    std::uint64_t const n = std::min(na, nb);
    int r = CompareFirst(a, b, n);
    if (r != 0) {
        return r;
    }
    if (na < nb) {
        return -1;
    }
    return na > nb ? 1 : 0;
}

}  // namespace

int MemTable::KeyComparator::operator()(char const* a, char const* b) const {
    return CompareBytes(entry::Key(a), entry::KeyLen(a), entry::Key(b), entry::KeyLen(b));
}

int MemTable::KeyComparator::KeyNodeCompare(char const* e, char const* key) const {
    return CompareBytes(entry::Key(e), entry::KeyLen(e), key, std::strlen(key));
}

std::string MemTable::KeyComparator::GetData(char const* e) const {
    return std::string(entry::Data(e), static_cast<std::size_t>(entry::DataLen(e)));
}

MemTable::MemTable(RecoverTableOptions options)
    : live_(compare_, &pool_), recover_(compare_, &pool_, std::move(options)) {}

MemTable::~MemTable() { recover_.Stop(); }

bool MemTable::Add(std::string key, std::string data, bool persist, bool replace) {
    if (LogEnabled()) {
        Log(kInfo, "保存数据:" + key);
    }
    if (key.empty() || data.empty()) {
        return false;
    }
    if (key.find('\0') != std::string::npos) {
        // Reads and deletes take the key as text, so such a key could never be found again.
        Log(kError, "保存数据失败, 键含有空字符", Echo::Red);
        return false;
    }
    std::uint64_t const allocLen = key.size() + data.size() + 25;
    auto* e = static_cast<char*>(pool_.DC_Alloc(allocLen));
    char* copy = persist ? static_cast<char*>(pool_.DC_Alloc(allocLen)) : nullptr;
    if (e == nullptr || (persist && copy == nullptr)) {
        Log(kDebug, "分配内存失败:", Echo::Plain);
        pool_.DC_Release(e);
        pool_.DC_Release(copy);
        return false;
    }
    entry::Encode(e, key, data);  // every byte but the last, which stays 0
    e[allocLen - 1] = 0;
    return SaveDataToTable(key, data, e, copy, allocLen, persist, replace);
}

bool MemTable::SaveDataToTable(std::string& key, std::string& data, char* e, char* copy, std::uint64_t allocLen,
                               bool persist, bool replace) {
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        if (!live_.Insert(e, replace)) {
            Log(kError, "保存数据失败", Echo::Red);
            pool_.DC_Release(e);
            pool_.DC_Release(copy);
            return false;
        }
        if (!persist) {
            return true;
        }
        std::memcpy(copy, e, static_cast<std::size_t>(allocLen));
        if (!recover_.Insert(copy, replace)) {
            pool_.DC_Release(copy);
        }
    }
    // Announced after the save mutex is released, so that a listener may use the table again.
    if (auto listener = std::atomic_load(&listener_)) {
        (*listener)(key, data);
    }
    return true;
}

std::string MemTable::Get(std::string key) {
    if (LogEnabled()) {
        Log(kInfo, "获取数据:" + key);
    }
    if (key.empty()) {
        return std::string();
    }
    return live_.Get(key.c_str());
}

bool MemTable::Delete(std::string key) {
    if (LogEnabled()) {
        Log(kInfo, "删除数据:" + key);
    }
    if (key.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(save_mutex_);
    if (!live_.Delete(key.c_str())) {
        return false;
    }
    // The key as the live list saw it: up to its first NUL.
    std::size_t const len = std::strlen(key.c_str());
    auto* text = static_cast<char*>(pool_.DC_Alloc(len + 1));
    if (text == nullptr) {
        Log(kDebug, "分配内存失败:", Echo::Plain);
        return true;
    }
    std::memcpy(text, key.c_str(), len + 1);
    recover_.Delete(text);
    return true;
}

bool MemTable::Contains(std::string key) {
    if (key.empty()) {
        return false;
    }
    return live_.Contains(key.c_str());
}

void MemTable::SetSimulation(bool simulation) { recover_.SetSimulation(simulation); }

void MemTable::SetSnapshotFolder(std::string folder) { recover_.SetBaseFolder(std::move(folder)); }

bool MemTable::RescoverLastData(std::string& sub) {
    std::lock_guard<std::mutex> once(recover_mutex_);
    if (recovered_) {
        return recover_result_;
    }
    recovered_ = true;
    recover_result_ = RecoverOnce(sub);
    return recover_result_;
}

bool MemTable::RecoverOnce(std::string& sub) {
    Log(kInfo, "开始恢复数据", Echo::Plain);
    if (!recover_.RecoverData(sub)) {
        Log(kInfo, "恢复数据失败", Echo::Plain);
        return false;
    }
    Table& mirror = recover_.mirror();
    Table::Iterator it(&mirror);
    it.SeekToFirst();
    if (!it.Valid()) {
        Log(kInfo, "没有任何数据需要被恢复", Echo::Plain);
        return true;
    }
    for (; it.Valid(); it.Next()) {
        char const* src = it.key();
        std::uint64_t const size = entry::EncodedSize(src);
        auto* e = static_cast<char*>(pool_.DC_Alloc(size));
        if (e == nullptr) {
            Log(kDebug, "分配内存失败:", Echo::Plain);
            continue;
        }
        std::memcpy(e, src, static_cast<std::size_t>(size));
        if (!live_.Insert(e, false)) {
            pool_.DC_Release(e);
        }
    }
    Log(kInfo, "恢复数据结束", Echo::Plain);
    return true;
}

bool MemTable::Flush() { return recover_.Flush(); }

void MemTable::SetChangeListener(ChangeListener listener) {
    std::shared_ptr<const ChangeListener> next;
    if (listener) {
        next = std::make_shared<const ChangeListener>(std::move(listener));
    }
    std::atomic_store(&listener_, std::move(next));
}

}  // namespace Crate
