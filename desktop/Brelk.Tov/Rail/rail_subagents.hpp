#pragma once

// The running subagents under the rail's sessions and flows: one live list per
// parent tab, kept while the parent is there, so that every copy of the parent
// entry shows the same list and the view updates it in place.
//
//     subagents.Update({"session", id}, children);   // entries "subagent" id/child
//     subagents.ForSession(id);                      // the branch a session entry shows
//     subagents.RemoveMissing(snapshot.sessions);    // drops branches of sessions gone

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "rail_item_list.hpp"

namespace brelk::desktop {

class RailSubagents : public QObject {
    Q_OBJECT
  public:
    using Branch = std::shared_ptr<RailItemList>;

    explicit RailSubagents(QObject* parent = nullptr);
    ~RailSubagents() override;

    // The branch of the key, created empty when missing.
    Branch Get(const TabKey& key);
    // Null (no children) without an id, else the branch of ("session", id).
    Branch ForSession(const std::optional<std::string>& sessionId);
    // Rebuilds the parent's branch from its running subagents (others are left out);
    // entries that left take their own branches with them.
    void Update(const TabKey& parent, const std::vector<tov::SubagentInfo>& children);
    // Removes the key's branch and, recursively, those of its entries.
    void RemoveBranch(const TabKey& key);
    // Marks the entries of the active tab in every branch.
    void Highlight(const std::optional<TabKey>& key);
    // Drops the branches whose root session is not among the live sessions.
    void RemoveMissing(const std::vector<tov::SessionView>& sessions);
    // Forgets every branch (a project switch).
    void Clear();

    const std::optional<TabKey>& Highlighted() const noexcept { return highlighted_; }
    bool Contains(const TabKey& key) const { return branches_.contains(key); }
    std::size_t BranchCount() const noexcept { return branches_.size(); }

    // The tab key of a child subagent: kind "subagent" with the parent's path and the child's id.
    static TabKey ChildKey(const TabKey& parent, const std::string& childId);
    // The session a key belongs to: for a subagent the text before the first "/".
    static std::string RootId(const TabKey& key);

  private:
    std::unordered_map<TabKey, Branch, TabKeyHash> branches_;
    std::optional<TabKey> highlighted_;
};

}  // namespace brelk::desktop
