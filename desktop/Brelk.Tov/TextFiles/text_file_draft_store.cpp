#include "text_file_draft_store.hpp"

#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/tov_paths.hpp"
#include "brelk/platform/hash.hpp"
#include "draft_journal.hpp"

namespace brelk::desktop {
namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& out, const TextFileDraft& draft) {
    return out << "TextFileDraft { BaselineTicks = " << draft.BaselineTicks
               << ", Text = " << draft.Text.toStdString() << " }";
}

namespace {

// The system's absolute form of the path as given: made absolute, "." and ".." resolved
// without touching the disk, letter case kept.
std::string FullPath(const QString& file) {
    std::error_code error;
    fs::path path = fs::absolute(fs::path(file.toStdString()), error);
    if (error) path = fs::path(file.toStdString());
    return path.lexically_normal().string();
}

std::optional<std::int64_t> ParseTicks(std::string_view header) {
    while (!header.empty() && header.front() == '\r') header.remove_prefix(1);
    while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
    };
    while (!header.empty() && space(header.front())) header.remove_prefix(1);
    while (!header.empty() && space(header.back())) header.remove_suffix(1);
    if (!header.empty() && header.front() == '+') {
        header.remove_prefix(1);
        if (!header.empty() && header.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), value);
    if (error != std::errc() || end != header.data() + header.size() || header.empty())
        return std::nullopt;
    return value;
}

}  // namespace

fs::path TextFileDraftStore::DraftPath(const QString& file) const {
    std::string name = platform::sha256_hex(FullPath(file));
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return folder_ / (name + ".draft");
}

fs::path TextFileDraftStore::JournalPath(const QString& file) const {
    return DraftPath(file).replace_extension(".journal");
}

std::optional<TextFileDraft> TextFileDraftStore::Load(const QString& file) const {
    // The journal holds the buffer as last typed, the draft file as it was a moment before.
    if (auto journal = DraftJournal::Replay(JournalPath(file)))
        return TextFileDraft{journal->Tag, journal->Text};
    std::ifstream in(DraftPath(file), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    const auto feed = bytes.find('\n');
    if (feed == std::string::npos) return std::nullopt;
    auto ticks = ParseTicks(std::string_view(bytes).substr(0, feed));
    if (!ticks) return std::nullopt;
    // Invalid sequences become replacement characters rather than losing the draft.
    return TextFileDraft{*ticks,
                         QString::fromUtf8(bytes.data() + feed + 1,
                                           static_cast<qsizetype>(bytes.size() - feed - 1))};
}

void TextFileDraftStore::Save(const QString& file, std::int64_t baseline_ticks,
                              const QString& text) const {
    (void)AtomicJsonFile::WriteCore(DraftPath(file), [&](std::string& out) {
        out = std::to_string(baseline_ticks);
        out += '\n';
        out += text.toStdString();
        return Status();
    });
}

void TextFileDraftStore::Delete(const QString& file) const {
    AtomicJsonFile::Delete(DraftPath(file));
    AtomicJsonFile::Delete(JournalPath(file));
}

int TextFileDraftStore::PruneExpired(std::chrono::seconds retention,
                                     const std::optional<std::vector<QString>>& keep,
                                     std::chrono::system_clock::time_point now) const {
    std::error_code error;
    if (retention <= std::chrono::seconds::zero()) return 0;
    const auto folder_status = fs::symlink_status(folder_, error);
    if (error || !fs::is_directory(folder_status)) return 0;

    std::vector<std::string> protected_paths;
    if (keep)
        for (const QString& file : *keep) protected_paths.push_back(DraftPath(file).string());
    const auto is_protected = [&](const std::string& path) {
        return std::ranges::any_of(protected_paths, [&](const std::string& kept) {
            return TovPaths::PathComparer(kept, path);
        });
    };
    const auto cutoff = fs::file_time_type::clock::from_sys(now - retention);

    int deleted = 0;
    fs::directory_iterator entries(folder_, error);
    if (error) return 0;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path path = entries->path();
        if (path.extension() != ".draft" && path.extension() != ".journal") continue;
        if (is_protected(fs::path(path).replace_extension(".draft").string())) continue;
        const auto status = fs::symlink_status(path, error);
        if (error) return deleted;
        if (fs::is_symlink(status) || !fs::is_regular_file(status)) continue;
        const auto written = fs::last_write_time(path, error);
        if (error) return deleted;
        if (written > cutoff) continue;
        std::error_code remove_error;
        if (fs::remove(path, remove_error)) ++deleted;
    }
    return deleted;
}

}  // namespace brelk::desktop
