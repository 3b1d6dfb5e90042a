// file.read and file.write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/platform/fd_io.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes {
namespace {

namespace asio = boost::asio;
namespace text = common::text;

// A file of exactly 10,485,760 bytes is still read; one byte more makes the node fail.
constexpr std::uint64_t kReadLimit = 10'485'760;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Encoding { utf8, base64 };

// The path text (input port first), the encoding, and the path resolved against the base.
struct FileTarget {
    // Kept beside the resolved path because file.write compares the text as given with "-", which
    // resolving could change.
    std::string trimmed;
    std::string path;
    Encoding encoding = Encoding::utf8;
};

// Shared by both nodes. The path is checked before the encoding, so a blank path is the failure
// reported when both are bad. The encoding is trimmed and lowercased, so " Base64 " is accepted,
// while "utf8" without the hyphen is refused.
std::expected<FileTarget, NodeOutcome> read_target(const NodeInvocation& invocation) {
    const auto path = input_or_param(invocation, "path");
    if (!path || text::is_blank(*path))
        return std::unexpected(NodeOutcome::failed("path is required"));
    const std::string encoding =
        text::ascii_lower(text::trim(param(invocation, "encoding").value_or("utf-8")));
    if (encoding != "utf-8" && encoding != "base64") {
        return std::unexpected(
            NodeOutcome::failed("encoding must be 'utf-8' or 'base64', got '" + encoding + "'"));
    }
    return FileTarget{std::string(text::trim(*path)),
                      procs::resolve_path(*path, invocation.base_directory),
                      encoding == "base64" ? Encoding::base64 : Encoding::utf8};
}

// Follows symbolic links. A path that cannot be examined counts as no directory, so false does not
// prove that something else is there.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file's bytes, or the outcome that ends the node.
std::expected<std::string, NodeOutcome> read_bytes(const std::string& path) {
    struct stat st {};
    // Asked before opening so that a directory gets its own message; the regular-file check
    // further down would report it as not found.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::unexpected(NodeOutcome::failed("path is a directory: " + path));
    }
    const auto too_large = [](std::uint64_t size) {
        return std::unexpected(NodeOutcome::failed("file too large: " + std::to_string(size) +
                                                   " bytes (max " + std::to_string(kReadLimit) +
                                                   ")"));
    };
    const auto not_found = std::unexpected(NodeOutcome::failed("file not found: " + path));
    const auto unreadable = std::unexpected(NodeOutcome::failed("could not read file: " + path));
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? not_found : unreadable;
    // Examines the opened descriptor, not the path again, so type and size belong to the file that
    // is read even if the path was replaced in between.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found;
    if (static_cast<std::uint64_t>(st.st_size) > kReadLimit)
        return too_large(static_cast<std::uint64_t>(st.st_size));

    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t filled = 0;
    // The size from fstat is only a first guess; a read of 0 bytes ends the loop. For a 100-byte
    // file the first read fills the buffer, it grows to 65,636, the next read returns 0, and the
    // text is cut back to 100.
    while (true) {
        // One byte beyond the limit tells a file that grew while it was read.
        if (filled == bytes.size())
            bytes.resize(std::min<std::size_t>(bytes.size() + 65'536, kReadLimit + 1));
        // Still full after the resize means the buffer has reached kReadLimit + 1 and may not grow
        // further.
        if (filled == bytes.size()) break;
        const auto got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadable;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Reading stops at one byte past the limit, so `filled` alone understates a larger file. The
    // size is asked again for the message, and the maximum keeps it above the limit if the file
    // has shrunk since.
    if (filled > kReadLimit) {
        const bool known = ::fstat(fd.get(), &st) == 0;
        return too_large(
            known ? std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), filled)
                  : filled);
    }
    bytes.resize(filled);
    return bytes;
}

// Writes (or appends) every byte; false on any failure.
bool write_bytes(const std::string& path, std::string_view bytes, bool append) {
    // Without append the file is emptied when it is opened, before the first byte is written.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    platform::UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd.valid() || !platform::write_all(fd.get(), bytes)) return false;
    // Some file systems report a failed write only on close, so the result of closing counts too.
    return fd.close_now() == 0;
}

}  // namespace

