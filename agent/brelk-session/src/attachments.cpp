/*
 * Carries attachments from the user's files or bytes into a request. Staging adds a "[name]"
 * marker to the message text and remembers the source; storing writes each source to the session's
 * attachments folder under the SHA-256 of its content and gives the reference list. Inlining later
 * replaces the markers with content parts, holding either the encoded data or a placeholder
 * described by a record. Since the file name is the digest, equal content is stored once and can
 * be checked when it is read back. Caches keeps the results of those checks and encodings between
 * requests.
 */
#include "brelk/session/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brelk/contracts/attachments.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::attachments {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kCopyBlock = 65536;
constexpr std::size_t kHashBlock = 49152;
// Limits the sum of the raw file sizes, not of the cached text: base64 needs four characters for
// three bytes, so 16 MiB of files can hold about 21.3 MiB of text.
constexpr std::uint64_t kEncodedCacheLimit = 16'777'216;

Error changed() { return Error::input("Session attachment changed."); }
Error over_budget() {
    return Error::input("Attachments in conversation exceed the 8 MiB request limit.");
}

bool is_audio(std::string_view mime) { return mime == "audio/wav" || mime == "audio/mpeg"; }

std::string display_name(std::string_view name) {
    // "docs/a.png" becomes "a.png"; a name that ends in a slash has no last part and is kept
    // whole. The result goes into both the message text and JSON, hence the conversion to valid
    // UTF-8.
    const auto slash = name.find_last_of('/');
    std::string_view part = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (part.empty()) part = name;
    return text::to_valid_utf8(part);
}

// Reads exactly `size` bytes of a staged file from its start, handing each block on.
template <class Sink>
Status read_staged(StagedFile& file, Sink&& sink) {
    // Held for the whole read, so two readers of the same staged file take turns.
    std::lock_guard lock(file.guard);
    std::vector<char> block(kCopyBlock);
    std::uint64_t left = file.size;
    off_t offset = 0;
    while (left > 0) {
        // The size recorded at staging is the limit: bytes appended to the file since then are not
        // read, and a file that became shorter ends in the error below.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        // pread takes its own offset and leaves the descriptor's position alone, so the same file
        // can be read once for its digest and again for the copy.
        const ssize_t n = ::pread(file.fd, block.data(), want, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(detail::errno_error(errno));
        }
        if (n == 0) return fail(ErrorKind::Io, "staged attachment truncated");
        if (auto r = sink(std::string_view(block.data(), static_cast<std::size_t>(n))); !r)
            return r;
        offset += n;
        left -= static_cast<std::uint64_t>(n);
    }
    return {};
}

// Writes a new stored attachment through a temporary file with a random name.
template <class Fill>
Status store_with(const fs::path& dir, const fs::path& target, Fill&& fill) {
    // The temporary file is in the target's own folder because rename cannot move a file across
    // file systems, and within one it replaces the name in a single step.
    const auto temp = dir / platform::new_uuid_hex();
    fsio::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, temp.string()));
    // Each caller builds its Error before this runs, so errno is read before close and unlink can
    // change it.
    auto cleanup = [&](Error e) -> Status {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto r = fill(fd.get()); !r) return cleanup(r.error());
    // Data is flushed before the rename, so that the final name does not appear ahead of the
    // content it stands for.
    if (::fsync(fd.get()) != 0) return cleanup(detail::errno_error(errno, temp.string()));
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return cleanup(detail::errno_error(errno, target.string()));
    return {};
}

}  // namespace

StagedFile::~StagedFile() {
    if (fd >= 0) ::close(fd);
}

std::optional<std::string> mime_for_extension(std::string_view name) {
    return contracts::attachments::mime_for_extension(name);
}

Status check_limits(std::size_t count, std::uint64_t total, std::uint64_t size) {
    if (contracts::attachments::fits_message(count, total, size)) return {};
    return fail(ErrorKind::Input, std::string(kLimitText));
}

