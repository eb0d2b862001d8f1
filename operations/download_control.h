#pragma once
// What a page's cancel and an install's worker share: where the install stands, and the flag
// that stops its download. A cancel counts only until the download has ended; from then on the
// installer runs and can't be stopped.

#include <atomic>
#include <memory>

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

  private:
    enum class State { Preparing, Downloading, Cancelled, Past };
    bool Move(State from, State to) { return state_.compare_exchange_strong(from, to); }

    std::atomic<State> state_{State::Preparing};
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tgm
