/*
 * Builds a complete hub for one test and runs single verbs on it to their end. A command made from
 * the current project and an action goes through the dispatcher to the board or messaging handler,
 * which works on its store and hands any notices to the agents. Both handlers share one notice
 * sink, by default the recorder, from which a test reads back what was accepted.
 */
#pragma once

// A hub with the board and peer-message verbs over real stores in a temp folder,
// fake sessions, and notices recorded instead of sent to agents.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "hub_fakes.hpp"
#include "verbs/board_verbs.hpp"
#include "verbs/command_dispatch.hpp"
#include "verbs/peer_verbs.hpp"

namespace brelk::host::testing {

// One notice handed to an agent.
struct SentNotice {
    std::string session;
    std::string text;
    bool wake = false;
    // Compares all three fields, so an expected notice written without a wake value also demands
    // that the agent was not woken.
    friend bool operator==(const SentNotice&, const SentNotice&) = default;
};

// Agents that take notices only for the sessions listed in `taking`.
class NoticeRecorder {
  public:
    // The returned callback holds a pointer to this recorder, which must therefore stay in place
    // and outlive the handlers that use it.
    sessions::SessionNotices notices() {
        return {.send = [this](links::SessionHandle session, std::string text,
                               bool wake) -> boost::asio::awaitable<bool> {
            const std::string id = session->view().id;
            const std::lock_guard lock(mutex_);
            // Refusal is reported as false and leaves no record. The list starts empty, so a test
            // has to fill it before it expects notices.
            if (!std::count(taking.begin(), taking.end(), id)) co_return false;
            sent_.push_back({id, std::move(text), wake});
            co_return true;
        }};
    }
    std::vector<SentNotice> sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> taking;

  private:
    mutable std::mutex mutex_;
    std::vector<SentNotice> sent_;
};

// The order of the members matters: the folder comes first because the stores open in it, and it
// is destroyed after them. The recorder likewise outlives the hub.
struct BoardPeerHub {
    test_support::TempDir data{"tov-board-verbs"};
    FakeServices fakes;
    std::shared_ptr<stores::BoardDb> board = *stores::BoardDb::open(data.path(), {});
    std::shared_ptr<stores::PeerDb> peers = *stores::PeerDb::open(data.path(), {});
    NoticeRecorder agents;
    std::shared_ptr<sessions::SessionHub> hub;
    std::string project = "/work/proj";

    // Notices go to `notices`, else to the recorder.
    explicit BoardPeerHub(std::optional<sessions::SessionNotices> notices = std::nullopt) {
        board->store().set_enabled(true);
        peers->store().set_enabled(true);
        if (!notices) notices = agents.notices();
        links::VerbTable verbs;
        verbs.board = verbs::board_verbs::handler(board, *notices);
        verbs.messaging = verbs::peer_verbs::handler(peers, *notices);
        hub = make_hub(fakes, std::move(verbs));
    }

    std::shared_ptr<FakeSession> add(std::string id, std::string title, std::string state = "idle",
                                     std::string in_project = {}) {
        auto view = session_view(std::move(id), in_project.empty() ? project : in_project,
                                 std::move(title));
        view.state = std::move(state);
        return add_session(*hub, std::move(view));
    }

    // The project is read at each call, so changing the member moves later commands to another
    // project. The fill function runs last and can override anything set here.
    tov::TovCommand command(std::string action,
                            const std::function<void(tov::TovCommand&)>& fill = {}) const {
        tov::TovCommand command = tov::TovCommand::empty();
        command.project = project;
        command.action = std::move(action);
        if (fill) fill(command);
        return command;
    }

    links::CommandOutcome run(std::string action,
                              const std::function<void(tov::TovCommand&)>& fill = {}) {
        return test_support::run_coroutine(
            verbs::dispatch_command(*hub, command(std::move(action), fill)));
    }
};

// Success gives an empty string, so one comparison can check for either a given error or none.
inline std::string error_of(const links::CommandOutcome& outcome) {
    return outcome ? std::string() : outcome.error().message;
}

}  // namespace brelk::host::testing
