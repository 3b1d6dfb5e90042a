#include "rail_subagents.hpp"

#include <unordered_set>

namespace brelk::desktop {

RailSubagents::RailSubagents(QObject* parent) : QObject(parent) {}

RailSubagents::~RailSubagents() = default;

RailSubagents::Branch RailSubagents::Get(const TabKey& key) {
    auto& branch = branches_[key];
    if (!branch) branch = std::make_shared<RailItemList>();
    return branch;
}

RailSubagents::Branch RailSubagents::ForSession(const std::optional<std::string>& sessionId) {
    if (!sessionId) return nullptr;
    return Get({"session", *sessionId});
}

TabKey RailSubagents::ChildKey(const TabKey& parent, const std::string& childId) {
    return {"subagent", parent.Id + "/" + childId};
}

std::string RailSubagents::RootId(const TabKey& key) {
    if (key.Kind != "subagent") return key.Id;
    return key.Id.substr(0, key.Id.find('/'));
}

void RailSubagents::Update(const TabKey& parent, const std::vector<tov::SubagentInfo>& children) {
    std::vector<RailItem> items;
    std::unordered_set<TabKey, TabKeyHash> keys;
    for (const auto& child : children) {
        if (!child.running) continue;
        TabKey key = ChildKey(parent, child.id);
        keys.insert(key);
        RailItem item(key, QString::fromStdString(child.title), std::nullopt);
        items.push_back(item.WithActive(highlighted_ && key == *highlighted_)
                            .WithIndicator(SessionIndicator("running"))
                            .WithChildren(Get(key)));
    }
    const Branch branch = Get(parent);
    std::vector<TabKey> gone;
    for (const auto& item : branch->items()) {
        if (!keys.contains(item.Tab())) gone.push_back(item.Tab());
    }
    for (const auto& key : gone) RemoveBranch(key);
    branch->Update(items);
}

void RailSubagents::RemoveBranch(const TabKey& key) {
    const auto found = branches_.find(key);
    if (found == branches_.end()) return;
    const Branch branch = found->second;
    branches_.erase(found);
    for (const auto& item : branch->items()) RemoveBranch(item.Tab());
    branch->Clear();
}

void RailSubagents::Highlight(const std::optional<TabKey>& key) {
    highlighted_ = key;
    for (auto& [parent, branch] : branches_) branch->HighlightItems(key);
}

void RailSubagents::RemoveMissing(const std::vector<tov::SessionView>& sessions) {
    std::unordered_set<std::string> live;
    for (const auto& session : sessions) {
        if (!session.archived && !session.archive_transfer_pending) live.insert(session.id);
    }
    for (auto it = branches_.begin(); it != branches_.end();) {
        if (live.contains(RootId(it->first))) {
            ++it;
            continue;
        }
        it->second->Clear();
        it = branches_.erase(it);
    }
}

void RailSubagents::Clear() { branches_.clear(); }

}  // namespace brelk::desktop
