#pragma once
// CountedInstance<T>: a process-wide object shared by counted users. The first Acquire creates
// it; the last Release destroys it, so the next Acquire starts afresh; a Release without an
// Acquire is ignored.

#include <mutex>

namespace tgm {

template <class T>
class CountedInstance {
public:
    static T* Acquire() {
        // Controls of pages on different threads may come and go at once, so the count is guarded.
        std::lock_guard lock(lock_);
        if (instance_ == nullptr) instance_ = new T();
        ++users_;
        return instance_;
    }

    static void Release() {
        std::lock_guard lock(lock_);
        if (users_ == 0) return;  // more releases than acquisitions: nothing to give back
        if (--users_ == 0) {
            delete instance_;
            instance_ = nullptr;
        }
    }

private:
    static inline std::mutex lock_;
    static inline T* instance_ = nullptr;
    static inline int users_ = 0;
};

}  // namespace tgm