Status add_attachment(PendingMessage& pending, std::string_view name, std::string_view mime,
                      Source source, std::uint64_t size) {
    // All checks come before the first change to `pending`, so a refused attachment leaves the
    // text, the list and the total as they were.
    if (auto r = check_limits(pending.attachments.size(), pending.total, size); !r) return r;
    const auto derived = mime_for_extension(name);
    if (!derived)
        return fail(ErrorKind::Input, std::string(kUnsupportedPrefix) + text::to_valid_utf8(name));
    if (*derived != mime) return fail(ErrorKind::Input, "Attachment name and MIME type disagree.");
    PendingAttachment a;
    a.name = display_name(name);
    a.mime = *derived;
    a.source = std::move(source);
    // The offset is where the marker will begin, so it must be taken before the marker is
    // appended. With the text "look " the first attachment gets 5; after "[a.png]" is added, a
    // second one gets 12. It counts UTF-16 units, so an emoji outside the basic plane counts as 2.
    a.offset = text::utf16_length(pending.text);
    pending.text += "[" + a.name + "]";
    pending.attachments.push_back(std::move(a));
    pending.total += size;
    return {};
}

Result<PendingMessage> stage_cli_attachments(std::string task_text,
                                             const std::vector<fs::path>& paths) {
    PendingMessage pending;
    pending.text = std::move(task_text);
    for (const auto& path : paths) {
        const auto name = path.filename().string();
        const auto mime = mime_for_extension(name);
        if (!mime)
            return fail(ErrorKind::Input,
                        std::string(kUnsupportedPrefix) + text::to_valid_utf8(name));
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::unexpected(detail::errno_error(errno, path.string()));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // Checked here as well as in add_attachment, so a file over the limits is refused before
        // it is opened.
        if (auto r = check_limits(pending.attachments.size(), pending.total, size); !r)
            return std::unexpected(r.error());
        auto staged = std::make_shared<StagedFile>();
        // The descriptor stays open in the StagedFile, so storing later reads this same file even
        // if its path is renamed or removed. An early return destroys `pending`, and with its last
        // owner each StagedFile closes its descriptor.
        staged->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (staged->fd < 0) return std::unexpected(detail::errno_error(errno, path.string()));
        staged->size = size;
        if (auto r = add_attachment(pending, path.string(), *mime, std::move(staged), size); !r) {
            return std::unexpected(r.error());
        }
    }
    return pending;
}

Result<fs::path> attachment_path(const fs::path& session_dir, std::string_view id) {
    // Exactly 64 hex digits leave no room for a slash or a dot, so the joined path stays directly
    // inside the attachments folder. The cast matters because isxdigit is undefined for negative
    // char values.
    bool ok = id.size() == 64;
    for (const char c : id) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) return fail(ErrorKind::Input, "Invalid attachment ID.");
    const auto dir = session_dir / "attachments";
    const auto path = dir / std::string(id);
    if (session_files::is_reparse_point(dir) || session_files::is_reparse_point(path)) {
        return fail(ErrorKind::Input, "Attachment links are not allowed.");
    }
    return path;
}

Status store_bytes(const fs::path& dir, const fs::path& target, std::string_view bytes) {
    // The name is the digest of the content, so an existing file counts as already stored and
    // nothing is written.
    if (::access(target.c_str(), F_OK) == 0 || session_files::is_reparse_point(target)) return {};
    return store_with(dir, target, [&](int fd) { return fsio::write_all(fd, bytes); });
}

