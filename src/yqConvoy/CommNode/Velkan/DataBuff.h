#pragma once
// DataBuff<T, N, Reserve>: the ring that carries task records from the dispatch node (one producer at a
// time) to the dispatch controller's worker (one consumer). N records of any kind may wait; Reserve
// slots more are kept for urgent records (stop, pause, cancel, the robot's own stop), so that these
// still go in while N ordinary tasks wait. One slot always stays free (full: write + 1 == read).
//
// push() copies a record in and wakes the consumer; it never blocks and takes no lock when there is one
// producer. consume() waits up to a limit when nothing waits, then hands every waiting record, oldest
// first, to its handler and frees the slots. A wake-up that falls between the consumer's emptiness
// check and its wait is not lost: the check and the wait are under the wait lock, which push takes
// briefly only to notify.
//
// Threading: push() from the producer (callers serialise several producers), consume() and waiting()
// from the consumer; waiting() from any thread as an estimate.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace convoy {

template <typename T, std::size_t N, std::size_t Reserve = 0>
class DataBuff {
public:
    static constexpr std::size_t kSlots = N + Reserve + 1;

    DataBuff() = default;
    ~DataBuff() {
        std::size_t read = read_.load();
        std::size_t const write = write_.load();
        while (read != write) {
            slot(read)->~T();
            read = (read + 1) % kSlots;
        }
    }
    DataBuff(DataBuff const&) = delete;
    DataBuff& operator=(DataBuff const&) = delete;

    // Records waiting now.
    std::size_t waiting() const {
        std::size_t const write = write_.load(std::memory_order_acquire);
        std::size_t const read = read_.load(std::memory_order_acquire);
        return write >= read ? write - read : write + kSlots - read;
    }
    // Whether push(…, urgent) would take a record now (the producer's view; it only grows by consumption).
    bool hasRoom(bool urgent) const { return waiting() < (urgent ? N + Reserve : N); }

    // Copies `record` in; false (nothing changed) when no room is left for its kind.
    bool push(T const& record, bool urgent = false) {
        if (!hasRoom(urgent)) {
            wake();
            return false;
        }
        std::size_t const write = write_.load(std::memory_order_relaxed);
        new (slot(write)) T(record);
        write_.store((write + 1) % kSlots, std::memory_order_release);
        wake();
        return true;
    }

    // Waits up to `wait` while nothing waits, then hands every waiting record to handler(T&) in order and
    // destroys it. Returns how many were handled.
    template <typename Handler>
    std::size_t consume(Handler&& handler, std::chrono::milliseconds wait) {
        {
            std::unique_lock<std::mutex> lock(wait_mutex_);
            if (write_.load(std::memory_order_acquire) == read_.load(std::memory_order_relaxed)) {
                auto const deadline = std::chrono::steady_clock::now() + wait;
                wake_.wait_until(lock, deadline, [this] {
                    return write_.load(std::memory_order_acquire) != read_.load(std::memory_order_relaxed);
                });
            }
        }
        std::size_t const write = write_.load(std::memory_order_acquire);
        std::size_t read = read_.load(std::memory_order_relaxed);
        std::size_t handled = 0;
        while (read != write) {
            T* record = slot(read);
            handler(*record);
            record->~T();
            read = (read + 1) % kSlots;
            ++handled;
        }
        read_.store(read, std::memory_order_release);
        return handled;
    }

private:
    void wake() {
        { std::lock_guard<std::mutex> lock(wait_mutex_); }
        wake_.notify_all();
    }
    T* slot(std::size_t index) { return std::launder(reinterpret_cast<T*>(&slots_[index])); }

    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
    std::array<std::aligned_storage_t<sizeof(T), alignof(T)>, kSlots> slots_;
    std::mutex wait_mutex_;
    std::condition_variable wake_;
};

}  // namespace convoy
