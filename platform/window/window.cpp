#include "platform/window/window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace tgm {
namespace {

constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

struct Message {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Owned by the message: freed after delivery or when the message is dropped.
    std::shared_ptr<const void> payload;
};

// One thread's queue. Windows hold a reference to their owner's queue, so a post that races
// the owner's exit finds the queue closed instead of freed.
class ThreadQueue {
  public:
    ThreadQueue() = default;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // Made on first request: a thread that only pumps itself never pays for its system calls.
    int Fd() {
        std::lock_guard lock(mutex_);
        if (!fd_.valid()) {
            fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!messages_.empty()) Signal(true);
        }
        return fd_.get();
    }

    bool Push(const Message& m) {
        bool wasEmpty;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            wasEmpty = messages_.empty();
            messages_.push_back(m);
            if (wasEmpty) Signal(true);
        }
        // Outside the lock, so that the woken owner does not block on it at once.
        if (wasEmpty) arrived_.notify_one();
        return true;
    }

    // Waits until a message waits or the deadline passes; true when one waits.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_until(lock, deadline, [this] { return !messages_.empty(); });
    }

    bool Pop(Message& m) {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return false;
        m = messages_.front();
        messages_.pop_front();
        if (messages_.empty()) Signal(false);
        return true;
    }

    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

    void DropFor(HWND window) {
        std::lock_guard lock(mutex_);
        std::erase_if(messages_, [window](const Message& m) { return m.window == window; });
        if (messages_.empty()) Signal(false);
    }

    // The owner thread is ending: nothing more is accepted, waiting messages are lost.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        messages_.clear();
        Signal(false);
    }

  private:
    // The eventfd is readable exactly while messages wait.
    void Signal(bool readable) {
        if (!fd_.valid()) return;
        if (readable) {
            const uint64_t one = 1;
            while (write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
        } else {
            uint64_t value;
            while (read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
            }
        }
    }

    std::mutex mutex_;
    // The owner's own waits use this; the eventfd is for a host's event loop.
    std::condition_variable arrived_;
    std::deque<Message> messages_;
    bool closed_ = false;
    UniqueFd fd_;
};

struct WindowState {
    std::shared_ptr<ThreadQueue> owner;
    WindowProcedure procedure;
};

// Every live window by handle value. Handle values are never reused in the process's life, so a
// stale handle can only miss. Kept on the heap and never freed: a detached thread may still post
// while the process exits.
struct WindowTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowState>> windows;
    std::uintptr_t nextHandle = 1;
    std::unordered_map<std::string, UINT> messageNumbers;
    UINT nextMessage = kFirstRegisteredMessage;
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;
    return *table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

std::shared_ptr<WindowState> Find(HWND window) {
    WindowTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(Key(window));
    return it == t.windows.end() ? nullptr : it->second;
}

// The calling thread's queue, made on first use; on thread exit its windows are destroyed and
// its queue closed.
class ThreadContext {
  public:
    ThreadContext() : queue_(std::make_shared<ThreadQueue>()) {}
    ~ThreadContext() {
        WindowTable& t = Table();
        {
            std::lock_guard lock(t.mutex);
            for (std::uintptr_t handle : owned_) t.windows.erase(handle);
        }
        queue_->Close();
    }
    const std::shared_ptr<ThreadQueue>& queue() const { return queue_; }
    std::vector<std::uintptr_t>& owned() { return owned_; }

  private:
    std::shared_ptr<ThreadQueue> queue_;
    std::vector<std::uintptr_t> owned_;
};

ThreadContext& Current() {
    thread_local ThreadContext context;
    return context;
}

void Dispatch(const Message& m) {
    // Looked up at delivery: a window destroyed after the post gets nothing.
    std::shared_ptr<WindowState> state = Find(m.window);
    if (state) state->procedure(m.window, m.message, m.wParam, m.lParam);
}

}  // namespace

UINT RegisterWindowMessageA(const char* name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Message names compare without regard to case, like the system's atom table.
    const std::string key = text::AsciiLowerCopy(name);
    WindowTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.messageNumbers.find(key);
    if (it != t.messageNumbers.end()) return it->second;
    if (t.nextMessage > kLastRegisteredMessage) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const UINT number = t.nextMessage++;
    t.messageNumbers.emplace(key, number);
    return number;
}

HWND CreateHiddenWindow(WindowProcedure procedure) {
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadContext& context = Current();
    auto state = std::make_shared<WindowState>();
    state->owner = context.queue();
    state->procedure = std::move(procedure);
    WindowTable& t = Table();
    std::uintptr_t handle;
    {
        std::lock_guard lock(t.mutex);
        handle = t.nextHandle++;
        t.windows.emplace(handle, std::move(state));
    }
    context.owned().push_back(handle);
    return reinterpret_cast<HWND>(handle);
}

BOOL DestroyWindow(HWND window) {
    std::shared_ptr<WindowState> state = Find(window);
    if (!state) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    ThreadContext& context = Current();
    if (state->owner != context.queue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        WindowTable& t = Table();
        std::lock_guard lock(t.mutex);
        t.windows.erase(Key(window));
    }
    std::erase(context.owned(), Key(window));
    state->owner->DropFor(window);
    return TRUE;
}

namespace {

BOOL Post(Message m) {
    // A post that races DestroyWindow may land after the window's queued messages were dropped;
    // delivery looks the window up again and drops it then.
    std::shared_ptr<WindowState> state = Find(m.window);
    if (!state || !state->owner->Push(m)) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post({window, message, wParam, lParam, nullptr});
}

BOOL PostPayloadMessage(HWND window, UINT message, std::shared_ptr<const void> payload,
                        LPARAM lParam) {
    const auto address = reinterpret_cast<WPARAM>(payload.get());
    return Post({window, message, address, lParam, std::move(payload)});
}

namespace window {

int QueueFd() { return Current().queue()->Fd(); }

std::size_t PumpPending() {
    ThreadQueue& queue = *Current().queue();
    // Only what waits now: a procedure that posts to its own window does not keep us here.
    std::size_t budget = queue.Size();
    std::size_t delivered = 0;
    Message m;
    while (budget-- > 0 && queue.Pop(m)) {
        Dispatch(m);
        m.payload.reset();
        ++delivered;
    }
    return delivered;
}

std::size_t PumpFor(std::chrono::milliseconds timeout) {
    ThreadQueue& queue = *Current().queue();
    if (!queue.WaitUntil(std::chrono::steady_clock::now() + timeout)) return 0;
    return PumpPending();
}

}  // namespace window
}  // namespace tgm
