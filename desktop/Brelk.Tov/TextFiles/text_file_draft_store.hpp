#pragma once

// Unsaved editor buffers that outlive the program: one small file per edited file in the
// "drafts" folder of the data root.
//
//     TextFileDraftStore drafts(root / "drafts");
//     drafts.Save(path, baseline_ticks, buffer);
//     if (auto draft = drafts.Load(path)) restore(draft->Text);
//
// A draft file is named by the upper-case hexadecimal SHA-256 of the edited file's full path
// plus ".draft" and holds the baseline ticks in decimal, one line feed, then the text exactly
// (UTF-8, no mark). Drafts are replaced whole (a temporary file renamed over the old one,
// private to the user), so a write cut short leaves the previous draft. Beside it the buffer's
// journal (DraftJournal, ".journal", the baseline ticks as its number) keeps each change the
// moment it is typed; while it is there it wins over the draft file. Every call is
// synchronous; system errors are swallowed (a draft is then simply not stored or not found).

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace brelk::desktop {

struct TextFileDraft {
    std::int64_t BaselineTicks = 0;  // last-write ticks of the file the buffer started from; 0 none
    QString Text;

    friend bool operator==(const TextFileDraft&, const TextFileDraft&) = default;
    // "TextFileDraft { BaselineTicks = 42, Text = abc }"
    friend std::ostream& operator<<(std::ostream& out, const TextFileDraft& draft);
};

class TextFileDraftStore {
  public:
    explicit TextFileDraftStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return folder_; }

    std::filesystem::path DraftPath(const QString& file) const;
    std::filesystem::path JournalPath(const QString& file) const;
    std::optional<TextFileDraft> Load(const QString& file) const;
    void Save(const QString& file, std::int64_t baseline_ticks, const QString& text) const;
    // The draft file and the journal.
    void Delete(const QString& file) const;
    // Deletes drafts last written at or before `now - retention`, never a link or the draft of
    // a kept path; nothing for a retention of zero or less or a folder that is a link.
    // Returns how many were deleted.
    int PruneExpired(
        std::chrono::seconds retention, const std::optional<std::vector<QString>>& keep,
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace brelk::desktop
