#include "session_indicators.hpp"

#include <algorithm>
#include <ranges>

#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {

SessionIndicator SessionIndicators::For(const tov::SessionView* session) const {
    SessionIndicator indicator = SessionIndicator::From(session);
    if (session == nullptr || indicator.kind() != u"idle") return indicator;
    const auto found = failed_at_.find(session->id);
    if (found != failed_at_.end() && found->second == session->feed_revision)
        return SessionIndicator("error");
    return indicator;
}

bool SessionIndicators::ReadTail(const tov::SessionView& session,
                                 std::span<const tov::FeedRow> rows) {
    if (rows.empty() || std::int64_t(session.count) != std::int64_t(rows.back().index) + 1)
        return false;
    const SessionIndicator before = For(session);
    const auto last = std::ranges::find_if(rows | std::views::reverse, [](const tov::FeedRow& row) {
        return row.kind == tov::row_kind::end || row.kind == tov::row_kind::agent ||
               row.kind == tov::row_kind::user;
    });
    if (last != std::ranges::rend(rows) && last->kind == tov::row_kind::end &&
        last->status == tov::row_status::error)
        failed_at_.insert_or_assign(session.id, session.feed_revision);
    else
        failed_at_.erase(session.id);
    if (For(session) == before) return false;
    emit changed(session);
    return true;
}

}  // namespace brelk::desktop
