#include "brelk/desktop/feed_marks.hpp"

#include <iterator>

namespace brelk::desktop {

std::vector<FeedMark> FeedMarks::Moved(const tov::ProjectView& snapshot) {
    std::vector<FeedMark> moved;
    const std::uint64_t pass = ++pass_;
    for (const tov::SessionView& session : snapshot.sessions) {
        auto [it, added] = seen_.try_emplace(session.id);
        Seen& seen = it->second;
        if (added || seen.Count != session.count || seen.Revision != session.feed_revision)
            moved.push_back({session.id, session.count, session.feed_revision});
        seen = {session.count, session.feed_revision, pass};
    }
    if (seen_.size() > snapshot.sessions.size())
        std::erase_if(seen_, [pass](const auto& entry) { return entry.second.Pass != pass; });
    return moved;
}

}  // namespace brelk::desktop
