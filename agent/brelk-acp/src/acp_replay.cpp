#include <map>
#include <set>

#include "brelk/acp/acp_updates.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/session/shell_tool.hpp"
#include "brelk/shell/captured_output.hpp"

namespace brelk::acp::acp_updates {

namespace {

std::string preview(std::string_view text) {
    return shell::captured_output::one_line_preview(text);
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

constexpr std::string_view kDeclined = "The user declined this command.";

std::string_view replay_status(const Json& raw) {
    if (raw.value("error", Json()) == kDeclined) return "cancelled";
    if (raw.value("skipped", Json()) == true) return "cancelled";
    const auto exit = raw.find("exitCode");
    if (exit != raw.end() && (exit->is_number_integer() || exit->is_number_unsigned()) &&
        exit->get<std::int64_t>() == 0) {
        return raw.value("timedOut", Json()) == true ? "failed" : "completed";
    }
    return "failed";
}

}  // namespace

std::vector<Json> replay_updates(std::span<const Json> messages) {
    std::vector<Json> out;
    std::set<std::string> seen_user_ids;
    std::map<std::string, session::shell_tool::ShellToolArgs> open_calls;
    std::map<std::string, std::string> background_tasks;
    const session::shell_tool::TaskLookup lookup = [&background_tasks](std::string_view task_id) {
        const auto it = background_tasks.find(std::string(task_id));
        return it == background_tasks.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    for (const Json& message : messages) {
        if (!message.is_object()) continue;
        const auto role = string_member(message, "role");
        if (!role) continue;
        if (*role == "assistant") {
            const auto timestamp = string_member(message, "timestamp");
            std::optional<std::string_view> ts;
            if (timestamp) ts = *timestamp;
            if (const auto reasoning = providers::protocol::assistant_reasoning_text(message);
                reasoning && !reasoning->empty()) {
                Json thought = message_update("agent_thought", *reasoning, std::nullopt, ts);
                out.push_back(std::move(thought));
            }
            if (const auto content = string_member(message, "content");
                content && !content->empty()) {
                const auto model = string_member(message, "model");
                std::optional<std::string_view> md;
                if (model) md = *model;
                out.push_back(agent_message_update(*content, ts, md));
            }
            const auto calls = message.find("tool_calls");
            if (calls != message.end() && calls->is_array()) {
                for (const Json& call : *calls) {
                    auto parsed = session::shell_tool::parse_tool_call(call, 0, lookup);
                    std::string id = parsed.call_id;
                    open_calls.insert_or_assign(std::move(id), std::move(parsed));
                }
            }
        } else if (*role == "user") {
            std::optional<std::string> id = string_member(message, "id");
            if (id && !seen_user_ids.insert(*id).second) id.reset();
            std::optional<std::string_view> shown;
            if (id) shown = *id;
            out.push_back(stored_user_message_update(message, shown));
        } else if (*role == "tool") {
            const std::string call_id = string_member(message, "tool_call_id").value_or("");
            const auto it = open_calls.find(call_id);
            if (it == open_calls.end()) continue;
            const auto parsed = std::move(it->second);
            open_calls.erase(it);
            if (parsed.error) continue;
            const std::string content = string_member(message, "content").value_or("");
            Json raw = Json::parse(content, nullptr, false);
            if (raw.is_discarded() || !raw.is_object()) {
                raw = Json::object();
                raw["text"] = content;
            }
            if (parsed.background || raw.value("state", Json()) == "running") {
                if (const auto task = string_member(raw, "taskId"))
                    background_tasks[*task] = parsed.view.display;
            }
            ToolCall call;
            call.id = call_id;
            call.name = parsed.view.name;
            call.command = parsed.view.display;
            if (parsed.view.timeout && *parsed.view.timeout <= 2147483647u) {
                call.timeout_seconds = static_cast<std::int32_t>(*parsed.view.timeout);
            }
            const std::string_view status = replay_status(raw);
            out.push_back(tool_call_update(call, status, true, raw, &preview));
        }
    }
    return out;
}

}  // namespace brelk::acp::acp_updates
