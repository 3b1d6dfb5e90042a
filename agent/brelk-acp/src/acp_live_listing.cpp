#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "brelk/acp/acp_live_sessions.hpp"
#include "brelk/acp/async_tools.hpp"
#include "brelk/session/session_files.hpp"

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

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto la = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        const auto lb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (la != lb) return false;
    }
    return true;
}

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
            if (c < '0' || c > '9') digits = false;
            else value = value * 10 + (c - '0');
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
                    const std::optional<std::string>& filter, const common::CancellationToken& cancel,
                    std::vector<ListEntry>& out) {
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
        if (filter && !equal_ignoring_ascii_case(entry.cwd, *filter)) continue;
        if (const auto title = record->find("title"); title != record->end() && title->is_string()) {
            entry.title = title->get<std::string>();
        }
        entry.updated_at = acp_session_events::file_time_ticks(messages);
        if (const auto flag = record->find("isSubagent"); flag != record->end() && flag->is_boolean()) {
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
        if (!filter || equal_ignoring_ascii_case(entry.cwd, *filter)) list.push_back(entry);
    }
    bool finished = true;
    {
        const auto root = request.server->config.sessions_root;
        const auto cancel = request.cancel;
        std::move_only_function<void()> work = [&] { finished = saved_sessions(root, live, filter, cancel, list); };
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
