#include "brelk/session/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <set>

#include "brelk/contracts/attachments.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/session/journal.hpp"
#include "fsio.hpp"
#include "text.hpp"

namespace brelk::session::transcript {
using nlohmann::json;

namespace {

bool head_ok(const json& m, const char* role) {
    if (!m.is_object()) return false;
    const auto r = m.find("role");
    const auto c = m.find("content");
    return r != m.end() && r->is_string() && *r == role && c != m.end() && c->is_string() &&
           !text::is_blank(c->get_ref<const std::string&>());
}

bool is_hex64(const json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string role_of(const json& message) {
    if (!message.is_object()) return {};
    const auto it = message.find("role");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string serialize_messages(const Messages& messages) {
    std::string out = "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += journal::dump_compact(messages[i]);
    }
    out.push_back(']');
    return out;
}

std::expected<Messages, std::string> read_message_file(const std::filesystem::path& path) {
    fsio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
    auto bytes = fsio::read_to_end(fd.get());
    if (!bytes) return std::unexpected("Invalid JSON or message fields: " + bytes.error().message);
    return parse_message_array(*bytes);
}

std::expected<Messages, std::string> parse_message_array(std::string_view bytes) {
    json value = json::parse(bytes, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(std::string("Invalid JSON or message fields."));
    if (!value.is_array()) return std::unexpected(std::string("Expected a message array."));
    Messages messages;
    messages.reserve(value.size());
    for (auto& m : value) messages.push_back(std::move(m));
    if (auto ok = validate_messages(messages); !ok) return std::unexpected(ok.error());
    return messages;
}

std::expected<void, std::string> validate_messages(const Messages& messages) {
    if (messages.size() < 2 || !head_ok(messages[0], "system") || !head_ok(messages[1], "user")) {
        return std::unexpected(std::string("Expected the original system message and user task."));
    }
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        if (auto refs = user_attachments(m); !refs) return std::unexpected(refs.error());
    }
    if (messages.size() == 2) return {};
    std::set<std::string> open_calls;
    for (std::size_t i = 2; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (!m.is_object()) return std::unexpected(std::string("A message must be an object."));
        const auto role_it = m.find("role");
        const std::string role =
            role_it != m.end() && role_it->is_string() ? role_it->get<std::string>() : "";
        const bool has_role = role_it != m.end() && role_it->is_string();
        if (has_role && role == "tool") {
            const auto id_it = m.find("tool_call_id");
            const std::string id =
                id_it != m.end() && id_it->is_string() ? id_it->get<std::string>() : "";
            const auto found = open_calls.find(id);
            const auto content = m.find("content");
            if (found == open_calls.end() || content == m.end() || !content->is_string()) {
                return std::unexpected(std::string("Unmatched tool result."));
            }
            open_calls.erase(found);
            continue;
        }
        if (!open_calls.empty()) return std::unexpected(std::string("A tool result is missing."));
        if (has_role && role == "assistant") {
            auto ids = providers::protocol::parse_tool_calls(m);
            if (!ids) return std::unexpected(ids.error());
            open_calls = std::move(*ids);
            continue;
        }
        const auto content = m.find("content");
        if (has_role && role == "user" && content != m.end() && content->is_string()) continue;
        return std::unexpected(std::string("Expected a user or assistant message with text."));
    }
    if (!open_calls.empty()) return std::unexpected(std::string("Incomplete tool call group."));
    return {};
}

bool strict_equal(const json& a, const json& b) {
    if (a.type() != b.type()) {
        // Integers of either sign compare by value; a float never equals an integer.
        if (a.is_number_integer() && b.is_number_integer()) return a == b;
        return false;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!strict_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !strict_equal(*ia, *ib)) return false;
        }
        return true;
    }
    return a == b;
}

bool same_message(const json& a, const json& b) {
    if (!a.is_object() || !b.is_object()) return strict_equal(a, b);
    auto ia = a.begin();
    auto ib = b.begin();
    auto skip = [](const json& obj, json::const_iterator& it) {
        while (it != obj.end() && it.key() == "_brelk_runtime") ++it;
    };
    for (;;) {
        skip(a, ia);
        skip(b, ib);
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (ia.key() != ib.key() || !strict_equal(ia.value(), ib.value())) return false;
        ++ia;
        ++ib;
    }
}

std::expected<std::size_t, std::string> validate_history_edit(const Messages& current,
                                                              std::size_t k,
                                                              const Messages& edited) {
    if (current.size() < 2 || edited.size() < 2 || !same_message(edited[0], current[0]) ||
        !same_message(edited[1], current[1])) {
        return std::unexpected(std::string("The original system message and task must be kept."));
    }
    if (k == 1) return 1;
    if (k < current.size()) {
        for (std::size_t i = edited.size(); i > 2; --i) {
            if (same_message(edited[i - 1], current[k])) return i - 1;
        }
    }
    return std::unexpected(std::string("The current user message must be kept."));
}

std::expected<std::vector<AttachmentRef>, std::string> user_attachments(const json& message) {
    std::vector<AttachmentRef> refs;
    if (!message.is_object()) return refs;
    const auto list = message.find("_brelk_attachments");
    if (list == message.end()) return refs;
    const auto role = message.find("role");
    const auto content = message.find("content");
    if (role == message.end() || *role != "user" || !list->is_array() || list->empty() ||
        list->size() > 16 || content == message.end() || !content->is_string()) {
        return std::unexpected(std::string("Invalid user attachments."));
    }
    const auto& text = content->get_ref<const std::string&>();
    const std::string bad = "Invalid attachment reference.";
    std::size_t cursor_units = 0;
    std::size_t cursor_bytes = 0;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::unexpected(bad);
        const auto id = entry.find("id");
        const auto name = entry.find("name");
        const auto mime = entry.find("mime");
        const auto offset = entry.find("offset");
        if (id == entry.end() || !is_hex64(*id) || name == entry.end() || !name->is_string() ||
            name->get_ref<const std::string&>().empty() || mime == entry.end() ||
            !mime->is_string() || offset == entry.end() || !offset->is_number_integer()) {
            return std::unexpected(bad);
        }
        const auto& name_text = name->get_ref<const std::string&>();
        const auto expected_mime = contracts::attachments::mime_for_extension(name_text);
        if (!expected_mime || *expected_mime != mime->get_ref<const std::string&>())
            return std::unexpected(bad);
        if (offset->is_number_integer() && !offset->is_number_unsigned() &&
            offset->get<std::int64_t>() < 0) {
            return std::unexpected(bad);
        }
        const auto target = offset->get<std::uint64_t>();
        if (target < cursor_units) return std::unexpected(bad);
        // Advance through the text to the offset, counting UTF-16 units.
        while (cursor_units < target) {
            if (cursor_bytes >= text.size()) return std::unexpected(bad);
            const auto b = static_cast<unsigned char>(text[cursor_bytes]);
            const std::size_t len = b < 0x80    ? 1
                                    : b >= 0xF0 ? 4
                                    : b >= 0xE0 ? 3
                                    : b >= 0xC0 ? 2
                                                : 1;
            cursor_units += b >= 0xF0 ? 2 : 1;
            cursor_bytes += len;
        }
        if (cursor_units != target) return std::unexpected(bad);  // inside a surrogate pair
        const std::string marker = "[" + name_text + "]";
        if (text.compare(cursor_bytes, marker.size(), marker) != 0) return std::unexpected(bad);
        AttachmentRef ref;
        ref.id = id->get<std::string>();
        ref.name = name_text;
        ref.mime = mime->get<std::string>();
        ref.offset = static_cast<std::size_t>(target);
        ref.byte_begin = cursor_bytes;
        ref.byte_end = cursor_bytes + marker.size();
        refs.push_back(std::move(ref));
        cursor_bytes += marker.size();
        cursor_units += text::utf16_length(marker);
    }
    return refs;
}

}  // namespace brelk::session::transcript