Result<json> store_attachments(const fs::path& session_dir, const PendingMessage& pending) {
    json list = json::array();
    // Returning early keeps a message without attachments from creating the folder.
    if (pending.attachments.empty()) return list;
    const auto dir = session_dir / "attachments";
    if (auto r = fsio::create_private_dirs(dir); !r) return std::unexpected(r.error());
    for (const auto& a : pending.attachments) {
        std::string id;
        if (const auto* staged = std::get_if<std::shared_ptr<StagedFile>>(&a.source)) {
            // A staged file is hashed block by block and, if needed, read a second time for the
            // copy, so its whole content is never held in memory.
            platform::Sha256 hash;
            auto r = read_staged(**staged, [&](std::string_view block) -> Status {
                hash.update(block);
                return {};
            });
            if (!r) return std::unexpected(r.error());
            id = fsio::upper_hex(hash.finish());
        } else if (const auto* bytes = std::get_if<std::string>(&a.source)) {
            id = fsio::sha256_upper(*bytes);
        } else {
            id = std::get<StoredId>(a.source).id;
        }
        auto path = attachment_path(session_dir, id);
        if (!path) return std::unexpected(path.error());
        // Two attachments with equal content share one file: the second finds it present, yet
        // still gets its own list entry with its own name and offset.
        const bool exists = ::access(path->c_str(), F_OK) == 0;
        if (!exists) {
            if (const auto* staged = std::get_if<std::shared_ptr<StagedFile>>(&a.source)) {
                auto r = store_with(dir, *path, [&](int fd) {
                    return read_staged(**staged, [&](std::string_view block) {
                        return fsio::write_all(fd, block);
                    });
                });
                if (!r) return std::unexpected(r.error());
            } else if (const auto* bytes = std::get_if<std::string>(&a.source)) {
                if (auto r = store_bytes(dir, *path, *bytes); !r) return std::unexpected(r.error());
            }
        }
        list.push_back({{"id", id}, {"mime", a.mime}, {"name", a.name}, {"offset", a.offset}});
    }
    return list;
}

Result<std::string> load_attachment_data(const fs::path& session_dir, std::string_view id,
                                         std::uint64_t remaining) {
    auto path = attachment_path(session_dir, id);
    if (!path) return std::unexpected(path.error());
    fsio::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path->string()));
    auto info = fsio::stat_fd(fd.get());
    if (!info) return std::unexpected(info.error());
    // An empty file is refused with the same error as one larger than the remaining budget.
    if (info->size == 0 || info->size > remaining) return std::unexpected(over_budget());
    std::string bytes(static_cast<std::size_t>(info->size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(detail::errno_error(errno, path->string()));
        // The end of the file before the size seen by fstat means that it shrank during the read.
        if (n == 0) return std::unexpected(changed());
        got += static_cast<std::size_t>(n);
    }
    // The digest is compared as upper-case text, the form store_attachments uses for the names it
    // computes.
    if (fsio::sha256_upper(bytes) != id) return std::unexpected(changed());
    return bytes;
}

// `data` is passed on unchanged: a complete data URL for images and PDF, bare base64 for audio, or
// a placeholder for either. Only the PDF part carries the file name.
Result<json> content_part(std::string_view name, std::string_view mime, std::string_view data) {
    if (mime == "image/png" || mime == "image/jpeg")
        return json{{"type", "image_url"}, {"image_url", {{"url", data}}}};
    if (mime == "audio/wav" || mime == "audio/mpeg") {
        return json{
            {"type", "input_audio"},
            {"input_audio", {{"data", data}, {"format", mime == "audio/wav" ? "wav" : "mp3"}}}};
    }
    if (mime == "application/pdf") {
        return json{{"type", "file"}, {"file", {{"filename", name}, {"file_data", data}}}};
    }
    return fail(ErrorKind::Input, "Unsupported attachment MIME type.");
}

std::optional<Caches::Verified> Caches::verified(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = verified_.find(id);
    if (it == verified_.end()) return std::nullopt;
    // Returned by value, so the caller holds a copy and not a reference into the map after the
    // lock is released.
    return it->second;
}

void Caches::set_verified(const std::string& id, Verified v) {
    std::lock_guard lock(mutex_);
    verified_[id] = v;
}

