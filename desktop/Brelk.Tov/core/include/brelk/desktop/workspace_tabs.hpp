#pragma once

// What the desktop remembers between runs in window.json: the open project, the
// tabs of every project ever opened with the selected one, the rail's expanded
// sections, the interface language, three switches and the window's placement.
//
//     WorkspaceTabs ws = store.Restore();
//     ws.Select("/work/app");
//     ws.Open({"session", id});
//     ws.Close(std::nullopt);          // the selected tab
//     store.Save(ws);
//
// Plain records on the interface thread: no locks, no change notification.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/desktop/window_placement.hpp"

namespace brelk::desktop {

// One open tab: its kind ("session", "file", "flow", "git", "board", "terminal", ...)
// and what it shows within the kind. Equal when both texts are equal exactly.
struct TabKey {
    std::string Kind;
    std::string Id;

    friend bool operator==(const TabKey&, const TabKey&) = default;
};

// The tabs of one project in tab-strip order, no duplicates, and the selected one; and the
// worktree the project's Git tab showed last (its folder), which it shows again after a start.
struct ProjectTabs {
    std::vector<TabKey> Items;
    std::optional<TabKey> Selected;
    std::optional<std::string> GitWorktree;

    friend bool operator==(const ProjectTabs&, const ProjectTabs&) = default;
};

// Projects by folder, in the order first stored (file order, then order of
// addition). Keys compare exactly.
class ProjectTabsMap {
  public:
    using Entry = std::pair<std::string, ProjectTabs>;

    ProjectTabs* find(std::string_view key);
    const ProjectTabs* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The entry under `key`, added empty at the end when missing.
    ProjectTabs& operator[](std::string_view key);
    // Replaces the value under `key` (keeping its place) or appends it.
    void insert_or_assign(std::string key, ProjectTabs value);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    friend bool operator==(const ProjectTabsMap&, const ProjectTabsMap&) = default;

  private:
    std::vector<Entry> entries_;
};

struct WorkspaceTabs {
    // The selected project folder; "" for no project; none only before Restore.
    std::optional<std::string> Project;
    ProjectTabsMap Projects;
    bool SessionsExpanded = true;
    bool RoutinesExpanded = true;
    bool HooksExpanded = true;
    bool FlowsExpanded = true;
    std::string Language = "en";
    bool Autostart = false;
    bool StopOnExit = false;
    bool SkipArchiveConfirmation = false;
    std::optional<WindowPlacement> Placement;

    // The tabs of the selected project (added empty if Select never made them).
    ProjectTabs& Current();
    std::vector<TabKey>& Tabs() { return Current().Items; }
    const std::optional<TabKey>& Active() { return Current().Selected; }

    // Makes a project current (a full folder path without trailing separator, or ""
    // for none): the first stored key that names the same folder is reused, so its
    // first spelling stays; a new project gets an empty entry.
    void Select(std::string_view project);
    // Adds the tab at the end when it is not open yet, and selects it.
    void Open(const TabKey& key);
    // Removes a tab (none: the selected one). When it was selected, the tab now at its
    // place is selected, or the new last one, or none when no tab is left.
    void Close(const std::optional<TabKey>& key);

    friend bool operator==(const WorkspaceTabs&, const WorkspaceTabs&) = default;
};

}  // namespace brelk::desktop
