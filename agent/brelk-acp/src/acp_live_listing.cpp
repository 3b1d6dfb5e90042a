#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "brelk/acp/acp_live_sessions.hpp"
#include "brelk/acp/async_tools.hpp"
#include "brelk/common/text.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/subagent_index.hpp"
#include "brelk/session/transcript.hpp"

namespace brelk::acp::acp_live {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using acp_server::Outcome;
using acp_server::SessionRequest;
using rpc_wire::RpcError;

namespace {

struct ListEntry {
    std::string session_id;
    std::string cwd;
    std::string title;
    std::int64_t updated_at = 0;  // ticks since 1601
    bool subagent = false;
};

std::optional<Json> read_json_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json value = Json::parse(buffer.str(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// True when some line reads "Subagent depth: <n>." with n a decimal number of at least 1.
bool names_subagent_depth(std::string_view text) {
    constexpr std::string_view prefix = "Subagent depth: ";
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with(prefix) || !line.ends_with('.')) continue;
        std::string_view number = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        bool negative = false;
        if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
            negative = number[0] == '-';
            number.remove_prefix(1);
        }
        if (number.empty() || number.size() > 10) continue;
        std::int64_t value = 0;
        bool digits = true;
        for (const char c : number) {
            if (c < '0' || c > '9')
                digits = false;
            else
                value = value * 10 + (c - '0');
        }
        if (!digits || negative || value < 1 || value > 2147483647) continue;
        return true;
    }
    return false;
}

// The stored conversation marks a subagent when its system message names a depth.
bool conversation_is_subagent(const fs::path& messages) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(messages, ec))) return false;
    const auto value = read_json_file(messages);
    if (!value || !value->is_array() || value->empty()) return false;
    const Json& first = (*value)[0];
    if (!first.is_object() || first.value("role", Json()) != "system") return false;
    const auto content = first.find("content");
    if (content == first.end() || !content->is_string()) return false;
    return names_subagent_depth(content->get<std::string>());
}

// Saved sessions on disk (blocking); false when the shutdown signal fired meanwhile.
bool saved_sessions(const fs::path& root, const std::map<std::string, ListEntry>& live,
                    const std::optional<std::string>& filter,
                    const common::CancellationToken& cancel, std::vector<ListEntry>& out) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return true;
    fs::directory_iterator it(root, ec);
    if (ec) return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (cancel.is_cancelled()) return false;
        const fs::path folder = it->path();
        std::error_code e2;
        if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
        const std::string name = folder.filename().string();
        if (live.contains(name) || !acp_params::is_session_id(name)) continue;
        const fs::path messages = session::session_files::messages_json_path(folder);
        if (!fs::is_regular_file(messages, e2)) continue;
        const auto record = read_json_file(folder / "session.json");
        if (!record || !record->is_object()) continue;
        const auto workspace = record->find("workspace");
        if (workspace == record->end() || !workspace->is_string()) continue;
        ListEntry entry;
        entry.session_id = name;
        entry.cwd = workspace->get<std::string>();
        if (filter && !common::text::iequals_ascii(entry.cwd, *filter)) continue;
        if (const auto title = record->find("title");
            title != record->end() && title->is_string()) {
            entry.title = title->get<std::string>();
        }
        entry.updated_at = acp_session_events::file_time_ticks(messages);
        if (const auto flag = record->find("isSubagent");
            flag != record->end() && flag->is_boolean()) {
            entry.subagent = flag->get<bool>();
        } else {
            entry.subagent = conversation_is_subagent(messages);
        }
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

