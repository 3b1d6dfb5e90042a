#include "verbs/board_verbs.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/hub_blocking.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs::board_verbs {

namespace asio = boost::asio;
using common::text::is_blank;
using common::text::trim;

namespace {

tov::codec::UtcTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::nullopt;
    return std::string(trim(*text));
}

std::unexpected<Error> not_found(std::int64_t id) {
    return fail(ErrorKind::NotFound, "Board entry #" + std::to_string(id) + " was not found.");
}

// The model of the author's session: its current choice's model, if any.
std::optional<std::string> session_model(sessions::SessionHub& hub, const std::string& project,
                                         const std::string& author) {
    if (common::text::iequals_ascii(author, "user")) return std::string("user");
    return hub.with_state([&](const sessions::HubState& state) -> std::optional<std::string> {
        const links::SessionHandle session = sessions::find_project_session(state, author, project);
        if (!session) return std::nullopt;
        std::optional<std::string> model;
        session->inspect([&model](const tov::SessionView& view) {
            if (view.choice) model = view.choice->model;
        });
        return model;
    });
}

// The request as stored: author filled from the command and the catalogue, then
// checked and trimmed.
Result<tov::BoardWriteRequest> authored_request(sessions::SessionHub& hub,
                                                const tov::TovCommand& command) {
    if (!command.board_write) return fail(ErrorKind::Input, "Board entry payload is required.");
    tov::BoardWriteRequest request = *command.board_write;
    request.session_id =
        trimmed(request.session_id) ? trimmed(request.session_id) : command.session;
    if (!request.author_title) {
        request.author_title = sessions::author_title(hub, command.project, request.session_id);
    }
    if (!request.author_model && request.session_id && !is_blank(*request.session_id)) {
        request.author_model = session_model(hub, command.project, *request.session_id);
    }
    return request.normalized();
}

// Tells every other running session of the project about the entry, one at a time.
asio::awaitable<void> announce(sessions::SessionHub& hub, const sessions::SessionNotices& notices,
                               const std::string& project, const tov::BoardEntry& entry) {
    const std::string text = entry_notice(entry);
    std::vector<links::SessionHandle> recipients;
    hub.with_state([&](const sessions::HubState& state) {
        auto cursor = sessions::walk(state);
        while (auto session =
                   sessions::next_other_running_session(cursor, project, entry.session_id)) {
            recipients.push_back(std::move(session));
        }
    });
    for (const links::SessionHandle& session : recipients) {
        static_cast<void>(co_await notices.deliver(session, text, false));
    }
}

asio::awaitable<links::CommandOutcome> write(sessions::SessionHub& hub, stores::BoardDb& board,
                                             const sessions::SessionNotices& notices,
                                             const tov::TovCommand& command) {
    auto request = authored_request(hub, command);
    if (!request) co_return std::unexpected(request.error());
    tov::BoardEntry entry;
    entry.project = command.project;
    entry.kind = request->kind;
    entry.summary = request->summary;
    entry.detail = request->detail;
    entry.has_detail = request->detail.has_value();
    entry.session_id = request->session_id;
    entry.author_title = request->author_title;
    entry.author_model = request->author_model;
    entry.freshness = "active";
    entry.created_utc = now_utc();
    auto id = co_await sessions::run_on_hub_pool(hub, [&] {
        return board.insert_entry(entry.project, entry.kind, entry.summary, entry.detail,
                                  entry.session_id, entry.author_title, entry.author_model,
                                  entry.created_utc);
    });
    if (!id) co_return std::unexpected(id.error());
    entry.id = *id;
    board.notify_changed();
    co_await announce(hub, notices, command.project, entry);
    tov::CommandReply reply;
    reply.id = std::to_string(entry.id);
    reply.board_entry = std::move(entry);
    co_return reply;
}

asio::awaitable<links::CommandOutcome> read(sessions::SessionHub& hub, stores::BoardDb& board,
                                            const tov::BoardQuery& query,
                                            const std::string& project) {
    auto entries =
        co_await sessions::run_on_hub_pool(hub, [&] { return board.read_entries(project, query); });
    if (!entries) co_return std::unexpected(entries.error());
    tov::CommandReply reply;
    reply.board_entries = std::move(*entries);
    co_return reply;
}

tov::BoardQuery read_query(const tov::TovCommand& command) {
    if (command.board_query) return *command.board_query;
    tov::BoardQuery query;
    query.limit = command.limit;
    return query;
}

// Every entry but retracted ones, old ones and expired claims included.
tov::BoardQuery grep_query(const tov::TovCommand& command) {
    tov::BoardQuery query;
    if (command.text) {
        query.pattern = command.text;
    } else if (command.board_query && command.board_query->pattern) {
        query.pattern = command.board_query->pattern;
    } else {
        query.pattern = std::string();
    }
    query.limit = command.board_query ? command.board_query->limit : command.limit;
    query.include_archive = true;
    query.include_expired_claims = true;
    return query;
}