std::optional<Caches::Encoded> Caches::encoded(const std::string& id,
                                               const std::string& mime) const {
    std::lock_guard lock(mutex_);
    // The key includes the MIME type because the cached text of a non-audio attachment begins with
    // a data URL prefix that names it.
    const auto it = encoded_.find({id, mime});
    if (it == encoded_.end()) return std::nullopt;
    return it->second;
}

void Caches::drop_encoded(const std::string& id, const std::string& mime) {
    std::lock_guard lock(mutex_);
    const auto it = encoded_.find({id, mime});
    if (it == encoded_.end()) return;
    encoded_total_ -= it->second.size;
    encoded_.erase(it);
}

void Caches::set_encoded(const std::string& id, const std::string& mime, Encoded e) {
    std::lock_guard lock(mutex_);
    // There is no eviction by age: the whole cache is emptied when the new entry would pass the
    // limit. With 14 MiB cached, adding 3 MiB clears everything and leaves a total of 3 MiB.
    if (encoded_total_ + e.size > kEncodedCacheLimit) {
        encoded_.clear();
        encoded_total_ = 0;
    }
    // A replaced entry gives its size back first, or the total would count it twice. After a clear
    // nothing is found, so nothing is subtracted from zero.
    if (const auto it = encoded_.find({id, mime}); it != encoded_.end()) {
        encoded_total_ -= it->second.size;
    }
    encoded_total_ += e.size;
    encoded_[{id, mime}] = std::move(e);
}

