#pragma once
// CountedInstance<T>: an object shared by the counted users of one thread. The first Acquire
// on a thread creates it; the last Release there destroys it, so the next Acquire starts afresh;
// a Release without an Acquire is ignored.
//
// Every control of a thread shares it, and uses it without a lock; controls of pages on
// different threads (one thread per page in a page bridge) therefore each have their own, as a
// shared one would be read by one thread while another rewrites it.

namespace tgm {

template <class T>
class CountedInstance {
public:
    static T* Acquire() {
        if (instance_ == nullptr) instance_ = new T();
        ++users_;
        return instance_;
    }

    static void Release() {
        if (users_ == 0) return;  // more releases than acquisitions: nothing to give back
        if (--users_ == 0) {
            delete instance_;
            instance_ = nullptr;
        }
    }

private:
    static inline thread_local T* instance_ = nullptr;
    static inline thread_local int users_ = 0;
};

}  // namespace tgm
