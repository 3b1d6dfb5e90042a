/*
 * Keeps a map from tab key to browser in step with project snapshots and with the lists the
 * browsers load. Apply drops browsers whose session is gone and passes session state to the rest;
 * their loads come back through ListAsync, which lets one request through a gate and queues the
 * others. When a reply changes a browser's children, the catalog reports it and drops the browsers
 * below a vanished child. Dispose moves to a new gate number, so replies from before it cannot
 * open the gate for later requests.
 */
#include "subagent_catalog.hpp"

#include <unordered_set>

#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "rail_subagents.hpp"

namespace brelk::desktop {

namespace {

// The result has at least one part, even for an empty id, so ListCommand can take front() and
// begin() + 1 without a check.
std::vector<std::string> Split(const std::string& id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = id.find('/', start);
        parts.push_back(
            id.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// A session in none of these states still counts as active while it has background tasks.
bool IsActive(const tov::SessionView& session) {
    return session.state == tov::session_state::running ||
           session.state == tov::session_state::running_hook ||
           session.state == tov::session_state::requires_action ||
           !session.background_tasks.empty();
}

}  // namespace

SubagentCatalog::SubagentCatalog(SendCancellableCommand send, SubagentBrowser::OpenFunction open,
                                 UpdateFunction updated, SubagentClock clock, QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      open_(std::move(open)),
      updated_(std::move(updated)),
      clock_(std::move(clock)) {}

// Disposing here answers the waiting requests while the members they may reach still exist.
SubagentCatalog::~SubagentCatalog() { Dispose(); }

tov::TovCommand SubagentCatalog::ListCommand(const std::string& project, const TabKey& key) {
    auto parts = Split(key.Id);
    auto command = tov::TovCommand::For(project, tov::verbs::subagents);
    // "S/A/B" becomes session "S" with ancestry "A", "B"; plain "S" leaves the ancestry empty.
    command.session = parts.front();
    command.ancestry.assign(std::make_move_iterator(parts.begin() + 1),
                            std::make_move_iterator(parts.end()));
    return command;
}

std::optional<TabKey> SubagentCatalog::ParentOf(const TabKey& key) {
    const std::size_t slash = key.Id.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string parent = key.Id.substr(0, slash);
    // The kind follows from what remains: "S/A/B" has the subagent "S/A" as its parent, "S/A" the
    // session "S".
    const bool nested = parent.find('/') != std::string::npos;
    return TabKey{nested ? "subagent" : "session", std::move(parent)};
}

SubagentBrowser* SubagentCatalog::Find(const TabKey& key) const {
    const auto found = browsers_.find(key);
    return found == browsers_.end() ? nullptr : found->second;
}

SubagentBrowser* SubagentCatalog::Get(const std::string& project, const TabKey& key) {
    if (SubagentBrowser* existing = Find(key)) return existing;
    tov::TovCommand command = ListCommand(project, key);
    // The browser can outlive its place in the map and the load function may run late, hence the
    // guarded pointer. The token is read when a load starts, not when the browser is created.
    auto load = [self = QPointer<SubagentCatalog>(this), command](Reply done) {
        if (!self) {
            done(tov::CommandReply{});
            return;
        }
        self->ListAsync(command, self->token_, std::move(done));
    };
    auto* browser =
        new SubagentBrowser(command, std::move(load), open_, clock_, std::nullopt, this);
    browsers_.emplace(key, browser);
    connect(browser, &SubagentBrowser::childrenChanged, this, [this, key, browser] {
        // A dropped browser lives until its deferred deletion, and its key may belong to a new
        // browser by then; only the one in the map may report.
        if (Find(key) != browser) return;
        if (updated_) updated_(key, *browser);
        // Runs after the update callback, so the listener hears of the changed list before the
        // browsers below a vanished child go.
        DropInactive();
    });
    return browser;
}

void SubagentCatalog::Drop(const TabKey& key) {
    const auto found = browsers_.find(key);
    if (found == browsers_.end()) return;
    SubagentBrowser* browser = found->second;
    // Out of the map before it is stopped, so Find no longer returns it from here on.
    browsers_.erase(found);
    browser->Stop();
    // Its own signal may be on the stack.
    browser->deleteLater();
}

void SubagentCatalog::DropInactive() {
    // Keys are collected first because Drop erases from the map, which would invalidate the
    // iterator of this loop.
    std::vector<TabKey> gone;
    for (const auto& [key, browser] : browsers_)
        if (IsInactive(key)) gone.push_back(key);
    for (const TabKey& key : gone) Drop(key);
}

void SubagentCatalog::Apply(const tov::ProjectView& view) {
    std::unordered_set<std::string> ids;
    std::vector<const tov::SessionView*> sessions;
    for (const auto& session : view.sessions) {
        // Archived sessions and those with a pending archive transfer count as absent, so their
        // browsers are dropped below.
        if (session.archived || session.archive_transfer_pending) continue;
        ids.insert(session.id);
        sessions.push_back(&session);
    }
    std::vector<TabKey> gone;
    for (const auto& [key, browser] : browsers_)
        if (!ids.contains(RailSubagents::RootId(key))) gone.push_back(key);
    for (const TabKey& key : gone) Drop(key);

    for (const tov::SessionView* session : sessions) {
        const TabKey key{"session", session->id};
        const bool active = IsActive(*session);
        // An idle session with an agent id gets a browser too; Track is then told it is not
        // running, and the first call still loads because the revision is new.
        if (active || session->agent_id) {
            Get(session->project, key)
                ->Track(active, session->feed_revision, session->active_hook_name);
        } else if (SubagentBrowser* browser = Find(key)) {
            // No browser is created for an idle session without an agent id. An existing one loses
            // only its running flag, so it keeps polling while it is watched or has children.
            browser->ClearTrackedRunning();
        }
    }
}

std::optional<std::string> SubagentCatalog::FindTitle(const TabKey& key) const {
    if (key.Kind != "subagent") return std::nullopt;
    const auto parent = ParentOf(key);
    if (!parent) return std::nullopt;
    const SubagentBrowser* browser = Find(*parent);
    if (browser == nullptr) return std::nullopt;
    // Keys are compared rather than bare ids, so the full path has to match.
    for (const auto& child : browser->Children())
        if (browser->ChildKey(child) == key) return child.title;
    return std::nullopt;
}

bool SubagentCatalog::IsInactive(const TabKey& key) const {
    TabKey current = key;
    // Climbs from the subagent to its session: for "S/A/B" it asks whether "S/A" lists B, then
    // whether "S" lists A. One listed ancestor that lacks its child settles it, even when the
    // levels below still look intact.
    while (current.Kind == "subagent") {
        const auto parent = ParentOf(current);
        if (!parent) return true;
        const SubagentBrowser* browser = Find(*parent);
        // Without a browser or a first list nothing is known at this level, so the walk goes on
        // upwards.
        if (browser != nullptr && browser->Listed()) {
            const bool listed =
                std::ranges::any_of(browser->Children(), [&](const tov::SubagentInfo& child) {
                    return browser->ChildKey(child) == current;
                });
            if (!listed) return true;
        }
        current = *parent;
    }
    return false;
}

void SubagentCatalog::ListAsync(const tov::TovCommand& command,
                                const common::CancellationToken& token, Reply done) {
    // Also covers requests taken from the queue, whose token may have been cancelled while they
    // waited.
    if (token.is_cancelled()) {
        done(tov::CommandReply{});
        return;
    }
    Waiter waiter{command, token, std::move(done)};
    if (gate_busy_) {
        waiting_.push_back(std::move(waiter));
        return;
    }
    StartList(std::move(waiter));
}

void SubagentCatalog::StartList(Waiter waiter) {
    gate_busy_ = true;
    // Remembered so that a reply arriving after Dispose cannot free a gate that a newer request
    // holds.
    const std::uint32_t gate = gate_;
    send_(waiter.command, waiter.token,
          [self = QPointer<SubagentCatalog>(this), gate, token = waiter.token,
           done = std::move(waiter.done)](Result<tov::CommandReply> reply) {
              // Released before done runs, so a request made inside done can start at once instead
              // of queueing behind a finished one.
              if (self) self->ReleaseGate(gate);
              // Only a failure is turned into an empty reply; a reply that did arrive is passed on
              // even if the token has been cancelled since.
              if (!reply && (token.is_cancelled() || reply.error().kind == ErrorKind::Cancelled))
                  done(tov::CommandReply{});
              else
                  done(std::move(reply));
              // done may have started another request or disposed of the catalog, so the gate is
              // checked afresh before the next waiter is taken.
              if (self && gate == self->gate_ && !self->gate_busy_ && !self->waiting_.empty()) {
                  Waiter next = std::move(self->waiting_.front());
                  self->waiting_.pop_front();
                  self->ListAsync(next.command, next.token, std::move(next.done));
              }
          });
}

void SubagentCatalog::ReleaseGate(std::uint32_t gate) {
    if (gate == gate_) gate_busy_ = false;
}

void SubagentCatalog::Reset() {
    Dispose();
    // ListAsync answers every request with a cancelled token by an empty reply, so browsers
    // created after the reset need a new one.
    token_ = common::CancellationToken();
}

void SubagentCatalog::Dispose() {
    std::vector<TabKey> keys;
    for (const auto& [key, browser] : browsers_) keys.push_back(key);
    // Browsers stop first, so the empty replies given below reach stale load numbers and change no
    // status or list.
    for (const TabKey& key : keys) Drop(key);
    token_.cancel();
    // The request in flight belongs to the old gate; waiting ones end with empty replies.
    ++gate_;
    gate_busy_ = false;
    // The queue is moved out before the callbacks run, so one that calls back into the catalog
    // does not alter the deque being walked.
    std::deque<Waiter> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& waiter : waiting) waiter.done(tov::CommandReply{});
}

}  // namespace brelk::desktop
