#include "sent_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {
namespace {

using Json = nlohmann::json;

bool IsHexId(std::string_view id) {
    return id.size() == 64 && std::ranges::all_of(id, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// The name of a stored file: its hash in upper-case hexadecimal, nothing else.
bool IsStoredName(std::string_view id) {
    return id.size() == 64 && std::ranges::all_of(id, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

std::string UpperHex(std::string_view digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const char c : digest) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// A folder opened as itself: none when it is a link or no folder.
platform::UniqueFd OpenFolder(int at, const char* path) {
    return platform::UniqueFd(::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A regular file opened as itself: none when it is a link or anything else.
platform::UniqueFd OpenFile(int folder, const char* name, struct stat& status) {
    platform::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return fd;
}

// Text or null: the text, null empty; false for any other kind.
bool TextOrNull(const Json& value, std::string& out) {
    if (value.is_null()) {
        out.clear();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// What one journal line adds: false when the line is malformed.
bool ReadLine(std::string_view line, const std::set<std::string>& wanted,
              SentImageHistory::Table& found) {
    const Json root = Json::parse(line, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return false;
    const auto kind = root.find("kind");
    if (kind == root.end() || !(kind->is_string() || kind->is_null())) return false;
    if (!kind->is_string() || kind->get_ref<const std::string&>() != "message") return true;
    const auto data = root.find("data");
    if (data == root.end() || !data->is_object()) return false;
    const auto role = data->find("role");
    if (role == data->end() || !(role->is_string() || role->is_null())) return false;
    if (!role->is_string() || role->get_ref<const std::string&>() != "user") return true;
    std::string id;
    if (const auto id_value = data->find("id"); id_value != data->end()) {
        if (!TextOrNull(*id_value, id)) return false;
    }
    if (!wanted.contains(id)) return true;
    const auto attachments = data->find("_brelk_attachments");
    if (attachments == data->end()) return true;
    if (!attachments->is_array()) return false;
    std::vector<tov::FeedImage> images;
    for (const Json& entry : *attachments) {
        if (images.size() == SentImageHistory::kMaxAttachments) break;
        if (!entry.is_object()) return false;
        tov::FeedImage image;
        const auto name = entry.find("name");
        const auto file = entry.find("id");
        const auto offset = entry.find("offset");
        if (name == entry.end() || file == entry.end() || offset == entry.end()) return false;
        if (!TextOrNull(*name, image.name) || !TextOrNull(*file, image.id)) return false;
        if (offset->is_number_unsigned()) {
            const auto n = offset->get<std::uint64_t>();
            if (n > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return false;
            image.offset = static_cast<std::int32_t>(n);
        } else if (offset->is_number_integer()) {
            const auto n = offset->get<std::int64_t>();
            if (n < std::numeric_limits<std::int32_t>::min() ||
                n > std::numeric_limits<std::int32_t>::max())
                return false;
            image.offset = static_cast<std::int32_t>(n);
        } else {
            return false;
        }
        images.push_back(std::move(image));
    }
    found[id] = std::move(images);
    return true;
}

}  // namespace

bool SentImage::Valid(const tov::FeedImage& image, const QString& text) {
    if (!IsHexId(image.id) || image.name.empty()) return false;
    const QString name = QString::fromStdString(image.name);
    const QString lower = name.toLower();
    if (!lower.endsWith(u".png") && !lower.endsWith(u".jpg") && !lower.endsWith(u".jpeg"))
        return false;
    if (image.offset < 0 || image.offset > text.size()) return false;
    const QString token = u'[' + name + u']';
    return QStringView(text).mid(image.offset).startsWith(token);
}

std::optional<tov::DraftAttachment> SentImage::Read(const SentImage& image) {
    const platform::UniqueFd session = OpenFolder(AT_FDCWD, image.Directory.c_str());
    if (!session.valid()) return std::nullopt;
    const platform::UniqueFd attachments = OpenFolder(session.get(), "attachments");
    if (!attachments.valid()) return std::nullopt;
    // The id names the file: nothing else may become part of the path (a lower-case id could
    // never match the hash anyway).
    if (!IsStoredName(image.File.id)) return std::nullopt;
    struct stat status {};
    const platform::UniqueFd file = OpenFile(attachments.get(), image.File.id.c_str(), status);
    if (!file.valid() || status.st_size <= 0 || status.st_size > kMaxFileBytes) return std::nullopt;

    tov::codec::Bytes bytes(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    // A file that grew meanwhile is not the one that was hashed.
    char extra = 0;
    if (::read(file.get(), &extra, 1) != 0) return std::nullopt;
    const std::string digest = UpperHex([&] {
        platform::Sha256 hash;
        hash.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return hash.finish();
    }());
    if (digest != image.File.id) return std::nullopt;
    return tov::DraftAttachment{image.File.name, std::move(bytes)};
}

bool SentImageHistory::NeedsLookup(const tov::FeedRow* row) {
    return row && row->kind == tov::row_kind::user && row->key && !row->images &&
           row->text.find('[') != std::string::npos;
}

std::vector<tov::FeedImage> SentImageHistory::Find(const std::optional<std::string>& id) const {
    if (!id) return {};
    const auto it = table_.find(*id);
    return it == table_.end() ? std::vector<tov::FeedImage>{} : it->second;
}

void SentImageHistory::LoadAsync(const std::string& folder, std::span<const tov::FeedRow> rows,
                                 std::function<void()> done) {
    if (folder != folder_) {
        folder_ = folder;
        table_.clear();
    }
    std::set<std::string> wanted;
    for (const tov::FeedRow& row : rows) {
        if (NeedsLookup(&row) && !table_.contains(*row.key)) wanted.insert(*row.key);
    }
    if (wanted.empty()) return done();
    QThreadPool::globalInstance()->start(
        HandOver([self = QPointer<SentImageHistory>(this), folder, wanted = std::move(wanted),
                  done = std::move(done)]() mutable {
            std::optional<Table> found = Read(folder, wanted);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                HandOver([self, folder, wanted = std::move(wanted), found = std::move(found),
                          done = std::move(done)]() mutable {
                    if (self && self->folder_ == folder && found) {
                        for (const std::string& id : wanted) {
                            auto it = found->find(id);
                            self->table_[id] = it == found->end() ? std::vector<tov::FeedImage>{}
                                                                  : std::move(it->second);
                        }
                    }
                    done();
                }),
                Qt::QueuedConnection);
        }));
}

std::optional<SentImageHistory::Table> SentImageHistory::Read(const std::string& folder,
                                                              const std::set<std::string>& wanted) {
    const platform::UniqueFd session = OpenFolder(AT_FDCWD, folder.c_str());
    if (!session.valid()) return std::nullopt;
    struct stat status {};
    const platform::UniqueFd journal = OpenFile(session.get(), "events.jsonl", status);
    if (!journal.valid()) return std::nullopt;

    Table found;
    std::string line;
    bool oversized = false;  // the current line went past the limit: skipped to its end
    bool first = true;
    char buffer[64 * 1024];
    // Takes one whole line; false ends the read with none.
    const auto take = [&](std::string_view text) -> bool {
        if (first) {
            first = false;
            if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        }
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.find("\"_brelk_attachments\"") == std::string_view::npos) return true;
        return ReadLine(text, wanted, found);
    };
    for (;;) {
        const ssize_t n = ::read(journal.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            if (!oversized) {
                if (line.size() + part.size() > kMaxLineBytes) {
                    oversized = true;
                    line.clear();
                    first = false;
                } else {
                    line.append(part);
                }
            }
            if (end == std::string_view::npos) break;
            chunk.remove_prefix(end + 1);
            if (!oversized) {
                if (!take(line)) return std::nullopt;
                if (found.size() == wanted.size()) return found;
            }
            oversized = false;
            line.clear();
        }
    }
    if (!oversized && !line.empty() && !take(line)) return std::nullopt;
    return found;
}

}  // namespace brelk::desktop