// Reads on a blocking thread, so slow storage does not hold up the coroutine's executor. With
// base64 the bytes are returned exactly as stored, byte order mark included; with utf-8 they are
// sanitized first and then lose a leading mark.
asio::awaitable<NodeOutcome> run_file_read(const NodeInvocation& invocation,
                                           const FlowRuntimeContext& context) {
    auto target = read_target(invocation);
    if (!target) co_return std::move(target.error());
    std::expected<std::string, NodeOutcome> bytes =
        std::unexpected(NodeOutcome::failed("could not read file: " + target->path));
    // Captures its own copy of the path, so the task does not depend on this coroutine's frame.
    auto read = [path = target->path] { return read_bytes(path); };
    try {
        bytes = co_await on_blocking_thread(context, std::move(read));
    } catch (const std::exception&) {
        // The blocking task was lost; the failure set above stands.
    }
    if (!bytes) co_return std::move(bytes.error());
    if (target->encoding == Encoding::base64)
        co_return NodeOutcome::with_text("content", text::base64_encode(*bytes));
    std::string content = text::sanitize_utf8(*bytes);
    if (content.starts_with(kByteOrderMark)) content.erase(0, kByteOrderMark.size());
    co_return NodeOutcome::with_text("content", std::move(content));
}

// Checks every parameter and decodes the content before touching the disk, so a bad flag or bad
// base64 leaves the file system unchanged.
asio::awaitable<NodeOutcome> run_file_write(const NodeInvocation& invocation,
                                            const FlowRuntimeContext& context) {
    auto target = read_target(invocation);
    if (!target) co_return std::move(target.error());
    const auto append = procs::read_flag(param(invocation, "append").value_or("false"), "append");
    if (!append) co_return NodeOutcome::failed(append.error().message);
    const auto create_directories = procs::read_flag(
        param(invocation, "createDirectories").value_or("false"), "createDirectories");
    if (!create_directories) co_return NodeOutcome::failed(create_directories.error().message);
    // Only a missing input is refused here; text that is present but empty goes on.
    if (input_value(invocation, "content") == nullptr)
        co_return NodeOutcome::failed("content input is required");
    std::string content = input_text(invocation, "content");
    std::string bytes = content;
    if (target->encoding == Encoding::base64) {
        auto decoded = text::base64_decode(content);
        if (!decoded) co_return NodeOutcome::failed("content is not valid base64");
        bytes = std::move(*decoded);
    }
    // A path of "-" passes the content through and writes nothing. The text comes back as it was
    // given, still encoded for base64, though it must have decoded correctly to get here.
    if (target->trimmed == "-") co_return NodeOutcome::with_text("content", std::move(content));

    const std::string path = target->path;
    const bool make_parents = *create_directories;
    const bool at_end = *append;
    // Starts as a failure so that an exception from the blocking call cannot pass for success. The
    // task returns nothing when the write worked.
    std::optional<NodeOutcome> failure = NodeOutcome::failed("could not write file: " + path);
    // The task owns what it uses: an abandoned node leaves it running to its end.
    auto write = [path, bytes = std::move(bytes), make_parents,
                  at_end]() -> std::optional<NodeOutcome> {
        if (is_directory(path)) return NodeOutcome::failed("path is a directory: " + path);
        const std::string parent = std::filesystem::path(path).parent_path().string();
        // The parent is empty for a bare name such as "notes.txt", and then there is no folder to
        // check or create.
        if (!parent.empty() && !is_directory(parent)) {
            if (!make_parents)
                return NodeOutcome::failed("parent directory does not exist: " + parent);
            std::error_code error;
            std::filesystem::create_directories(parent, error);
            if (error || !is_directory(parent))
                return NodeOutcome::failed("could not create directory: " + parent);
        }
        if (!write_bytes(path, bytes, at_end))
            return NodeOutcome::failed("could not write file: " + path);
        return std::nullopt;
    };
    try {
        failure = co_await on_blocking_thread(context, std::move(write));
    } catch (const std::exception&) {
        // The blocking task was lost; the failure set above stands.
    }
    if (failure) co_return std::move(*failure);
    co_return NodeOutcome::with_text("path", path);
}

}  // namespace brelk::flow::nodes
