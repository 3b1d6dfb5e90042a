#include "draft_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace brelk::desktop {
namespace fs = std::filesystem;

namespace {

// Far more than a draft holds; a larger journal is not one of ours.
constexpr std::uintmax_t kMaxJournalBytes = 256 * 1024 * 1024;

std::string Line(const nlohmann::json& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string Utf8(QStringView text) { return text.toUtf8().toStdString(); }

// How many units two texts share from their start, compared a block at a time.
qsizetype SharedRun(const char16_t* a, const char16_t* b, qsizetype limit) {
    constexpr qsizetype kBlock = 256;
    qsizetype at = 0;
    while (at + kBlock <= limit && std::memcmp(a + at, b + at, kBlock * sizeof(char16_t)) == 0)
        at += kBlock;
    while (at < limit && a[at] == b[at]) ++at;
    return at;
}

// How many units two texts share before their ends (`a_end`, `b_end`), at most `limit`.
qsizetype SharedTail(const char16_t* a_end, const char16_t* b_end, qsizetype limit) {
    constexpr qsizetype kBlock = 256;
    qsizetype at = 0;
    while (at + kBlock <= limit &&
           std::memcmp(a_end - at - kBlock, b_end - at - kBlock, kBlock * sizeof(char16_t)) == 0)
        at += kBlock;
    while (at < limit && a_end[-at - 1] == b_end[-at - 1]) ++at;
    return at;
}

}  // namespace

void DraftJournal::Begin(const QString& text, std::int64_t tag) {
    fd_.reset(::open(path_.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid()) return;
    if (!platform::write_all(fd_.get(), Line({{"text", Utf8(text)}, {"tag", tag}}))) fd_.reset();
}

void DraftJournal::Record(const QString& before, const QString& after, std::int64_t tag) {
    if (!fd_.valid()) {
        std::error_code error;
        fs::create_directories(path_.parent_path(), error);
        Begin(after, tag);
        return;
    }
    // The change is the middle part between the longest shared start and end, never
    // splitting a surrogate pair.
    const qsizetype shorter = std::min(before.size(), after.size());
    const auto* const old_text = reinterpret_cast<const char16_t*>(before.constData());
    const auto* const new_text = reinterpret_cast<const char16_t*>(after.constData());
    qsizetype start = SharedRun(old_text, new_text, shorter);
    if (start > 0 && before[start - 1].isHighSurrogate()) --start;
    qsizetype end = SharedTail(old_text + before.size(), new_text + after.size(), shorter - start);
    if (end > 0 && after[after.size() - end].isLowSurrogate()) --end;
    const qsizetype removed = before.size() - start - end;
    const QStringView inserted = QStringView(after).mid(start, after.size() - start - end);
    if (removed == 0 && inserted.isEmpty()) return;
    // A failed append leaves a journal that would replay to a wrong text: it begins again.
    if (!platform::write_all(fd_.get(),
                             Line({{"at", start}, {"cut", removed}, {"put", Utf8(inserted)}})))
        Begin(after, tag);
}

void DraftJournal::Clear() {
    fd_.reset();
    std::error_code error;
    fs::remove(path_, error);
}

std::optional<JournalText> DraftJournal::Replay(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error) || !fs::is_regular_file(path, error)) return std::nullopt;
    if (fs::file_size(path, error) > kMaxJournalBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || in.eof()) return std::nullopt;
    const auto head = nlohmann::json::parse(line, nullptr, false);
    if (!head.is_object() || !head.contains("text") || !head["text"].is_string())
        return std::nullopt;
    JournalText kept{QString::fromStdString(head["text"].get<std::string>()),
                     head.value("tag", nlohmann::json(0)).is_number_integer()
                         ? head["tag"].get<std::int64_t>()
                         : 0};
    // Only lines that ended are whole: the last one may have been cut short by a crash.
    while (std::getline(in, line) && !in.eof()) {
        const auto change = nlohmann::json::parse(line, nullptr, false);
        if (!change.is_object() || !change["at"].is_number_unsigned() ||
            !change["cut"].is_number_unsigned() || !change["put"].is_string())
            break;
        const auto at = change["at"].get<std::uint64_t>();
        const auto cut = change["cut"].get<std::uint64_t>();
        if (at > static_cast<std::uint64_t>(kept.Text.size()) || cut > kept.Text.size() - at) break;
        kept.Text.replace(static_cast<qsizetype>(at), static_cast<qsizetype>(cut),
                          QString::fromStdString(change["put"].get<std::string>()));
    }
    return kept;
}

}  // namespace brelk::desktop