asio::awaitable<Outcome> session_list(SessionRequest& request) {
    const Json& params = request.params;
    if (const auto cursor = params.find("cursor"); cursor != params.end() && !cursor->is_null()) {
        co_return std::unexpected(RpcError::invalid_parameter("cursor"));
    }
    std::optional<std::string> filter;
    if (const auto cwd = params.find("cwd"); cwd != params.end() && !cwd->is_null()) {
        auto read = acp_params::read_cwd(params, false);
        if (!read) co_return std::unexpected(read.error());
        filter = *read;
    }

    std::map<std::string, ListEntry> live;
    for (const auto& [id, session] : request.server->sessions.entries()) {
        auto entry = std::dynamic_pointer_cast<LiveSessionEntry>(session);
        if (!entry) continue;
        std::optional<acp_session_events::SessionInfo> info;
        {
            const common::CancellationToken never;
            auto permit = co_await entry->state()->lock().acquire(never);
            info = entry->state()->guarded().info;
        }
        const auto subagent = entry->driver()->subagent();
        if (!info || !subagent) continue;
        live[id] = ListEntry{id, info->cwd, info->title, info->updated_at, *subagent};
    }

    std::vector<ListEntry> list;
    for (const auto& [id, entry] : live) {
        if (!filter || common::text::iequals_ascii(entry.cwd, *filter)) list.push_back(entry);
    }
    bool finished = true;
    {
        const auto root = request.server->config.sessions_root;
        const auto cancel = request.cancel;
        std::move_only_function<void()> work = [&] {
            finished = saved_sessions(root, live, filter, cancel, list);
        };
        co_await async_tools::run_blocking(request.server->blocking, std::move(work));
    }
    if (!finished) co_return std::unexpected(RpcError::request_cancelled());

    std::sort(list.begin(), list.end(), [](const ListEntry& a, const ListEntry& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        return a.session_id < b.session_id;
    });
    Json sessions = Json::array();
    for (const auto& entry : list) {
        Json item = Json::object();
        item["sessionId"] = entry.session_id;
        item["cwd"] = entry.cwd;
        item["title"] = entry.title;
        item["updatedAt"] = acp_updates::format_system_time(entry.updated_at);
        item["isSubagent"] = entry.subagent;
        sessions.push_back(std::move(item));
    }
    Json result = Json::object();
    result["sessions"] = std::move(sessions);
    co_await rpc_wire::send_result(request.server->output, request.id, std::move(result));
    co_return Outcome{};
}

}  // namespace brelk::acp::acp_live

// --- subagents ---------------------------------------------------------------------------

namespace brelk::acp::acp_live {

namespace {

acp_params::AncestryStore ancestry_store() {
    acp_params::AncestryStore store;
    store.is_session_dir = [](const fs::path& dir) {
        return session::session_files::is_session_dir(dir);
    };
    store.find_subagent = [](const fs::path& folder, std::string_view id)
        -> std::expected<std::optional<acp_params::SubagentLink>, std::string> {
        auto found = session::subagent_index::find_subagent(folder, id);
        if (!found) return std::optional<acp_params::SubagentLink>();
        return std::optional<acp_params::SubagentLink>(
            acp_params::SubagentLink{found->dir, found->id, found->title});
    };
    return store;
}

asio::awaitable<acp_params::ParamResult<acp_params::AncestryTarget>> resolve_target(
    SessionRequest& request, bool required) {
    std::optional<acp_params::ParamResult<acp_params::AncestryTarget>> target;
    const auto root = request.server->config.sessions_root;
    const Json params = request.params;
    const auto cancel = request.cancel;
    std::move_only_function<void()> work = [&target, root, params, cancel, required] {
        target.emplace(acp_params::read_ancestry(root, params, required, cancel, ancestry_store()));
    };
    co_await async_tools::run_blocking(request.server->blocking, std::move(work));
    co_return std::move(*target);
}

struct SubagentRow {
    std::string session_id;
    std::string title;
    bool running = false;
};

constexpr std::string_view kForkPrefix = "[Forked subagent \xC2\xB7 depth ";
constexpr std::string_view kForkText =
    "The conversation above is a snapshot of the parent session for reference only. Do not "
    "continue the parent's "
    "user conversation; focus only on the subtask below and return a concise answer to the parent.";

bool is_fork_header(const Json& message) {
    if (!message.is_object() || message.value("role", Json()) != "user") return false;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string()) return false;
    std::string_view text = content->get_ref<const std::string&>();
    if (text.size() < 26 || !text.starts_with(kForkPrefix)) return false;
    text.remove_prefix(kForkPrefix.size());
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view number = text.substr(0, close);
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) number.remove_prefix(1);
    if (number.empty() || number.size() > 10) return false;
    std::int64_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 2147483648LL) return false;
    if (value == 2147483648LL && text[0] != '-') return false;
    text.remove_prefix(close + 1);
    const std::string expected = "\n" + std::string(kForkText) + "\n";
    return text.starts_with(expected);
}

}  // namespace

