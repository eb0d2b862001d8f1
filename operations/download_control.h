#pragma once
// What a page's cancel and an install's worker share: where the install stands, and the flag
// that stops its download. A cancel counts only until the download has ended; from then on the
// installer runs and can't be stopped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tgm {

class DownloadControl {
  public:
    // True when it stopped the download (or the install before it began downloading).
    bool Cancel() {
        for (State from : {State::Preparing, State::Downloading}) {
            State expected = from;
            if (state_.compare_exchange_strong(expected, State::Cancelled)) {
                flag_->store(true);
                return true;
            }
        }
        return false;
    }
    // The worker's steps: false when a cancel came first.
    bool BeginDownload() { return Move(State::Preparing, State::Downloading); }
    bool EndDownload() { return Move(State::Downloading, State::Past); }
    bool Cancelled() const { return state_.load() == State::Cancelled; }
    std::shared_ptr<const std::atomic<bool>> Flag() const { return flag_; }

    // A download cut short that left its partial file for the next install: the worker says so
    // before it posts the end, the control's thread reads it after.
    struct Kept {
        std::string path;
        std::uint64_t bytes = 0;
    };
    void KeepPartial(Kept kept) {
        std::lock_guard guard(keptLock_);
        kept_ = std::move(kept);
    }
    std::optional<Kept> KeptPartial() const {
        std::lock_guard guard(keptLock_);
        return kept_;
    }

  private:
    enum class State { Preparing, Downloading, Cancelled, Past };
    bool Move(State from, State to) { return state_.compare_exchange_strong(from, to); }

    std::atomic<State> state_{State::Preparing};
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex keptLock_;
    std::optional<Kept> kept_;
};

}  // namespace tgm
