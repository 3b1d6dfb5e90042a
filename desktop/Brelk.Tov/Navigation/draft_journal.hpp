#pragma once

// What is typed into a draft, kept the moment it is typed: an append-only file beside the
// draft's own file. Its first line holds the whole text (and a number the owner keeps with it),
// each later line one change: where it starts, how many units went, what came. A change is one
// short write of a line, made as the key lands, so a killed program loses at most the key being
// typed. The draft's own file is still written when typing rests; once it holds the text the
// journal is cleared. A line cut short by a crash is ignored.
//
//     DraftJournal journal(drafts / "ABC.journal");
//     journal.Record(before, after);            // the whole text first, then each change
//     DraftJournal::Replay(journal.Path());     // {after, 0}; none without a journal
//     journal.Clear();                          // the draft's file holds the text now
//
// Interface thread (or any one thread). Errors are swallowed: a journal that cannot be written
// leaves the draft's own, later write.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "brelk/platform/fd_io.hpp"

namespace brelk::desktop {

struct JournalText {
    QString Text;
    std::int64_t Tag = 0;  // the owner's number kept with the text
    friend bool operator==(const JournalText&, const JournalText&) = default;
};

class DraftJournal {
  public:
    explicit DraftJournal(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& Path() const noexcept { return path_; }
    // Notes that the text went from `before` to `after`; a journal not begun yet (or cleared)
    // begins with the whole of `after` and `tag`.
    void Record(const QString& before, const QString& after, std::int64_t tag = 0);
    // The journal is not needed any more: the file goes; the next change begins a new one.
    void Clear();
    // The text a journal holds after its last whole change; none without a readable journal.
    static std::optional<JournalText> Replay(const std::filesystem::path& path);

  private:
    void Begin(const QString& text, std::int64_t tag);

    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

}  // namespace brelk::desktop
