#pragma once

// The subagent browsers of one window: one per session or subagent whose
// children are wanted, created on first use, fed by every project snapshot and
// dropped when their session leaves the snapshot or an ancestor no longer
// lists them. Only one list request is with the host at a time.
//
//     SubagentCatalog catalog(send, open, updated);
//     catalog.Apply(view);                                   // tracks active sessions
//     catalog.Get(root, {"subagent", "S/A"})->Watch();
//     if (catalog.IsInactive({"subagent", "S/A/B"})) ...    // the subagent is gone
//
// Interface thread only.

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "brelk/common/cancellation.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "rail_item.hpp"
#include "send_command.hpp"
#include "subagent_browser.hpp"

namespace brelk::desktop {

class SubagentCatalog final : public QObject {
    Q_OBJECT

  public:
    using Reply = SubagentBrowser::Reply;
    // Called with a key and its browser when the browser's children changed.
    using UpdateFunction = std::function<void(const TabKey& key, SubagentBrowser& browser)>;

    SubagentCatalog(SendCancellableCommand send, SubagentBrowser::OpenFunction open,
                    UpdateFunction updated, SubagentClock clock = SubagentClock::System(),
                    QObject* parent = nullptr);
    ~SubagentCatalog() override;

    // The key's browser, created on first use with the "subagents" command for the project.
    SubagentBrowser* Get(const std::string& project, const TabKey& key);
    // The key's browser, or null.
    SubagentBrowser* Find(const TabKey& key) const;
    void Apply(const tov::ProjectView& view);
    // The subagent's title from its parent's list, or none.
    std::optional<std::string> FindTitle(const TabKey& key) const;
    // True when the subagent is known to be gone: a key without a parent, or one
    // that a listed ancestor no longer lists. Unknown lists count as not gone.
    bool IsInactive(const TabKey& key) const;
    // The list request: one at a time; a cancelled one answers an empty reply.
    void ListAsync(const tov::TovCommand& command, const common::CancellationToken& token,
                   Reply done);
    // Drops all browsers and starts a new cancellation for later ones.
    void Reset();
    // Drops all browsers and cancels the list requests.
    void Dispose();

    std::size_t Size() const noexcept { return browsers_.size(); }

    // "session" for "S", "subagent" with the "/"-separated path below it for "S/A/B".
    static tov::TovCommand ListCommand(const std::string& project, const TabKey& key);
    // The parent of a subagent key, or none for a key without "/".
    static std::optional<TabKey> ParentOf(const TabKey& key);

  private:
    struct Waiter {
        tov::TovCommand command;
        common::CancellationToken token;
        Reply done;
    };

    void Drop(const TabKey& key);
    void DropInactive();
    void StartList(Waiter waiter);
    void ReleaseGate(std::uint32_t gate);

    SendCancellableCommand send_;
    SubagentBrowser::OpenFunction open_;
    UpdateFunction updated_;
    SubagentClock clock_;
    std::unordered_map<TabKey, SubagentBrowser*, TabKeyHash> browsers_;
    common::CancellationToken token_;
    bool gate_busy_ = false;
    std::uint32_t gate_ = 0;
    std::deque<Waiter> waiting_;
};

}  // namespace brelk::desktop
