#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/contracts/attachments.hpp"
#include "brelk/session/transcript.hpp"

namespace brelk::session::attachments {

inline constexpr std::uint64_t kMessageLimit = contracts::attachments::kMaxTotalBytes;
inline constexpr std::uint64_t kRequestLimit = 8'388'608;
inline constexpr std::size_t kMaxCount = contracts::attachments::kMaxCount;

inline constexpr std::string_view kLimitText =
    "Выберите до 16 непустых файлов общим размером не более 8 МиБ.";
inline constexpr std::string_view kUnsupportedPrefix = "Неподдерживаемый файл: ";

// A staged file of the console: its open descriptor, guarded while it is read.
struct StagedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::mutex guard;
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
};

struct StoredId {
    std::string id;
};

// Where a pending attachment's bytes come from.
using Source = std::variant<std::shared_ptr<StagedFile>, std::string, StoredId>;

struct PendingAttachment {
    std::string name;  // display name
    std::string mime;
    Source source;
    std::size_t offset = 0;  // UTF-16 units into the message text
};

// A user message being put together, with its attachments and markers.
struct PendingMessage {
    std::string text;
    std::vector<PendingAttachment> attachments;
    std::uint64_t total = 0;
};

// The MIME type of a name's extension, or none.
std::optional<std::string> mime_for_extension(std::string_view name);

Status check_limits(std::size_t count, std::uint64_t total, std::uint64_t size);

// Adds one file: checks limits and type, appends "[name]" to the text.
Status add_attachment(PendingMessage& pending, std::string_view name, std::string_view mime,
                      Source source, std::uint64_t size);

// The --attach road: the task text, then each file in order.
Result<PendingMessage> stage_cli_attachments(std::string task_text,
                                             const std::vector<std::filesystem::path>& paths);

// The attachments folder of a session and the checked path of one stored attachment.
Result<std::filesystem::path> attachment_path(const std::filesystem::path& session_dir,
                                              std::string_view id);

// Stores the pending attachments under their hashes; gives the "_brelk_attachments" list
// (empty when there are none).
Result<nlohmann::json> store_attachments(const std::filesystem::path& session_dir,
                                         const PendingMessage& pending);

// Writes bytes as a stored attachment unless one exists at the path (temporary file, rename).
Status store_bytes(const std::filesystem::path& dir, const std::filesystem::path& target,
                   std::string_view bytes);

Result<std::string> load_attachment_data(const std::filesystem::path& session_dir,
                                         std::string_view id, std::uint64_t remaining);

Result<nlohmann::json> content_part(std::string_view name, std::string_view mime,
                                    std::string_view data);

// The provider's check of one attachment (name, MIME type).
using ProviderCheck = std::function<Status(std::string_view name, std::string_view mime)>;

// One attachment sent by the streaming road: the sender replaces the placeholder.
struct InlineAttachment {
    std::string placeholder;
    std::filesystem::path path;
    std::string id;
    std::string mime;
    std::uint64_t size = 0;
    std::string data_prefix;  // "data:<mime>;base64," for images and PDF, empty for audio
};

// Per-session caches of verified hashes and encoded data.
class Caches {
  public:
    struct Verified {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
    };
    struct Encoded {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        std::string text;
    };
    std::optional<Verified> verified(const std::string& id) const;
    void set_verified(const std::string& id, Verified v);
    std::optional<Encoded> encoded(const std::string& id, const std::string& mime) const;
    void drop_encoded(const std::string& id, const std::string& mime);
    void set_encoded(const std::string& id, const std::string& mime, Encoded e);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Verified> verified_;
    std::map<std::pair<std::string, std::string>, Encoded> encoded_;
    std::uint64_t encoded_total_ = 0;
};

// Turns stored user messages with attachments into content-part messages. With
// records given, placeholders are used and one record per attachment appended.
Result<transcript::Messages> inline_attachments(const std::filesystem::path& session_dir,
                                                Caches& caches,
                                                const transcript::Messages& messages,
                                                const ProviderCheck& check,
                                                std::vector<InlineAttachment>* records);

// The same in place, for the messages at the given positions (ascending) only: the
// request builder knows which of its messages carry attachments.
Status inline_attachments_at(const std::filesystem::path& session_dir, Caches& caches,
                             transcript::Messages& messages,
                             const std::vector<std::size_t>& positions, const ProviderCheck& check,
                             std::vector<InlineAttachment>* records);

// The streaming form: placeholders in the messages and the records to stream.
struct InlinedRequest {
    transcript::Messages messages;
    std::vector<InlineAttachment> records;
};
Result<InlinedRequest> inline_request_attachments(const std::filesystem::path& session_dir,
                                                  Caches& caches,
                                                  const transcript::Messages& messages,
                                                  const ProviderCheck& check);

}  // namespace brelk::session::attachments