asio::awaitable<Outcome> session_subagents(SessionRequest& request) {
    auto target = co_await resolve_target(request, false);
    if (!target) co_return std::unexpected(target.error());
    const fs::path folder = target->folder;
    std::optional<Result<std::vector<SubagentRow>>> rows;
    bool cancelled = false;
    const auto cancel = request.cancel;
    std::move_only_function<void()> work = [&rows, &cancelled, folder, cancel] {
        const fs::path scratch = folder / "scratch";
        if (!session::paths::verify_plain_path(scratch, true)) {
            rows.emplace(std::unexpected(Error::internal("Subagent index unavailable.")));
            return;
        }
        std::error_code ec;
        fs::directory_iterator it(scratch, ec);
        if (ec) {
            rows.emplace(std::unexpected(Error::internal(ec.message())));
            return;
        }
        std::vector<session::subagent_index::SubagentRecord> links;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (cancel.is_cancelled()) {
                cancelled = true;
                return;
            }
            const std::string name = it->path().filename().string();
            if (name.size() != 46 || !name.starts_with("subagent-") || !name.ends_with(".json"))
                continue;
            if (auto link = session::subagent_index::find_subagent(folder, name.substr(9, 32))) {
                links.push_back(std::move(*link));
            }
        }
        std::sort(links.begin(), links.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<SubagentRow> out;
        for (const auto& link : links) {
            SubagentRow row{link.id, link.title, false};
            std::error_code e2;
            if (fs::is_regular_file(fs::symlink_status(link.dir / "session.json", e2))) {
                row.running = session::session_files::session_in_use(link.dir);
            }
            out.push_back(std::move(row));
        }
        rows.emplace(std::move(out));
    };
    co_await async_tools::run_blocking(request.server->blocking, std::move(work));
    if (cancelled) co_return std::unexpected(RpcError::request_cancelled());
    if (!*rows) co_return std::unexpected(RpcError::internal((*rows).error().message));
    Json sessions = Json::array();
    for (const auto& row : **rows) {
        Json item = Json::object();
        item["sessionId"] = row.session_id;
        item["title"] = row.title;
        item["running"] = row.running;
        sessions.push_back(std::move(item));
    }
    Json result = Json::object();
    result["sessions"] = std::move(sessions);
    co_await rpc_wire::send_result(request.server->output, request.id, std::move(result));
    co_return Outcome{};
}

asio::awaitable<Outcome> session_inspect_subagent(SessionRequest& request) {
    auto omit = acp_params::read_bool(request.params, "omitInherited", false);
    if (!omit) co_return std::unexpected(omit.error());
    auto target = co_await resolve_target(request, true);
    if (!target) co_return std::unexpected(target.error());
    const fs::path folder = target->folder;

    std::optional<std::expected<std::vector<Json>, std::string>> read;
    std::move_only_function<void()> work = [&read, folder] {
        const fs::path file = session::session_files::messages_json_path(folder);
        auto plain = session::paths::verify_plain_path(file, false);
        if (!plain) {
            read.emplace(std::unexpected(plain.error().message));
            return;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            read.emplace(std::unexpected(std::string("Not a verifiable plain inspection path")));
            return;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto parsed = session::transcript::parse_message_array(buffer.str());
        if (!parsed) {
            read.emplace(std::unexpected(parsed.error()));
            return;
        }
        read.emplace(std::move(*parsed));
    };
    co_await async_tools::run_blocking(request.server->blocking, std::move(work));
    if (!*read) co_return std::unexpected(RpcError::internal((*read).error()));
    const std::vector<Json>& all = **read;

    std::vector<Json> shown;
    if (!*omit) {
        shown = all;
    } else if (!all.empty() && all[0].is_object() && all[0].value("forkContext", Json()) == true) {
        for (const auto& m : all) {
            if (m.is_object() && m.value("forkContext", Json()) != true) shown.push_back(m);
        }
    } else {
        std::size_t start = 0;
        for (std::size_t i = all.size(); i-- > 0;) {
            if (is_fork_header(all[i])) {
                start = i;
                break;
            }
        }
        shown.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    }
    const std::string shown_id = folder.filename().string();
    for (auto& update : acp_updates::replay_updates(shown)) {
        if (request.cancel.is_cancelled()) co_return std::unexpected(RpcError::request_cancelled());
        std::string id = shown_id;
        co_await rpc_wire::send_session_update(request.server->output, std::move(id),
                                               std::move(update));
    }
    Json result = Json::object();
    result["title"] =
        target->link && !target->link->title.empty() ? Json(target->link->title) : Json(nullptr);
    co_await rpc_wire::send_result(request.server->output, request.id, std::move(result));
    co_return Outcome{};
}

}  // namespace brelk::acp::acp_live
