// From agent updates to feed rows.
#include "brelk/tov_sessions/feed_db_rows.hpp"

#include <limits>

#include "brelk/common/json.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/diff_preview.hpp"

namespace brelk::sessions::feed_db {
namespace {

using Json = nlohmann::json;

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = common::json::member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
    const std::string* value = string_member(object, key);
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<bool> optional_flag(const Json& object, std::string_view key) {
    const Json* value = common::json::member(object, key);
    return value != nullptr && value->is_boolean() ? std::optional<bool>(value->get<bool>())
                                                   : std::nullopt;
}

bool is_true(const Json& object, std::string_view key) {
    return optional_flag(object, key).value_or(false);
}

// An integer member as an unsigned 32-bit count, kept within the row's range; 0 otherwise.
std::int32_t count_member(const Json& object, std::string_view key) {
    const Json* value = common::json::member(object, key);
    if (value == nullptr || !value->is_number_integer()) return 0;
    const auto wide = static_cast<std::uint32_t>(
        value->is_number_unsigned() ? value->get<std::uint64_t>()
                                    : static_cast<std::uint64_t>(value->get<std::int64_t>()));
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(wide, std::numeric_limits<std::int32_t>::max()));
}

std::optional<UtcTime> update_time(const Json& update, const std::optional<UtcTime>& fallback) {
    if (const std::string* text = string_member(update, "timestamp")) {
        if (auto parsed = tov::codec::parse_time(*text)) return parsed;
    }
    return fallback;
}

std::optional<std::vector<FileChange>> previews_of(const Json& object, std::string_view key) {
    const Json* content = common::json::member(object, key);
    if (content == nullptr || !content->is_array()) return std::nullopt;
    return diff_preview::preview_changes(*content);
}

std::optional<UtcTime> message_row(RowBuilderState& state, RowSink& sink, const Json& update,
                                   bool is_user, const std::optional<UtcTime>& default_timestamp,
                                   bool scheduled, const std::optional<HookDetails>& hook) {
    FeedRow row;
    row.kind = is_user ? "user" : "agent";
    row.text = acp::content_text(update);
    row.timestamp = update_time(update, default_timestamp);
    row.key = optional_string(update, "messageId");
    if (is_user) {
        row.scheduled = scheduled;
        row.system_instruction = is_true(update, "systemInstruction");
        row.is_background_task_notice = optional_flag(update, "backgroundTaskNotice");
        std::vector<FeedImage> images;
        if (const Json* list = common::json::member(update, "images");
            list != nullptr && list->is_array()) {
            for (const Json& item : *list) {
                if (!item.is_object()) continue;
                images.push_back({optional_string(item, "name").value_or(""),
                                  optional_string(item, "id").value_or(""),
                                  count_member(item, "offset")});
            }
        }
        row.images = std::move(images);
        if (hook) {
            row.hook_name = hook->name;
            row.hook_iteration = hook->iteration;
            row.hook_max_iterations = hook->max_iterations;
        }
    } else {
        row.model = optional_string(update, "model");
    }
    const std::optional<UtcTime> timestamp = row.timestamp;
    std::optional<std::string> key = row.key;
    const std::int32_t index = sink.append(std::move(row));
    if (!is_user && is_true(update, "final")) {
        state.last_final_agent_message =
            RowBuilderState::FinalAgentMessage{index, std::move(key), false};
    }
    return timestamp;
}

void thought_row(RowSink& sink, const Json& update,
                 const std::optional<UtcTime>& default_timestamp) {
    std::string text = acp::content_text(update);
    if (text.empty()) return;
    FeedRow row;
    row.kind = tov::row_kind::thinking;
    row.text = std::move(text);
    row.key = optional_string(update, "messageId");
    row.timestamp = update_time(update, default_timestamp);
    sink.append(std::move(row));
}

// The output without an echo of the command in front of it.
std::string strip_command_echo(std::string output, const std::string& command) {
    if (output == command) return {};
    if (command.size() < output.size() && output.starts_with(command) &&
        output[command.size()] == '\n')
        output.erase(0, command.size() + 1);
    return output;
}

void remember_completed(RowBuilderState& state, const std::string& id, std::int32_t index) {
    const auto [it, inserted] = state.completed_tool_calls.insert_or_assign(id, index);
    if (inserted) state.completion_order.push_back(id);
    while (state.completion_order.size() > RowBuilderState::kMaxCompleted) {
        state.completed_tool_calls.erase(state.completion_order.front());
        state.completion_order.pop_front();
    }
}

void tool_row(RowBuilderState& state, RowSink& sink, const Json& update) {
    const std::string* id = string_member(update, "toolCallId");
    if (id == nullptr) return;
    const Json* content = common::json::member(update, "content");

    if (is_true(update, "diffsOnly")) {
        auto changes = previews_of(update, "content");
        if (!changes) return;
        if (auto open = state.open_tool_rows.find(*id); open != state.open_tool_rows.end()) {
            open->second.changes = std::move(changes);
            sink.replace(open->second);
        } else if (auto done = state.completed_tool_calls.find(*id);
                   done != state.completed_tool_calls.end()) {
            sink.set_changes(done->second, std::move(changes));
        }
        return;
    }

    FeedRow row;
    bool is_new = false;
    if (auto open = state.open_tool_rows.find(*id); open != state.open_tool_rows.end()) {
        row = std::move(open->second);
        state.open_tool_rows.erase(open);
    } else {
        is_new = true;
        row.kind = tov::row_kind::tool;
        row.key = *id;
    }

    const Json* raw_input = common::json::member(update, "rawInput");
    const std::string* command =
        raw_input != nullptr ? string_member(*raw_input, "command") : nullptr;
    if (command != nullptr) {
        row.text = *command;
    } else if (is_new) {
        row.text = optional_string(update, "title").value_or("");
    }
    if (content != nullptr) row.output = strip_command_echo(acp::content_text(update), row.text);
    if (const std::string* status = string_member(update, "status")) row.status = *status;
    if (content != nullptr && content->is_array())
        row.changes = diff_preview::preview_changes(*content);

    const bool terminal =
        row.status && (*row.status == tov::row_status::failed || *row.status == "completed" ||
                       *row.status == tov::row_status::cancelled);
    if (terminal) {
        const std::int32_t index = is_new ? sink.append(std::move(row)) : row.index;
        if (!is_new) sink.replace(row);
        remember_completed(state, *id, index);
        return;
    }
    if (is_new) {
        row.index = sink.append(row);
    } else {
        sink.replace(row);
    }
    state.open_tool_rows.insert_or_assign(*id, std::move(row));
}

void round_changes(RowBuilderState& state, RowSink& sink, const Json& update) {
    const std::string* message_id = string_member(update, "messageId");
    if (message_id == nullptr) return;
    std::int32_t target = 0;
    if (auto pending = state.pending_round_targets.find(*message_id);
        pending != state.pending_round_targets.end()) {
        target = pending->second;
        state.pending_round_targets.erase(pending);
    } else if (auto& last = state.last_final_agent_message;
               last && !last->taken && last->message_id == *message_id) {
        target = last->index;
        last->taken = true;
    } else {
        return;
    }

    RoundFileChanges changes;
    changes.net = previews_of(update, "net").value_or(std::vector<FileChange>{});
    if (const Json* commands = common::json::member(update, "commands");
        commands != nullptr && commands->is_array()) {
        for (const Json& item : *commands) {
            const std::string* call_id = string_member(item, "toolCallId");
            if (call_id == nullptr) continue;
            auto files = previews_of(item, "content");
            if (!files) continue;
            changes.commands.push_back(
                {*call_id, optional_string(item, "command").value_or(*call_id), std::move(*files)});
        }
    }
    changes.incomplete = is_true(update, "incomplete");
    if (!changes.incomplete && changes.net.empty() && changes.commands.empty()) {
        sink.set_round_changes(target, std::nullopt);
    } else {
        sink.set_round_changes(target, std::move(changes));
    }
    if (is_true(update, "pending")) {
        if (state.pending_round_targets.size() >= RowBuilderState::kMaxPendingTargets)
            state.pending_round_targets.clear();
        state.pending_round_targets.insert_or_assign(*message_id, target);
    }
}

}  // namespace

std::optional<UtcTime> row_from_update(RowBuilderState& state, RowSink& sink, const Json& update,
                                       std::optional<UtcTime> default_timestamp, bool scheduled,
                                       const std::optional<HookDetails>& hook) {
    const std::string* kind = string_member(update, "sessionUpdate");
    if (kind == nullptr) return std::nullopt;
    if (*kind == "user_message" || *kind == "agent_message")
        return message_row(state, sink, update, *kind == "user_message", default_timestamp,
                           scheduled, hook);
    if (*kind == "agent_thought") {
        thought_row(sink, update, default_timestamp);
    } else if (*kind == "tool_call" || *kind == "tool_call_update") {
        tool_row(state, sink, update);
    } else if (*kind == "round_file_changes") {
        round_changes(state, sink, update);
    }
    return std::nullopt;
}

}  // namespace brelk::sessions::feed_db
