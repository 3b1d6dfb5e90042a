#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brelk::session::transcript {

// A stored conversation: message objects oldest first, as kept in scratch/messages.json.
using Messages = std::vector<nlohmann::json>;

// Reads and validates a stored conversation file; the error is the text to show.
std::expected<Messages, std::string> read_message_file(const std::filesystem::path& path);

// Parses and validates the bytes of a stored conversation.
std::expected<Messages, std::string> parse_message_array(std::string_view bytes);

// Checks the structural rules of a stored conversation.
std::expected<void, std::string> validate_messages(const Messages& messages);

// The "role" text of a message; empty when it has none.
std::string role_of(const nlohmann::json& message);

// Deep JSON equality in which an integer never equals a floating-point number.
bool strict_equal(const nlohmann::json& a, const nlohmann::json& b);

// Equality that ignores the stored runtime note.
bool same_message(const nlohmann::json& a, const nlohmann::json& b);

// Checks an edited conversation against the current one; gives the new position of
// the current user message.
std::expected<std::size_t, std::string> validate_history_edit(const Messages& current,
                                                              std::size_t current_user_index,
                                                              const Messages& edited);

// One attachment reference of a stored user message.
struct AttachmentRef {
    std::string id;
    std::string name;
    std::string mime;
    std::size_t offset = 0;      // UTF-16 units
    std::size_t byte_begin = 0;  // the marker "[name]" in content, in bytes
    std::size_t byte_end = 0;
};

// The attachment references of a message (empty without "_brelk_attachments").
std::expected<std::vector<AttachmentRef>, std::string> user_attachments(
    const nlohmann::json& message);

// Compact text of the stored form: "[" + messages joined by "," + "]".
std::string serialize_messages(const Messages& messages);

// {"role": "user", "content": text}.
nlohmann::json user_message_json(std::string_view text);

}  // namespace brelk::session::transcript
