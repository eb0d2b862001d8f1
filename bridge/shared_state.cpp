#include "bridge/shared_state.h"

#include <cstdio>

#include "bridge/http_session.h"
#include "bridge/page_session.h"
#include "bridge/process_env.h"

namespace tgm::bridge {

SharedState::SharedState(net::io_context& ioc, Settings settings)
    : ioc_(ioc), settings_(std::move(settings)), ownUid_(OwnUid()), grace_(ioc) {}

void SharedState::Log(const std::string& line) const {
    std::string text = "tgm bridge: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void SharedState::Serve(tcp::socket socket, const tcp::endpoint& peer, const tcp::endpoint& own) {
    std::string why;
    const auto uid = peers_.Find(peer.data(), own.data(), &why);
    if (!uid || *uid != ownUid_) {
        Log("refused " + Describe(peer) + ": " +
            (uid ? "a connection of uid " + std::to_string(*uid) +
                       ", not the bridge's own user (uid " + std::to_string(ownUid_) + ")"
                 : "its user cannot be told (" + why + ")"));
        return;  // the socket closes as it goes
    }
    // Each message goes out as one small write: waiting to coalesce it (Nagle) would hold an
    // event behind the page's delayed acknowledgement of the message before it.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), Describe(peer), shared_from_this())->Run();
}

void SharedState::OnShutdown(std::function<void()> close) { closers_.push_back(std::move(close)); }

std::uint64_t SharedState::OpenPage(const std::shared_ptr<PageSession>& session,
                                    hosting::HostOptions options) {
    const std::uint64_t number = nextPage_++;
    std::weak_ptr<PageSession> weakSession = session;
    std::weak_ptr<SharedState> weakState = weak_from_this();
    auto executor = ioc_.get_executor();
    // Both run on the page's control thread; what they carry over is owned by the posted work.
    auto output = [executor, weakSession](std::string line) {
        net::post(executor, [weakSession, line = std::move(line)]() mutable {
            if (auto s = weakSession.lock()) s->Send(std::move(line));
        });
    };
    auto finished = [executor, weakState, number] {
        net::post(executor, [weakState, number] {
            if (auto s = weakState.lock()) s->Reap(number);
        });
    };
    ++liveSessions_;
    Page& page = pages_[number];
    page.session = weakSession;
    page.thread = std::make_unique<hosting::ControlThread>(std::move(options), settings_.version,
                                                           std::move(output), std::move(finished));
    return number;
}

bool SharedState::Submit(std::uint64_t number, std::string line) {
    auto it = pages_.find(number);
    return it != pages_.end() && it->second.thread->Submit(std::move(line));
}

void SharedState::EndPage(std::uint64_t number) {
    --liveSessions_;
    if (auto it = pages_.find(number); it != pages_.end()) it->second.thread->Stop();
    StopWhenIdle();
}

void SharedState::Reap(std::uint64_t number) {
    auto it = pages_.find(number);
    if (it == pages_.end()) return;
    // The thread has released its control and is at its end: joining is immediate.
    auto session = it->second.session.lock();
    pages_.erase(it);
    Log("page " + std::to_string(number) + ": control released");
    // A control that could not be created ends its page (its error line went out first).
    if (session) session->Close({websocket::close_code::internal_error, "the control is gone"});
    StopWhenIdle();
}

void SharedState::Shutdown() {
    if (stopping_) return;
    stopping_ = true;
    Log("stopping: closing " + std::to_string(pages_.size()) + " page(s)");
    for (auto& close : closers_) close();
    for (auto& [number, page] : pages_) {
        page.thread->Stop();
        if (auto session = page.session.lock())
            session->Close({websocket::close_code::going_away, "the game manager is stopping"});
    }
    // Pages that do not answer the close frame are not waited for long.
    grace_.expires_after(settings_.exitGrace);
    grace_.async_wait([this](beast::error_code ec) {
        if (!ec) ioc_.stop();
    });
    StopWhenIdle();
}

void SharedState::StopWhenIdle() {
    if (stopping_ && !joining_ && liveSessions_ == 0) ioc_.stop();
}

bool SharedState::JoinPages() {
    joining_ = true;
    grace_.cancel();
    const auto deadline = std::chrono::steady_clock::now() + settings_.exitGrace;
    while (!pages_.empty() && std::chrono::steady_clock::now() < deadline) {
        ioc_.restart();
        ioc_.run_for(std::chrono::milliseconds(50));
    }
    for (auto& [number, page] : pages_)
        Log("page " + std::to_string(number) + ": its control is still inside a call; left behind");
    return pages_.empty();
}

}  // namespace tgm::bridge
