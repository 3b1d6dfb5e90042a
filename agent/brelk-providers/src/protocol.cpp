#include "brelk/providers/protocol.hpp"

#include <utility>
#include <vector>

#include "brelk/common/json_write.hpp"
#include "text_util.hpp"

namespace brelk::providers {

ConversationIdentity::ConversationIdentity(std::string cache_key,
                                           std::optional<std::string> second_key,
                                           std::optional<std::string> turn_state)
    : cache_key_(std::move(cache_key)),
      second_key_(std::move(second_key)),
      turn_state_(std::move(turn_state)) {}

std::optional<std::string> ConversationIdentity::turn_state() const {
    const std::lock_guard lock(mutex_);
    return turn_state_;
}

void ConversationIdentity::set_turn_state(std::optional<std::string> state) const {
    const std::lock_guard lock(mutex_);
    turn_state_ = std::move(state);
}

namespace protocol {

void append_wire_message(std::string& out, const nlohmann::json& message) {
    if (message.is_object() && message.contains(carrier_key)) {
        nlohmann::json copy = message;
        copy.erase(std::string(carrier_key));
        common::json::append_dump(out, copy);
    } else {
        common::json::append_dump(out, message);
    }
}

nlohmann::json role_content_message(std::string_view role, std::string content) {
    nlohmann::json m = nlohmann::json::object();
    m["role"] = std::string(role);
    m["content"] = std::move(content);
    return m;
}

std::expected<std::string, ProviderError> required_text(const nlohmann::json& object,
                                                        std::string_view key) {
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::unexpected(
        ProviderError::make("Missing " + std::string(key) + " in model message."));
}

ToolCall function_tool_call(std::string id, std::string name, std::string arguments) {
    ToolCall call = nlohmann::json::object();
    call["id"] = std::move(id);
    call["type"] = "function";
    call["function"] = {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
    return call;
}

namespace {

bool valid_tool_call(const nlohmann::json& call, const std::set<std::string>& seen) {
    if (!call.is_object()) {
        return false;
    }
    const auto id = call.find("id");
    if (id == call.end() || !id->is_string()) {
        return false;
    }
    const auto& id_text = id->get_ref<const std::string&>();
    if (text::is_blank(id_text) || seen.contains(id_text)) {
        return false;
    }
    const auto type = call.find("type");
    if (type == call.end() || !type->is_string() ||
        type->get_ref<const std::string&>() != "function") {
        return false;
    }
    const auto function = call.find("function");
    if (function == call.end() || !function->is_object()) {
        return false;
    }
    const auto name = function->find("name");
    if (name == function->end() || !name->is_string() ||
        name->get_ref<const std::string&>().empty()) {
        return false;
    }
    const auto arguments = function->find("arguments");
    return arguments != function->end() && arguments->is_string();
}

}  // namespace

std::expected<std::set<std::string>, std::string> parse_tool_calls(const nlohmann::json& message) {
    std::set<std::string> ids;
    if (!message.is_object()) {
        return std::unexpected(std::string("Expected an assistant answer or tool call."));
    }
    if (const auto calls = message.find("tool_calls");
        calls != message.end() && !calls->is_null()) {
        if (!calls->is_array()) {
            return std::unexpected(std::string("Expected an array of tool calls."));
        }
        for (const auto& call : *calls) {
            if (!valid_tool_call(call, ids)) {
                return std::unexpected(std::string("Invalid tool call."));
            }
            ids.insert(call["id"].get<std::string>());
        }
    }
    bool has_content = false;
    if (const auto content = message.find("content"); content != message.end()) {
        if (!content->is_string() && !content->is_null()) {
            return std::unexpected(std::string("Expected string or null assistant content."));
        }
        has_content =
            content->is_string() && !text::is_blank(content->get_ref<const std::string&>());
    }
    if (ids.empty() && !has_content) {
        return std::unexpected(std::string("Expected an assistant answer or tool call."));
    }
    return ids;
}

std::optional<std::string> assistant_reasoning_text(const nlohmann::json& message) {
    if (!message.is_object()) {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    const auto add = [&pieces](std::string_view raw) {
        std::string piece(text::trim(raw));
        if (piece.empty()) {
            return;
        }
        for (const auto& p : pieces) {
            if (p == piece) {
                return;
            }
        }
        pieces.push_back(std::move(piece));
    };
    if (const auto details = message.find("reasoning_details");
        details != message.end() && details->is_array()) {
        for (const auto& d : *details) {
            if (!d.is_object()) {
                continue;
            }
            if (const auto t = d.find("text"); t != d.end() && t->is_string()) {
                add(t->get_ref<const std::string&>());
            } else if (const auto s = d.find("summary"); s != d.end() && s->is_string()) {
                add(s->get_ref<const std::string&>());
            }
        }
    }
    if (const auto carrier = message.find(carrier_key);
        carrier != message.end() && carrier->is_object()) {
        for (const auto& [key, items] : carrier->items()) {
            (void)key;
            if (!items.is_array()) {
                continue;
            }
            for (const auto& item : items) {
                if (!item.is_object()) {
                    continue;
                }
                const auto type = item.find("type");
                if (type == item.end() || !type->is_string() ||
                    type->get_ref<const std::string&>() != "reasoning") {
                    continue;
                }
                for (const char* part : {"summary", "content"}) {
                    const auto list = item.find(part);
                    if (list == item.end() || !list->is_array()) {
                        continue;
                    }
                    std::string joined;
                    for (const auto& entry : *list) {
                        if (entry.is_object()) {
                            if (const auto t = entry.find("text");
                                t != entry.end() && t->is_string()) {
                                joined += t->get_ref<const std::string&>();
                            }
                        }
                    }
                    add(joined);
                }
            }
        }
    }
    if (pieces.empty()) {
        for (const char* key : {"reasoning", "reasoning_content"}) {
            if (const auto r = message.find(key); r != message.end() && r->is_string()) {
                add(r->get_ref<const std::string&>());
            }
        }
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    std::string out = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        out += "\n\n";
        out += pieces[i];
    }
    return out;
}

}  // namespace protocol

}  // namespace brelk::providers
