// The history search over the feeds of a project's sessions (or of every project's).
#include "brelk/common/text.hpp"
#include "brelk/contracts/text.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "sessions/hub_blocking.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/session_verb_handlers.hpp"

namespace brelk::host::verbs::session_verbs {

namespace asio = boost::asio;
namespace feed_db = brelk::sessions::feed_db;

namespace {

// The session's best hit: its feed searched under the session's lock, then
// the feed's, on the feed's open connection when it has one.
std::optional<feed_db::SearchHit> search_session(const links::SessionHandle& session,
                                                 const feed_db::SearchQuery& query) {
    const auto locked = session->state().lock();
    if (!locked->feed) return std::nullopt;
    return locked->feed->search(query);
}

}  // namespace

feed_db::SearchQuery history_query(std::string_view text) {
    feed_db::SearchQuery query;
    bool full_text = true;
    std::string match;
    for (const std::string_view word : common::text::split_white_space(text)) {
        // Lowered as the rows' texts are, so an upper-case letter beyond ASCII
        // ("Über") finds the rows that hold it.
        query.terms.push_back(contracts::text::to_lower(word));
        if (common::text::ascii_prefix(word) != word.size()) query.all_ascii = false;
        if (common::text::has_control(word)) full_text = false;
        // The full-text index holds runs of three characters: a shorter word cannot be asked of
        // it, and asking would find no row. The index is asked for the other words; its rows are
        // scored on every word, and only a row that has them all is taken from it.
        if (common::text::scalar_count(word) < 3) continue;
        if (!match.empty()) match += " AND ";
        match.push_back('"');
        for (const char c : word) {
            if (c == '"') match.push_back('"');
            match.push_back(c);
        }
        match.push_back('"');
    }
    if (full_text && !match.empty()) query.match = std::move(match);
    return query;
}

asio::awaitable<links::CommandOutcome> history(sessions::SessionHub& hub,
                                               const tov::TovCommand& command) {
    const std::string text = command.text.value_or(std::string());
    const bool list_archived = common::text::is_blank(text);
    std::vector<sessions::ListedSession> listed =
        hub.with_state([&](const sessions::HubState& state) {
            std::vector<sessions::ListedSession> out;
            auto cursor = sessions::walk(state);
            while (auto next =
                       sessions::next_listed_session(cursor, command.project, command.all_projects))
                out.push_back(std::move(*next));
            return out;
        });
    auto search = [listed = std::move(listed), list_archived, query = history_query(text)] {
        std::vector<tov::SavedSession> found;
        for (const sessions::ListedSession& session : listed) {
            tov::SavedSession entry{session.id,
                                    session.project,
                                    session.title,
                                    session.last_activity_utc,
                                    session.archived,
                                    std::nullopt,
                                    {},
                                    0,
                                    std::nullopt};
            if (session.archived)
                entry.read_only_reason = removed_worktree_reason(session.handle->view());
            if (list_archived) {
                if (session.archived) found.push_back(std::move(entry));
                continue;
            }
            const auto hit = search_session(session.handle, query);
            if (!hit) continue;
            entry.preview_outcome = hit->status;
            entry.preview = hit->excerpt;
            entry.score = hit->score;
            found.push_back(std::move(entry));
        }
        return found;
    };
    tov::CommandReply reply;
    reply.history = co_await sessions::run_on_hub_pool(hub, std::move(search));
    co_return reply;
}

}  // namespace brelk::host::verbs::session_verbs
