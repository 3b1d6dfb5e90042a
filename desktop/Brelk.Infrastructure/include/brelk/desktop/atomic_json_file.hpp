#pragma once

// The desktop's small JSON files: a reader never sees half a file, a writer
// needs no lock, and a file that cannot be read counts as absent.
//
//     AtomicJsonFile::Write(data / "starting.json", lease, LocalJsonContext::Default);
//     if (auto host = AtomicJsonFile::TryRead<HostInstance>(data / "host.json",
//     LocalJsonContext::Default))
//         connect(*host);
//
// A write goes to ".<name>.<32 hex>.tmp" beside the target (0600, written while
// still unnamed where the file system allows, flushed to disk) and is renamed
// over the target, retried 20 times 25 ms apart while the rename fails. Missing
// folders on the way are created private (0700). Every call is synchronous and
// may run on any thread; a retry blocks its thread.
//
// A context is any type with `Write(value)` giving the text and `Read<T>(text)`
// giving the record, none for `null`, or a parse error (LocalJsonContext,
// DesktopWebJsonContext).

#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

template <class Context, class T>
concept JsonContextFor = requires(const Context& context, const T& value, std::string_view text) {
    { context.Write(value) } -> std::same_as<std::string>;
    { context.template Read<T>(text) } -> std::same_as<Result<std::optional<T>>>;
};

struct AtomicJsonFile {
    // Fills the file's text.
    using Writer = std::function<Status(std::string& out)>;
    // Reads a record from the file's text: a Parse error for text that is no such record.
    template <class T>
    using Reader = std::function<Result<std::optional<T>>(std::string_view text)>;

    // Serializes the value with the context and replaces the file. Errors: Io with
    // "Cannot write <path>: <system text>".
    template <class T, class Context>
    requires JsonContextFor<Context, T>
    static Status Write(const std::filesystem::path& path, const T& value, const Context& context) {
        return WriteCore(path, [&](std::string& out) {
            out = context.Write(value);
            return Status();
        });
    }

    // The record, or none for a missing or unreadable file, an empty one, one that
    // holds `null` or text that is not such a record.
    template <class T, class Context>
    requires JsonContextFor<Context, T>
    static std::optional<T> TryRead(const std::filesystem::path& path, const Context& context) {
        auto read = TryReadCore<T>(
            path, [&](std::string_view text) { return context.template Read<T>(text); });
        if (!read) return std::nullopt;
        return std::move(*read);
    }

    // Deletes the file; a missing file and system refusals are ignored.
    static void Delete(const std::filesystem::path& path) noexcept;

    // Runs the writer, then replaces the file with its text as Write does.
    static Status WriteCore(const std::filesystem::path& path, const Writer& writer);

    // Reads the whole file and runs the reader on it: none for a missing file or
    // folder, a refused or failed read, and a Parse error of the reader; the
    // reader's other errors pass to the caller.
    template <class T>
    static Result<std::optional<T>> TryReadCore(const std::filesystem::path& path,
                                                const Reader<T>& reader) {
        auto text = ReadText(path);
        if (!text) return std::optional<T>();
        auto read = reader(*text);
        if (!read && read.error().kind == ErrorKind::Parse) return std::optional<T>();
        return read;
    }

    // Renames `source` over `target`, 20 attempts 25 ms apart; the last failure
    // passes to the caller.
    static Status MoveWithRetry(const std::filesystem::path& source,
                                const std::filesystem::path& target);

  private:
    // The file's bytes; none when it cannot be read.
    static std::optional<std::string> ReadText(const std::filesystem::path& path);
};

}  // namespace brelk::desktop
