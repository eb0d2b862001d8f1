#pragma once
// One control on a thread of its own, driven by wire lines: how a page bridge hosts a page.
//
// The thread enters its own apartment, creates and sites the control as ControlHost does, and
// then answers the submitted request lines one by one, in order, pumping the control's queue
// between them so that events go out as the control fires them. A synchronous call (LaunchGame
// waits for its game) holds only this thread: other controls, and whoever submits, go on.
//
// The control and its host belong to the thread (their thread checkers catch a call from
// elsewhere in Debug and sanitizer builds); other threads only Submit and Stop.
//
// Output goes to a callback on the control's thread, in order: first a hello line (or, when the
// control cannot be created, one error line and nothing more), then responses, errors and
// events. Events the control fires while it loads wait until the hello is out.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hosting/control_host.h"
#include "platform/window/window.h"

namespace tgm::hosting {

class ControlThread {
  public:
    // Each outgoing line, on the control's thread.
    using Output = std::function<void(std::string line)>;
    // The thread's last act, after the control is released.
    using Finished = std::function<void()>;

    // Request bytes that may wait for the control at once; Submit refuses beyond them.
    static constexpr std::size_t kMaxWaitingBytes = 8u << 20;

    // Starts the thread. version is the host's own, for the hello.
    ControlThread(HostOptions options, std::string version, Output output, Finished finished);
    // Stops the thread and waits for it: after a synchronous call still running, if any.
    ~ControlThread();
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    // Queues a request line; any thread. False, and nothing queued, once kMaxWaitingBytes wait
    // or the thread is stopping.
    bool Submit(std::string line);
    // Asks the thread to release its control and end without answering what still waits: at
    // once between calls, else when the running call returns. Any thread; does not wait.
    void Stop();

  private:
    void Run();
    static void Wake(HWND window);

    HostOptions options_;
    std::string version_;
    Output output_;
    Finished finished_;

    std::mutex mutex_;
    std::deque<std::string> waiting_;
    std::size_t waitingBytes_ = 0;
    bool stopping_ = false;
    HWND wake_ = nullptr;  // the thread's own window, which a posted message wakes

    std::thread thread_;
};

// Answers one request line with the control: the response, or an error line for a request
// that is malformed or cannot be made. onCall sees each call that was made and its result.
std::string AnswerLine(
    ControlHost& host, std::string_view line,
    const std::function<void(const wire::Request&, const CallResult&)>& onCall = {});

}  // namespace tgm::hosting
