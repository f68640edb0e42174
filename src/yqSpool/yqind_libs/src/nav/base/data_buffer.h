#pragma once
// A one-value slot shared between threads: a producer stores the newest value, a consumer asks whether
// one is held and takes it out. Guarded by a reader-writer lock: storing and taking lock exclusively,
// asking locks shared. Any thread may call any operation.

#include <mutex>
#include <shared_mutex>

namespace yqind_libs {

template <typename T>
class DataBuffer {
public:
    DataBuffer() = default;
    DataBuffer(DataBuffer const&) = delete;
    DataBuffer& operator=(DataBuffer const&) = delete;

    // Replaces the held value (if any) and marks the slot full.
    void setData(T const& value) {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_value = value;
        m_hasValue = true;
    }

    bool hasData() const {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        return m_hasValue;
    }

    // A copy of the held value, leaving the slot empty. Callers ask hasData first; an empty slot gives a
    // default-constructed value rather than whatever was last taken out.
    T getAndClear() {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        if (!m_hasValue) return T{};
        m_hasValue = false;
        return m_value;
    }

private:
    mutable std::shared_mutex m_lock;
    T m_value{};             // guarded by m_lock
    bool m_hasValue{false};  // guarded by m_lock
};

}  // namespace yqind_libs
