#pragma once
// QRWList<T>: a list guarded by its own read-write lock; the bus keeps the callables of one name in one.

#include <QList>
#include <QReadWriteLock>

#include <list>
#include <vector>

// A list with its own non-recursive read-write lock. Copies taken with std_list() or copy_to() are not
// affected by later changes. limit > 0 bounds the list: an append first drops the oldest entries so that
// at most limit remain; 0 means unbounded.
// Threading: every member may be called from any thread.
template <class T>
class QRWList {
public:
    explicit QRWList(int limit = 0) : limit_(limit) {}
    QRWList(QRWList const&) = delete;
    QRWList& operator=(QRWList const&) = delete;

    void append(T const& value) {
        QWriteLocker locker(&lock_);
        if (limit_ > 0) {
            while (list_.size() >= limit_) list_.removeFirst();
        }
        list_.append(value);
    }

    // A copy of the entries in order, taken under the read lock.
    std::list<T> std_list() const {
        QReadLocker locker(&lock_);
        return std::list<T>(list_.begin(), list_.end());
    }

    // Appends a copy of the entries in order to out, under the read lock.
    void copy_to(std::vector<T>& out) const {
        QReadLocker locker(&lock_);
        out.insert(out.end(), list_.begin(), list_.end());
    }

    int size() const {
        QReadLocker locker(&lock_);
        return list_.size();
    }

private:
    QList<T> list_;
    mutable QReadWriteLock lock_;
    int limit_ = 0;
};
