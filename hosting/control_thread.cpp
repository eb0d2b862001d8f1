#include "hosting/control_thread.h"

#include <chrono>
#include <optional>
#include <vector>

namespace tgm::hosting {
namespace {

UINT WakeMessage() {
    static const UINT message = RegisterWindowMessageA("TambleGameManager.ControlThread.Wake");
    return message;
}

}  // namespace

std::string AnswerLine(ControlHost& host, std::string_view line,
                       const std::function<void(const wire::Request&, const CallResult&)>& onCall) {
    auto parsed = wire::ParseRequest(line);
    if (!parsed.request) return wire::FormatError(parsed.id, parsed.error);
    const auto& request = *parsed.request;
    CallResult r = host.Call(request.method, request.params);
    if (!r.made) return wire::FormatError(request.id, r.error);
    if (onCall) onCall(request, r);
    return wire::FormatResponse(request.id, r.hr, r.out);
}

ControlThread::ControlThread(HostOptions options, std::string version, Output output,
                             Finished finished)
    : options_(std::move(options)),
      version_(std::move(version)),
      output_(std::move(output)),
      finished_(std::move(finished)),
      thread_([this] { Run(); }) {}

ControlThread::~ControlThread() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

bool ControlThread::Submit(std::string line) {
    HWND window;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || waitingBytes_ + line.size() > kMaxWaitingBytes) return false;
        // Lines already waiting were announced: the thread takes every waiting line before
        // it waits again, so only the first of a run needs to wake it.
        window = waiting_.empty() ? wake_ : nullptr;
        waitingBytes_ += line.size();
        waiting_.push_back(std::move(line));
    }
    Wake(window);
    return true;
}

void ControlThread::Stop() {
    HWND window;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        window = wake_;
    }
    Wake(window);
}

void ControlThread::Wake(HWND window) {
    // Posting is safe from any thread; a window that is already gone just refuses it.
    if (window) PostMessageA(window, WakeMessage(), 0, 0);
}

void ControlThread::Run() {
    bool helloSent = false;
    std::vector<ControlEvent> early;
    auto onEvent = [&](const ControlEvent& e) {
        if (helloSent)
            output_(wire::FormatEvent(e.name, e.args, e.detail));
        else
            early.push_back(e);
    };
    std::string error;
    auto host = ControlHost::Create(options_, onEvent, &error);
    if (!host) {
        output_(wire::FormatError({}, error));
        if (finished_) finished_();
        return;
    }
    HWND window = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = window;
    }

    CallResult version = host->Call("GetControlVersion", {});
    const std::string* controlVersion = std::get_if<std::string>(&version.out);
    output_(wire::FormatHello(version_, controlVersion ? *controlVersion : std::string()));
    helloSent = true;
    for (const auto& e : early) output_(wire::FormatEvent(e.name, e.args, e.detail));
    early.clear();

    while (true) {
        std::optional<std::string> line;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            if (!waiting_.empty()) {
                line = std::move(waiting_.front());
                waiting_.pop_front();
                waitingBytes_ -= line->size();
            }
        }
        if (!line) {
            // Events and wake-ups arrive through the queue; a wake-up only ends the wait.
            window::PumpFor(std::chrono::minutes(1));
            continue;
        }
        output_(AnswerLine(*host, *line));
        // Events of a synchronous call wait in the queue until now.
        host->Pump();
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = nullptr;
    }
    DestroyWindow(window);
    // Teardown does not wait for a running operation's worker: it is abandoned.
    host.reset();
    if (finished_) finished_();
}

}  // namespace tgm::hosting