asio::awaitable<links::CommandOutcome> unfold(sessions::SessionHub& hub, stores::BoardDb& board,
                                              const tov::TovCommand& command) {
    if (!command.entry_id) co_return fail(ErrorKind::Input, "Entry ID is required.");
    const std::int64_t id = *command.entry_id;
    auto entry = co_await sessions::run_on_hub_pool(
        hub, [&] { return board.get_entry(command.project, id, now_utc()); });
    if (!entry) co_return std::unexpected(entry.error());
    if (!*entry) co_return not_found(id);
    tov::CommandReply reply;
    reply.board_entry = std::move(**entry);
    co_return reply;
}

// Who withdraws: the title of the command's session, else its id, else the user.
std::string retracted_by(sessions::SessionHub& hub, const tov::TovCommand& command) {
    std::string by;
    if (auto title = sessions::author_title(hub, command.project, command.session)) {
        by = std::move(*title);
    } else if (command.session && !is_blank(*command.session)) {
        by = std::string(trim(*command.session));
    } else {
        by = "User";
    }
    if (is_blank(by)) return "user";
    return std::string(trim(by));
}

asio::awaitable<links::CommandOutcome> retract(sessions::SessionHub& hub, stores::BoardDb& board,
                                               const tov::TovCommand& command) {
    if (!command.entry_id) co_return fail(ErrorKind::Input, "Entry ID is required.");
    const std::int64_t id = *command.entry_id;
    const std::string by = retracted_by(hub, command);
    const auto reason = trimmed(command.text);
    auto retraction = co_await sessions::run_on_hub_pool(
        hub, [&] { return board.retract_entry(command.project, id, by, reason, now_utc()); });
    if (!retraction) co_return std::unexpected(retraction.error());
    if (!retraction->entry) co_return not_found(id);
    if (retraction->changed) {
        board.notify_changed();
    } else {
        board.changes().call_back();
    }
    tov::CommandReply reply;
    reply.id = std::to_string(id);
    reply.board_entry = std::move(*retraction->entry);
    co_return reply;
}

// What one board verb reaches: the store and the notices of new entries.
struct Board {
    stores::BoardDb& board;
    const sessions::SessionNotices& notices;
};

constexpr std::array kBoardVerbs{
    FamilyVerb<Board>{
        tov::verbs::board_write,
        [](sessions::SessionHub& hub, Board& context, const tov::TovCommand& command) {
            return write(hub, context.board, context.notices, command);
        }},
    FamilyVerb<Board>{tov::verbs::board_read,
                      [](sessions::SessionHub& hub, Board& context,
                         const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
                          const tov::BoardQuery query = read_query(command);
                          co_return co_await read(hub, context.board, query, command.project);
                      }},
    FamilyVerb<Board>{tov::verbs::board_grep,
                      [](sessions::SessionHub& hub, Board& context,
                         const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
                          const tov::BoardQuery query = grep_query(command);
                          co_return co_await read(hub, context.board, query, command.project);
                      }},
    FamilyVerb<Board>{
        tov::verbs::board_unfold,
        [](sessions::SessionHub& hub, Board& context, const tov::TovCommand& command) {
            return unfold(hub, context.board, command);
        }},
    FamilyVerb<Board>{
        tov::verbs::board_retract,
        [](sessions::SessionHub& hub, Board& context, const tov::TovCommand& command) {
            return retract(hub, context.board, command);
        }},
};

constexpr std::array kBoardVerbNames = verb_names_of(kBoardVerbs);

}  // namespace

std::string entry_notice(const tov::BoardEntry& entry) {
    std::string author = "peer";
    if (entry.author_title && !is_blank(*entry.author_title)) {
        author = *entry.author_title;
    } else if (entry.session_id && !is_blank(*entry.session_id)) {
        author = *entry.session_id;
    }
    const std::string id = std::to_string(entry.id);
    std::string text = "[Shared Board #" + id + " \u00b7 " + entry.kind + " \u00b7 " + author;
    if (entry.author_model && !is_blank(*entry.author_model))
        text += " (" + *entry.author_model + ")";
    text += "]: " + entry.summary;
    if (entry.has_detail) text += " (run `brelk board unfold " + id + "` for detail)";
    return text;
}

std::span<const std::string_view> verb_names() { return kBoardVerbNames; }

links::VerbHandler handler(std::shared_ptr<stores::BoardDb> board,
                           sessions::SessionNotices notices) {
    return
        [board, notices](sessions::SessionHub& hub,
                         const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
            const auto* verb = find_verb(kBoardVerbs, command.action);
            if (!verb)
                co_return fail(ErrorKind::Unsupported,
                               "Unknown board command '" + command.action + "'.");
            Board context{*board, notices};
            co_return co_await verb->run(hub, context, command);
        };
}

}  // namespace brelk::host::verbs::board_verbs
