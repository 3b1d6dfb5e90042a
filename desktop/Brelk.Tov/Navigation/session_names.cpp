#include "session_names.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

namespace brelk::desktop {

namespace {

// The shortest length from `kShortestMark` on at which the ids' starts all differ (the whole id
// at most).
std::size_t DistinctLength(const std::vector<std::string_view>& ids) {
    std::size_t longest = 0;
    for (const auto id : ids) longest = std::max(longest, id.size());
    for (std::size_t length = SessionNames::kShortestMark; length < longest; ++length) {
        std::vector<std::string_view> starts;
        starts.reserve(ids.size());
        for (const auto id : ids) starts.push_back(id.substr(0, length));
        std::ranges::sort(starts);
        if (std::ranges::adjacent_find(starts) == starts.end()) return length;
    }
    return longest;
}

}  // namespace

namespace {

std::vector<std::pair<std::string_view, std::string_view>> IdsAndTitles(
    std::span<const tov::SessionView> sessions) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    pairs.reserve(sessions.size());
    for (const auto& session : sessions) pairs.emplace_back(session.id, session.title);
    return pairs;
}

}  // namespace

SessionNames::SessionNames(std::span<const tov::SessionView> sessions)
    : SessionNames(IdsAndTitles(sessions)) {}

SessionNames::SessionNames(
    std::span<const std::pair<std::string_view, std::string_view>> sessions) {
    std::map<std::string_view, std::vector<std::string_view>> byTitle;
    for (const auto& [id, title] : sessions) byTitle[title].push_back(id);
    for (const auto& [title, ids] : byTitle) {
        if (ids.size() < 2) continue;
        const std::size_t length = DistinctLength(ids);
        for (const auto id : ids) {
            const std::string_view start = id.substr(0, length);
            marks_.insert_or_assign(
                std::string(id),
                u'#' + QString::fromUtf8(start.data(), static_cast<qsizetype>(start.size())));
        }
    }
}

SessionNames SessionNames::Joined(std::initializer_list<Named> lists) {
    std::vector<std::pair<std::string_view, std::string_view>> named;
    std::unordered_set<std::string_view> ids;
    for (const Named list : lists)
        for (const auto& entry : list)
            if (ids.insert(entry.first).second) named.push_back(entry);
    return SessionNames(named);
}

QString SessionNames::Mark(std::string_view id) const {
    const auto found = marks_.find(std::string(id));
    return found == marks_.end() ? QString() : found->second;
}

QString SessionNames::Name(std::string_view id, const QString& title) const {
    const QString mark = Mark(id);
    return mark.isEmpty() ? title : title + u' ' + mark;
}

}  // namespace brelk::desktop