// Converts the chosen messages in place. On failure, messages handled earlier stay converted, so a
// caller that needs the originals must pass a copy, as inline_attachments does.
Status inline_attachments_at(const fs::path& session_dir, Caches& caches,
                             transcript::Messages& messages,
                             const std::vector<std::size_t>& positions, const ProviderCheck& check,
                             std::vector<InlineAttachment>* records) {
    // One budget covers all positions together, not each message separately.
    std::uint64_t budget = kRequestLimit;
    for (const std::size_t position : positions) {
        if (position >= messages.size()) continue;
        json& m = messages[position];
        if (!m.is_object() || !m.contains("_brelk_attachments")) continue;
        auto refs = transcript::user_attachments(m);
        if (!refs) return fail(ErrorKind::Input, refs.error());
        // A reference into the message itself, valid only until "content" is replaced after the
        // loop; the parts therefore take copies through substr.
        const auto& text = m["content"].get_ref<const std::string&>();
        json parts = json::array();
        std::size_t cursor = 0;
        for (const auto& ref : *refs) {
            // For "see [a.png] now" the marker spans bytes 4 to 11, giving the text "see ", the
            // attachment and the text " now". A marker at the cursor adds no empty text part.
            if (ref.byte_begin > cursor)
                parts.push_back(
                    {{"type", "text"}, {"text", text.substr(cursor, ref.byte_begin - cursor)}});
            cursor = ref.byte_end;
            if (check) {
                if (auto r = check(ref.name, ref.mime); !r) return std::unexpected(r.error());
            }
            auto path = attachment_path(session_dir, ref.id);
            if (!path) return std::unexpected(path.error());
            std::string data;
            std::uint64_t size = 0;
            // With `records` the content is only verified and a placeholder goes into the message;
            // without it the encoded data itself is put there.
            if (records) {
                fsio::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path->string()));
                auto info = fsio::stat_fd(fd.get());
                if (!info) return std::unexpected(info.error());
                size = info->size;
                if (size == 0 || size > budget) return std::unexpected(over_budget());
                const auto cached = caches.verified(ref.id);
                // The digest is computed again only if the size or modification time differs from
                // the last successful check, so an unchanged file is not read at all.
                if (!cached || cached->size != size || cached->modified != info->modified_ns) {
                    platform::Sha256 hash;
                    std::vector<char> block(kHashBlock);
                    std::uint64_t left = size;
                    while (left > 0) {
                        const ssize_t n = ::read(
                            fd.get(), block.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size())));
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0)
                            return std::unexpected(detail::errno_error(errno, path->string()));
                        if (n == 0) return std::unexpected(changed());
                        hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
                        left -= static_cast<std::uint64_t>(n);
                    }
                    if (fsio::upper_hex(hash.finish()) != ref.id) return std::unexpected(changed());
                    caches.set_verified(ref.id, {size, info->modified_ns});
                }
                // The random part keeps placeholders distinct, even when the same attachment is
                // referenced twice. The record ties this text to the file's path and to the prefix
                // its data needs.
                data = "__BRELK_BLOB_" + platform::new_uuid_hex() + "__";
                InlineAttachment record;
                record.placeholder = data;
                record.path = *path;
                record.id = ref.id;
                record.mime = ref.mime;
                record.size = size;
                record.data_prefix = is_audio(ref.mime) ? "" : "data:" + ref.mime + ";base64,";
                records->push_back(std::move(record));
            } else {
                auto info = fsio::stat_nofollow(*path);
                if (!info) return std::unexpected(info.error());
                size = info->size;
                const auto cached = caches.encoded(ref.id, ref.mime);
                if (cached && cached->size == size && cached->modified == info->modified_ns) {
                    // load_attachment_data checks the budget on the other branch; a cache hit
                    // bypasses it and has to check here.
                    if (size > budget) return std::unexpected(over_budget());
                    data = cached->text;
                } else {
                    if (cached) caches.drop_encoded(ref.id, ref.mime);
                    auto bytes = load_attachment_data(session_dir, ref.id, budget);
                    if (!bytes) return std::unexpected(bytes.error());
                    size = bytes->size();
                    data = (is_audio(ref.mime) ? "" : "data:" + ref.mime + ";base64,") +
                           common::text::base64_encode(*bytes);
                    // The modification time was taken before the file was read, so if a later
                    // write changes it, the next lookup misses and the file is loaded again.
                    caches.set_encoded(ref.id, ref.mime, {size, info->modified_ns, data});
                }
            }
            auto part = content_part(ref.name, ref.mime, data);
            if (!part) return std::unexpected(part.error());
            parts.push_back(std::move(*part));
            // Raw bytes are charged for each reference, repeated ones included. With 5,000,000
            // left, a file of 3,000,000 leaves 2,000,000. The comparison keeps the unsigned value
            // from wrapping.
            budget = size > budget ? 0 : budget - size;
        }
        if (cursor < text.size())
            parts.push_back({{"type", "text"}, {"text", text.substr(cursor)}});
        m["content"] = std::move(parts);
        // Without this key the message is skipped by a later pass, so a position listed twice is
        // converted once.
        m.erase("_brelk_attachments");
    }
    return {};
}

Result<transcript::Messages> inline_attachments(const fs::path& session_dir, Caches& caches,
                                                const transcript::Messages& messages,
                                                const ProviderCheck& check,
                                                std::vector<InlineAttachment>* records) {
    // Works on a copy, so the caller's conversation keeps its text markers and attachment
    // references.
    transcript::Messages out = messages;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].is_object() && out[i].contains("_brelk_attachments")) positions.push_back(i);
    }
    if (auto r = inline_attachments_at(session_dir, caches, out, positions, check, records); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

Result<InlinedRequest> inline_request_attachments(const fs::path& session_dir, Caches& caches,
                                                  const transcript::Messages& messages,
                                                  const ProviderCheck& check) {
    InlinedRequest out;
    // Passing the address of out.records selects the placeholder form, so the messages and the
    // records belong together. On failure both are discarded with `out`.
    auto inlined = inline_attachments(session_dir, caches, messages, check, &out.records);
    if (!inlined) return std::unexpected(inlined.error());
    out.messages = std::move(*inlined);
    return out;
}

}  // namespace brelk::session::attachments
