#pragma once
// One process-wide (per module library, whose symbols are hidden) shared instance of T, created on
// first use and kept until the library's static objects are destroyed.

#include <memory>
#include <mutex>

namespace Singleton_Ptr {

template <typename T>
class SingletonPtr {
public:
    // The instance, created with std::make_shared<T>() on the first call. Thread-safe; the returned
    // pointer keeps the instance alive while the caller uses it.
    static std::shared_ptr<T> GetInstance() {
        std::lock_guard<std::mutex> lock(m_singtonMtx);
        if (!m_sington) {
            m_sington = std::make_shared<T>();
        }
        return m_sington;
    }

private:
    static std::shared_ptr<T> m_sington;
    static std::mutex m_singtonMtx;
};

template <typename T>
std::shared_ptr<T> SingletonPtr<T>::m_sington;
template <typename T>
std::mutex SingletonPtr<T>::m_singtonMtx;

}  // namespace Singleton_Ptr
