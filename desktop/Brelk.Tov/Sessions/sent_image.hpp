#pragma once

// The images a user sent with a message, found again in the agent's own session folder: the
// agent keeps each attached file under attachments/<id> (id = the upper-case hexadecimal
// SHA-256 of its bytes) and records the message's attachments in events.jsonl.
//
//     if (SentImage::Valid(image, row_text)) shown.push_back({folder, image});
//     auto file = SentImage::Read(shown[0]);          // blocking: on a worker thread
//
//     SentImageHistory history;
//     history.LoadAsync(folder, rows, [&] { images = history.Find(row.key); });
//
// Nothing here follows a link: the session folder, attachments/, each file and the journal
// are opened without following one, and an id is checked to be 64 hexadecimal digits before
// it becomes part of a path. A file over 8 MiB is never read; a journal line over 1 MiB is
// skipped unread. Every failure means that the images are not shown.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::desktop {

struct SentImage {
    static constexpr std::int64_t kMaxFileBytes = std::int64_t{8} << 20;

    std::string Directory;  // the agent's session folder
    tov::FeedImage File;

    // Whether the image's token '[' + name + ']' stands at its offset (UTF-16 units) of the
    // text, its id is 64 hexadecimal digits (either case) and its name a PNG or JPEG one.
    static bool Valid(const tov::FeedImage& image, const QString& text);
    // The file's bytes when they hash to the id exactly (upper case); none otherwise.
    static std::optional<tov::DraftAttachment> Read(const SentImage& image);

    friend bool operator==(const SentImage&, const SentImage&) = default;
};

// The images of the user messages of one session folder, by message id. Interface thread
// only; the journal is read on a worker thread.
class SentImageHistory : public QObject {
    Q_OBJECT

  public:
    static constexpr std::size_t kMaxAttachments = 16;
    static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
    using Table = std::unordered_map<std::string, std::vector<tov::FeedImage>>;

    explicit SentImageHistory(QObject* parent = nullptr) : QObject(parent) {}

    // A user row with a key, without images of its own, whose text holds a '['.
    static bool NeedsLookup(const tov::FeedRow* row);
    // The images of the message (empty when unknown or none).
    std::vector<tov::FeedImage> Find(const std::optional<std::string>& id) const;
    // Looks the rows that need it up in the folder's journal; done runs on the interface
    // thread once the table holds what was found (at once when nothing is to be read). A
    // read that ends after the folder changed is thrown away.
    void LoadAsync(const std::string& folder, std::span<const tov::FeedRow> rows,
                   std::function<void()> done);
    // Reads the journal for the wanted ids; none when it cannot be read or a line that names
    // attachments is malformed. Blocking.
    static std::optional<Table> Read(const std::string& folder,
                                     const std::set<std::string>& wanted);

    const std::string& Folder() const noexcept { return folder_; }

  private:
    std::string folder_;
    Table table_;
};

}  // namespace brelk::desktop
