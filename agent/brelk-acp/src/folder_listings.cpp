#include "brelk/acp/folder_listings.hpp"

namespace brelk::acp {

void FolderListings::forget_all_locked() {
    kept_.clear();
    // Listings being read now may miss a change that was lost: none of them is kept.
    for (auto& [id, watched] : watches_) watched.changes += 1;
}

void FolderListings::refresh() {
    std::lock_guard lock(mutex_);
    if (!opened_) {
        // Without notification every folder is read on every walk, as if nothing were kept.
        opened_ = true;
        if (auto opened = platform::FolderWatch::open()) watch_.emplace(std::move(*opened));
    }
    if (!watch_) return;
    auto events = watch_->read_events();
    if (!events) {
        forget_all_locked();
        return;
    }
    for (const auto& event : *events) {
        if (event.overflow) {
            forget_all_locked();
            continue;
        }
        const auto it = watches_.find(event.watch);
        if (it == watches_.end()) continue;
        if (const auto kept = kept_.find(it->second.folder); kept != kept_.end()) {
            // An entry named: only that entry is looked at again. The folder itself: all of it.
            const bool one_entry = !event.name.empty() && !event.folder_itself &&
                                   !event.watch_ended && !kept->second.partial &&
                                   kept->second.watch == event.watch &&
                                   kept->second.changed.size() < kMaxChanged;
            if (one_entry) {
                kept->second.changed.insert(event.name);
            } else {
                kept_.erase(kept);
            }
        }
        if (event.watch_ended) {
            watches_.erase(it);
        } else {
            it->second.changes += 1;
        }
    }
}

std::shared_ptr<const FolderEntries> FolderListings::find(const FolderId& folder) {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(folder);
    if (it == kept_.end() || !it->second.changed.empty()) return nullptr;
    reused_ += 1;
    return it->second.entries;
}

std::optional<FolderListings::Changed> FolderListings::changed_entries(const FolderId& folder) {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(folder);
    if (it == kept_.end() || it->second.changed.empty()) return std::nullopt;
    const auto watched = watches_.find(it->second.watch);
    if (watched == watches_.end()) return std::nullopt;
    const Kept& kept = it->second;
    return Changed{kept.entries, std::vector<std::string>(kept.changed.begin(), kept.changed.end()),
                   Ticket{kept.watch, watched->second.changes}};
}

std::optional<FolderListings::Ticket> FolderListings::watch(int folder_fd, const FolderId& folder) {
    std::lock_guard lock(mutex_);
    if (!watch_) return std::nullopt;
    // Asked every time: the system gives the watch the folder already has, and a folder
    // that took the numbers of a deleted one gets a watch of its own.
    const auto added = watch_->add(folder_fd);
    if (!added) return std::nullopt;
    const int id = *added;
    auto& watched = watches_[id];
    if (watched.folder != folder) {
        watched.folder = folder;
        watched.changes += 1;
    }
    return Ticket{id, watched.changes};
}

void FolderListings::keep(const Ticket& ticket, const FolderId& folder,
                          std::shared_ptr<const FolderEntries> entries, bool partial) {
    std::lock_guard lock(mutex_);
    const auto it = watches_.find(ticket.watch);
    if (it == watches_.end() || it->second.folder != folder || it->second.changes != ticket.changes)
        return;
    kept_.insert_or_assign(folder, Kept{std::move(entries), ticket.watch, {}, partial});
}

bool FolderListings::unchanged_since(const WalkedFolders& walked) {
    refresh();
    std::lock_guard lock(mutex_);
    for (const auto& [folder, entries] : walked.folders) {
        const auto it = kept_.find(folder);
        if (it == kept_.end() || !it->second.changed.empty() || it->second.entries != entries)
            return false;
    }
    return true;
}

std::uint64_t FolderListings::reused() const {
    std::lock_guard lock(mutex_);
    return reused_;
}

}  // namespace brelk::acp
