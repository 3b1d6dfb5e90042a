/*
 * Tracks which tabs are open in each project folder and which one is selected. The map is a list
 * of entries searched from the front, so projects stay in the order they were added. Select sets
 * the project, Current looks up its tabs, and Open and Close change those.
 */
#include "brelk/desktop/workspace_tabs.hpp"

#include <algorithm>

#include "brelk/desktop/tov_paths.hpp"

namespace brelk::desktop {

ProjectTabs* ProjectTabsMap::find(std::string_view key) {
    for (auto& [name, tabs] : entries_)
        if (name == key) return &tabs;
    return nullptr;
}

const ProjectTabs* ProjectTabsMap::find(std::string_view key) const {
    for (const auto& [name, tabs] : entries_)
        if (name == key) return &tabs;
    return nullptr;
}

// A missing key is added at the end with empty tabs, so even a lookup can grow the map.
ProjectTabs& ProjectTabsMap::operator[](std::string_view key) {
    if (ProjectTabs* tabs = find(key)) return *tabs;
    return entries_.emplace_back(std::string(key), ProjectTabs{}).second;
}

void ProjectTabsMap::insert_or_assign(std::string key, ProjectTabs value) {
    if (ProjectTabs* tabs = find(key)) {
        *tabs = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// Without a project the tabs live under the empty name.
ProjectTabs& WorkspaceTabs::Current() { return Projects[Project.value_or(std::string())]; }

void WorkspaceTabs::Select(std::string_view project) {
    // The map itself compares names exactly, while this search goes by PathComparer. Taking over
    // the stored spelling lets Current find the existing entry and not start a second one for the
    // same folder.
    const auto same =
        std::find_if(Projects.begin(), Projects.end(), [&](const ProjectTabsMap::Entry& entry) {
            return TovPaths::PathComparer(entry.first, project);
        });
    Project = same != Projects.end() ? same->first : std::string(project);
    // Called for its side effect: it creates the entry if there is none.
    Projects[*Project];
}

void WorkspaceTabs::Open(const TabKey& key) {
    ProjectTabs& current = Current();
    // A tab that is already open isn't added twice, only selected.
    if (std::find(current.Items.begin(), current.Items.end(), key) == current.Items.end()) {
        current.Items.push_back(key);
    }
    current.Selected = key;
}

// Without a key, the selected tab is closed. A key that isn't open changes nothing.
void WorkspaceTabs::Close(const std::optional<TabKey>& key) {
    ProjectTabs& current = Current();
    const std::optional<TabKey> target = key ? key : current.Selected;
    if (!target) return;
    const auto it = std::find(current.Items.begin(), current.Items.end(), *target);
    if (it == current.Items.end()) return;
    const auto index = static_cast<std::size_t>(it - current.Items.begin());
    current.Items.erase(it);
    // Closing a tab in the background leaves the selection alone.
    if (*target != current.Selected) return;
    if (current.Items.empty()) {
        current.Selected.reset();
    } else {
        // The tab that moved into the gap is selected, or the last one if there is none. Closing B
        // in A, B, C selects C (index 1); closing C then gives min(1, 0) = 0, so A.
        current.Selected = current.Items[std::min(index, current.Items.size() - 1)];
    }
}

}  // namespace brelk::desktop
