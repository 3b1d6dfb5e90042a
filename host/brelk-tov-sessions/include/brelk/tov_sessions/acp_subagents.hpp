#pragma once

// Subagents of a session, as the agent program keeps them: the listing of a
// session's (or a subagent's) direct subagents and the read-only history of one.
//
//     acp::SubagentLinkSlot slot;                        // the hub keeps one
//     auto reply = co_await acp::inspect_subagent(slot, open_link, project, agent_id, command);
//     // "subagents": reply->subagents; "inspect-subagent": reply->title and reply->rows
//
// Listings share one catalogue link kept in the slot between requests (the same
// project folder, ASCII case ignored, reuses it); a failed request on a reused
// link is tried once more on a fresh one. Every inspection opens a link of its
// own and collects the subagent's conversation from the updates the agent sends
// before it answers.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"

namespace brelk::sessions::acp {

// Opens a catalogue link: an agent child started in `folder` and initialized, with
// no agent session opened, whose messages go to `sink`. The caller shuts it down.
using LinkOpener = std::function<boost::asio::awaitable<AcpResult<std::shared_ptr<Connection>>>(
    std::string folder, MessageSink sink)>;

inline constexpr std::size_t kMaxAncestry = 32;
inline constexpr const char* kInvalidAncestry = "Invalid subagent ancestry.";
inline constexpr const char* kSelectSubagent = "Select a subagent to inspect.";
inline constexpr const char* kMissingSubagentList = "Missing ACP subagent list.";
inline constexpr const char* kInvalidSubagentId = "Invalid ACP subagent ID.";
inline constexpr const char* kMissingSubagentTitle = "Missing ACP subagent title.";

// The link kept between subagent listings, behind its own asynchronous lock.
class SubagentLinkSlot {
  public:
    struct Entry {
        std::string key;  // the project folder the link runs in
        std::shared_ptr<Connection> link;
        std::chrono::steady_clock::time_point last_use;
    };

    // The slot while its lock is held.
    class Held {
      public:
        std::optional<Entry>& entry() { return slot_->entry_; }

      private:
        friend class SubagentLinkSlot;
        Held(SubagentLinkSlot& slot, common::GatePermit permit)
            : slot_(&slot), permit_(std::move(permit)) {}
        SubagentLinkSlot* slot_;
        common::GatePermit permit_;
    };

    explicit SubagentLinkSlot(Duration request_limit = limits::kSubagents)
        : request_limit_(request_limit) {}
    SubagentLinkSlot(const SubagentLinkSlot&) = delete;
    SubagentLinkSlot& operator=(const SubagentLinkSlot&) = delete;

    boost::asio::awaitable<Result<Held>> lock();
    std::optional<Held> try_lock();

    // Takes the link out when it closed or was last used `idle_limit` or longer
    // before `now`, and shuts it down; skipped while a listing holds the slot.
    boost::asio::awaitable<void> drop_idle(std::chrono::steady_clock::time_point now,
                                           Duration idle_limit);

    // The time-out of every request on a subagent link.
    Duration request_limit() const { return request_limit_; }

  private:
    const Duration request_limit_;
    common::Gate gate_;
    std::optional<Entry> entry_;  // only with the gate's permit
};

// Carries out "subagents" (a listing) or "inspect-subagent" for one session: the
// command's `action` and `ancestry`, the session's project folder and agent id.
// Failures: "Invalid subagent ancestry." (over 32 entries, or one that is not 32
// hex digits), "Select a subagent to inspect.", the localized "MissingSessionId",
// the link's and the agent's own texts, and the three reply checks above.
// A listing goes to `live`, the session's own agent, while that link is open: no
// catalogue link is started for it, and `live` stays as it is whatever the answer.
boost::asio::awaitable<Result<tov::CommandReply>> inspect_subagent(
    SubagentLinkSlot& slot, LinkOpener open, std::string project_folder,
    std::optional<std::string> agent_id, tov::TovCommand command,
    std::shared_ptr<Connection> live = nullptr);

}  // namespace brelk::sessions::acp
