#pragma once
// Time as the program's waits see it: the clock that deadlines, back-offs, rate caps and stall
// checks are measured on, the pauses between them, and the cap on network time-outs.
//
// The real Env is the steady clock, the thread's own sleep, and the cap that
// TGM_INET_TIMEOUT_MS names (a positive number of milliseconds, read once at first use). A test
// installs an Env of its own with ScopedEnv, so that it waits for no back-off and can tell which
// pauses were asked for.
//
// Code that waits takes Env::Current() once for one operation (a download, a fetch, a request)
// and keeps it: an Env replaced meanwhile lives on until that operation ends. Every member may
// be called from any thread.

#include <atomic>
#include <chrono>
#include <memory>

namespace tgm {

class Env {
  public:
    using Clock = std::chrono::steady_clock;

    Env() = default;
    virtual ~Env() = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Never goes back.
    virtual Clock::time_point Now() = 0;
    // Pauses the calling thread for `duration` of this Env's time, or until `stop` (may be null)
    // is true, which is looked at every 20 ms at most; false when stopped.
    virtual bool SleepFor(Clock::duration duration, const std::atomic<bool>* stop) = 0;
    // The longest any network time-out or back-off may be; zero: no cap.
    virtual std::chrono::milliseconds TimeoutCap() = 0;

    // `timeout` within the cap.
    std::chrono::milliseconds Capped(std::chrono::milliseconds timeout);

    // The Env in force: the one the latest living ScopedEnv installed, else the real one.
    static std::shared_ptr<Env> Current();
};

// Installs an Env for the whole process while it lives, and puts back the one before when it
// goes. Scopes end in the reverse order of their start.
class ScopedEnv {
  public:
    explicit ScopedEnv(std::shared_ptr<Env> env);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::shared_ptr<Env> previous_;
};

}  // namespace tgm
