// A session's queued attachment files.
#include "brelk/tov_sessions/session_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/attachment_formats.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/queued_files.hpp"

namespace brelk::sessions::session_state {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> refused(std::string_view key) {
    return fail(ErrorKind::Input, tov::tov_text::text(key));
}
std::unexpected<Error> system_failure(int error) {
    return fail(ErrorKind::Io, platform::system_error_text(error));
}

// The digest names the staged file and is later compared with the image ids of the feed, so its
// letter case matters: a to f become A to F by subtracting 32 (97 becomes 65), and digits stay as
// they are.
std::string upper_hex_sha256(std::span<const std::uint8_t> bytes) {
    std::string hex = platform::sha256_hex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::ranges::transform(hex, hex.begin(),
                           [](char c) { return c >= 'a' && c <= 'f' ? char(c - 32) : c; });
    return hex;
}

// Both separators are refused, the backslash too, although the name is only recorded with the
// reference: the file itself is stored under its hash.
bool plain_file_name(std::string_view name) {
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           !common::text::has_control(name);
}

// Writes the content under `name` in the folder: a fresh temporary file, flushed, renamed.
Status write_staged(int dir, const std::string& name, std::span<const std::uint8_t> content) {
    const std::string temp = platform::new_uuid_hex();
    // O_EXCL makes the call fail rather than reuse an existing entry, and mode 0600 leaves the
    // file to its owner alone.
    platform::UniqueFd file(
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return system_failure(errno);
    Status written = platform::write_all(
        file.get(),
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    // The flush comes before the rename, so the final name does not appear ahead of the content.
    // stage_attachments relies on this: it takes an existing name as already staged and does not
    // read the file again.
    if (written && ::fsync(file.get()) != 0) written = system_failure(errno);
    if (written) {
        if (const int error = file.close_now(); error != 0) written = system_failure(error);
    }
    if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        written = system_failure(errno);
    // Any failed step ends here with its own error kept in the status; the temporary file is
    // removed and the final name is not created by this call.
    if (!written) (void)::unlinkat(dir, temp.c_str(), 0);
    return written;
}

// The byte offset of a character position counted in UTF-16 units; nothing
// when it lies beyond the text or inside a character.
std::optional<std::size_t> byte_offset(std::string_view text, std::int64_t units) {
    if (units < 0) return std::nullopt;
    std::size_t pos = 0;
    auto left = static_cast<std::uint64_t>(units);
    while (left > 0) {
        if (pos >= text.size()) return std::nullopt;
        // At least one byte is consumed per step, so the loop moves on even where no sequence
        // length is found.
        const std::size_t n =
            std::max<std::size_t>(common::text::utf8_sequence_length(text, pos), 1);
        // A four-byte sequence takes two UTF-16 units, a shorter one takes one. For an "a"
        // followed by a four-byte character, 3 units give byte 5, while 2 units fall inside the
        // pair and give nothing.
        const std::uint64_t width = n == 4 ? 2 : 1;
        if (width > left) return std::nullopt;
        left -= width;
        pos += n;
    }
    return pos;
}

}  // namespace

Result<fs::path> queued_file_path(const fs::path& folder, std::string_view reference) {
    if (!queued_files::is_reference(reference)) return refused("InvalidAttachmentReference");
    fs::path path = folder / std::string(reference);
    if (tov::local::is_reparse_point(folder) || tov::local::is_reparse_point(path))
        return refused("InvalidFileReference");
    return path;
}

Result<std::vector<tov::QueuedAttachment>> stage_attachments(
    const fs::path& folder, std::span<const tov::DraftAttachment> attachments) {
    std::vector<tov::QueuedAttachment> references;
    std::uint64_t total = 0;
    for (const tov::DraftAttachment& attachment : attachments) {
        // The count and total passed in cover the attachments accepted so far, without this one.
        // The whole list is checked before the disk is touched, so a refused attachment leaves no
        // files behind.
        if (auto ok =
                tov::AttachmentFormats::check(references.size(), total, attachment.data.size());
            !ok)
            return std::unexpected(ok.error());
        if (auto mime = tov::AttachmentFormats::mime_for(attachment.name); !mime)
            return std::unexpected(mime.error());
        if (!plain_file_name(attachment.name)) return refused("InvalidFileName");
        references.push_back({attachment.name, upper_hex_sha256(attachment.data)});
        total += attachment.data.size();
    }
    if (references.empty()) return references;

    if (auto ok = platform::make_private_dirs(folder); !ok) return std::unexpected(ok.error());
    // The descriptor pins the folder: the lookups and writes below are relative to it and stay in
    // this directory even if the path is renamed meanwhile.
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return errno == ELOOP || errno == ENOTDIR ? refused("InvalidFileReference")
                                                  : system_failure(errno);
    for (std::size_t i = 0; i < references.size(); ++i) {
        const std::string& hash = references[i].hash;
        if (auto path = queued_file_path(folder, hash); !path) return std::unexpected(path.error());
        struct stat st {};
        // The name is the hash of the content, so an existing entry is kept. Two attachments with
        // equal bytes get two references but share one file.
        if (::fstatat(dir.get(), hash.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT) return system_failure(errno);
        if (auto ok = write_staged(dir.get(), hash, attachments[i].data); !ok)
            return std::unexpected(ok.error());
    }
    (void)::fsync(dir.get());
    return references;
}

// When staged files are gone, turns a retry into one that names the message already stored, so
// that run_prompt sends its id instead of building prompt blocks. The feed's failed round must
// match the message in every point checked below; on any doubt the message comes back unchanged.
tov::PendingMessage restore_retry_attachments(const runtime::Session& session,
                                              const tov::PendingMessage& message) {
    if (message.source_message_id || !message.already_in_feed || !session.view.agent_id ||
        !session.feed)
        return message;
    const fs::path folder = session.queued_files_folder();
    // True for a message without attachments as well, which is therefore returned as it is.
    const bool all_staged =
        std::ranges::all_of(message.attachments, [&](const tov::QueuedAttachment& a) {
            auto path = queued_file_path(folder, a.hash);
            struct stat st {};
            return path && ::lstat(path->c_str(), &st) == 0;
        });
    if (all_staged) return message;

    const auto failed = session.feed->failed_round(true);
    // The round found must end at the row the session recorded as failed; another round's user row
    // could belong to a different message.
    if (!failed || !session.view.failed_row || failed->end_row != *session.view.failed_row)
        return message;
    const FeedRow& user = failed->user_row;
    if (!user.key || user.key->empty() || !user.images || user.images->empty()) return message;
    if (user.system_instruction != message.system_instruction) return message;
    // The queued text is compared with the row's text from the first image's offset to the end.
    // With ASCII text "abcdhello" and offset 4, the message text must be "hello".
    const auto start = byte_offset(user.text, user.images->front().offset);
    if (!start || std::string_view(user.text).substr(*start) != message.text) return message;
    if (user.images->size() != message.attachments.size()) return message;
    // Images and attachments are compared pair by pair, so the same files in another order do not
    // match.
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const FeedImage& image = (*user.images)[i];
        if (image.name != message.attachments[i].name || image.id != message.attachments[i].hash)
            return message;
    }

    tov::PendingMessage rebuilt;
    rebuilt.key = message.key;
    rebuilt.text = message.text;
    // The attachments of the rebuilt message stay empty: with this id set, run_prompt sends
    // retryMessageId and does not call prompt_blocks.
    rebuilt.source_message_id = user.key;
    rebuilt.system_instruction = user.system_instruction;
    rebuilt.scheduled = message.scheduled;
    rebuilt.is_continuation = message.is_continuation;
    rebuilt.already_in_feed = true;
    rebuilt.hook_id = message.hook_id;
    rebuilt.hook_name = message.hook_name;
    rebuilt.hook_iteration = message.hook_iteration;
    rebuilt.hook_max_iterations = message.hook_max_iterations;
    rebuilt.hook_chain_id = message.hook_chain_id;
    return rebuilt;
}

}  // namespace brelk::sessions::session_state
