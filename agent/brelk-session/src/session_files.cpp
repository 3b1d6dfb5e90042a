#include "brelk/session/session_files.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "brelk/common/agent_folders.hpp"
#include "brelk/session/paths.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
namespace fs = std::filesystem;

namespace {}  // namespace

DataPaths DataPaths::from_parts(const fs::path& data_dir,
                                const std::optional<std::string>& sessions_override,
                                const std::optional<std::string>& home_value,
                                const fs::path& current_dir) {
    DataPaths out;
    if (sessions_override && !text::is_blank(*sessions_override)) {
        out.sessions_root = paths::absolute_lexical(fs::path(*sessions_override));
    } else {
        out.sessions_root = common::agent_folders::sessions_root(data_dir);
    }
    out.chatgpt_dir = data_dir / "chatgpt";
    out.skills_dir = data_dir / "skills";
    out.agent_skills_dir = data_dir / "agent-skills";
    out.policy_file = data_dir / "policy.json";
    if (home_value && !home_value->empty()) out.home = fs::path(*home_value);
    const auto dir = paths::dir_text(paths::absolute_lexical(current_dir));
    if (!dir.empty()) out.working_dir = fs::path(dir);
    return out;
}

Result<DataPaths> DataPaths::create(const fs::path& data_dir,
                                    const std::optional<std::string>& sessions_override) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) return fail(ErrorKind::Io, "Cannot read the current directory: " + ec.message());
    std::optional<std::string> home;
    if (const char* value = std::getenv("HOME")) home = value;
    return from_parts(data_dir, sessions_override, home, cwd);
}

bool is_reparse_point(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode);
}

}  // namespace brelk::session::session_files

// ---------------------------------------------------------------------------
// Session object and the stored conversation file.

#include <fcntl.h>
#include <unistd.h>

#include "brelk/common/json_write.hpp"
#include "brelk/platform/clock.hpp"
#include "fsio.hpp"

namespace brelk::session::session_files {

namespace {

template <class A, class B>
bool same_owner(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

const MessagesText::Piece& MessagesText::at(std::size_t index) const {
    return (*chunks_[index / chunk_size])[index % chunk_size];
}

void MessagesText::push_back(Piece piece) {
    if (chunks_.empty() || chunks_.back()->size() == chunk_size) {
        chunks_.push_back(std::make_shared<Chunk>());
        chunks_.back()->reserve(chunk_size);
    } else if (chunks_.back().use_count() > 1) {
        // Another copy of the text holds this chunk as it is: it keeps that one.
        auto own = std::make_shared<Chunk>(*chunks_.back());
        own->reserve(chunk_size);
        chunks_.back() = std::move(own);
    }
    bytes_ += piece->size();
    chunks_.back()->push_back(std::move(piece));
    ++count_;
}

void MessagesText::truncate(std::size_t count) {
    if (count >= count_) return;
    for (std::size_t i = count; i < count_; ++i) bytes_ -= at(i)->size();
    chunks_.resize((count + chunk_size - 1) / chunk_size);
    if (const std::size_t rest = count % chunk_size; rest != 0) {
        auto own = std::make_shared<Chunk>(
            chunks_.back()->begin(), chunks_.back()->begin() + static_cast<std::ptrdiff_t>(rest));
        own->reserve(chunk_size);
        chunks_.back() = std::move(own);
    }
    count_ = count;
}

std::uint64_t MessagesText::size() const { return 2 + (count_ == 0 ? 0 : count_ - 1) + bytes_; }

std::string MessagesText::joined() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(size()));
    for_each_piece([&out](std::string_view piece) { out += piece; });
    return out;
}

std::shared_ptr<const std::string> encode_message(const nlohmann::json& message) {
    auto text = std::make_shared<std::string>();
    common::json::append_dump(*text, message);
    return text;
}

transcript::Messages& TranscriptState::mutable_messages(std::size_t first_changed) {
    if (!messages) {
        messages = std::make_shared<transcript::Messages>();
    } else if (messages.use_count() > 1) {
        const bool cached = same_owner(serialized_list_, messages);
        messages = std::make_shared<transcript::Messages>(*messages);
        if (cached) serialized_list_ = messages;  // the copy is equal, its text too
    }
    serialized_.truncate(first_changed);
    return *messages;
}

std::shared_ptr<const MessagesText> TranscriptState::serialized_messages() {
    if (!messages) return std::make_shared<MessagesText>();
    if (!same_owner(serialized_list_, messages)) {
        serialized_.truncate(0);
        serialized_list_ = messages;
    }
    const auto& list = *messages;
    serialized_.truncate(list.size());
    for (std::size_t i = serialized_.count(); i < list.size(); ++i)
        serialized_.push_back(encode_message(list[i]));
    return std::make_shared<MessagesText>(serialized_);
}

void TranscriptState::adopt_serialized(MessagesText texts) {
    if (!messages || texts.count() > messages->size()) return;
    serialized_list_ = messages;
    serialized_ = std::move(texts);
}

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      journal_(options_.keep_journal ? std::optional(options_.session_dir / "events.jsonl")
                                     : std::nullopt),
      system_prompt_(options_.system_prompt) {}

fs::path Session::scratch_dir() const {
    return common::agent_folders::scratch_of(options_.session_dir);
}
fs::path Session::messages_path() const { return messages_json_path(options_.session_dir); }

std::string Session::system_prompt() const {
    std::lock_guard lock(prompt_mutex_);
    return system_prompt_;
}

void Session::set_system_prompt(std::string prompt) {
    std::lock_guard lock(prompt_mutex_);
    system_prompt_ = std::move(prompt);
}

std::shared_ptr<const transcript::Messages> Session::messages() const {
    std::lock_guard lock(transcript_mutex_);
    return transcript_.messages;
}

std::size_t Session::current_user_index() const {
    std::lock_guard lock(transcript_mutex_);
    return transcript_.current_user_index;
}

void Session::set_pending_note(std::optional<std::string> note) {
    std::lock_guard lock(transcript_mutex_);
    transcript_.pending_note = std::move(note);
    transcript_.pending_note_refreshed = std::chrono::steady_clock::now();
}

void Session::set_fork_snapshot(ForkSnapshot snapshot) {
    std::lock_guard lock(transcript_mutex_);
    transcript_.fork_snapshot = std::move(snapshot);
}

std::string Session::now_text() const {
    return clock_text ? clock_text() : platform::rfc3339_now();
}

const std::string& Session::machine_line() const {
    std::call_once(machine_once_, [this] { machine_line_ = session_files::machine_line(); });
    return machine_line_;
}

fs::path messages_json_path(const fs::path& session_dir) {
    return common::agent_folders::scratch_of(session_dir) / "messages.json";
}

namespace {

FileStamp stamp_of(const fsio::FileInfo& info, std::shared_ptr<const MessagesText> written) {
    FileStamp stamp;
    stamp.observed_at = std::chrono::steady_clock::now();
    stamp.modified = info.modified_ns < 0 ? 0 : static_cast<std::uint64_t>(info.modified_ns);
    stamp.size = info.size;
    stamp.written = std::move(written);
    return stamp;
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path,
                                    std::shared_ptr<const MessagesText> written) {
    auto info = fsio::stat_nofollow(path);
    if (!info) return std::nullopt;
    return stamp_of(*info, std::move(written));
}

Result<std::optional<FileStamp>> write_messages(const fs::path& path,
                                                std::shared_ptr<const MessagesText> text) {
    auto write = [&text](int fd) -> Status {
        // The pieces go to the file as they are kept, gathered a batch per call.
        std::vector<std::string_view> pieces;
        pieces.reserve(2 * text->count() + 2);
        text->for_each_piece([&pieces](std::string_view piece) { pieces.push_back(piece); });
        return platform::write_all(fd, std::span<const std::string_view>(pieces));
    };
    auto info = fsio::replace_file_with(path, write, ".tmp");
    if (!info) return std::unexpected(info.error());
    // The stamp comes from the written file's descriptor: no second look-up by path.
    return std::optional<FileStamp>(stamp_of(*info, std::move(text)));
}

Result<std::optional<FileStamp>> write_messages(const fs::path& path,
                                                const transcript::Messages& messages) {
    auto text = std::make_shared<MessagesText>();
    for (const auto& m : messages) text->push_back(encode_message(m));
    return write_messages(path, std::move(text));
}

Result<std::optional<FileStamp>> write_messages(const fs::path& path, TranscriptState& state) {
    return write_messages(path, state.serialized_messages());
}

Status save_transcript_locked(Session& session) {
    auto& state = session.transcript();
    auto stamp = write_messages(session.messages_path(), state);
    if (!stamp) return std::unexpected(stamp.error());
    state.stamp = std::move(*stamp);
    return {};
}

Status save_transcript(Session& session) {
    std::lock_guard lock(session.transcript_mutex());
    return save_transcript_locked(session);
}

namespace {

constexpr auto kStampTrusted = std::chrono::milliseconds(50);

// Whether the file is unchanged since the stamp (quick check of size and time, and
// for a fresh stamp of our own write, its bytes).
bool unchanged_since(const fs::path& path, const FileStamp& stamp) {
    auto info = fsio::stat_nofollow(path);
    if (!info) return false;
    const std::uint64_t modified =
        info->modified_ns < 0 ? 0 : static_cast<std::uint64_t>(info->modified_ns);
    if (info->size != stamp.size || modified != stamp.modified) return false;
    if (std::chrono::steady_clock::now() - stamp.observed_at >= kStampTrusted) return true;
    if (!stamp.written || stamp.written->size() != stamp.size) return false;
    fsio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return false;
    std::vector<char> block(128 * 1024);
    bool same = true;
    // Compares each piece of the text with the file's next bytes.
    stamp.written->for_each_piece([&](std::string_view piece) {
        while (same && !piece.empty()) {
            const std::size_t want = std::min(piece.size(), block.size());
            const ssize_t n = ::read(fd.get(), block.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || piece.substr(0, static_cast<std::size_t>(n)) !=
                              std::string_view(block.data(), static_cast<std::size_t>(n))) {
                same = false;
                return;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
    });
    if (!same) return false;
    char extra = 0;
    return ::read(fd.get(), &extra, 1) == 0;
}

bool is_user(const nlohmann::json& m) {
    return m.is_object() && m.contains("role") && m["role"] == "user";
}

std::optional<std::string> user_id(const nlohmann::json& m) {
    if (!is_user(m)) return std::nullopt;
    const auto it = m.find("id");
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> identity_rules(const transcript::Messages& current,
                                          const transcript::Messages& edited) {
    std::set<std::string> known;
    std::map<std::string, int> idless_current;
    std::set<std::string> texts_with_id;
    for (const auto& m : current) {
        if (!is_user(m)) continue;
        const auto content = m.find("content");
        const std::string text =
            content != m.end() && content->is_string() ? content->get<std::string>() : "";
        if (auto id = user_id(m)) {
            known.insert(*id);
            texts_with_id.insert(text);
        } else if (!m.contains("id")) {
            ++idless_current[text];
        }
    }
    std::set<std::string> seen;
    std::map<std::string, int> idless_edited;
    for (const auto& m : edited) {
        if (!m.is_object()) continue;
        if (m.contains("id")) {
            const auto id = user_id(m);
            if (!id || !known.contains(*id) || !seen.insert(*id).second) {
                return "Invalid, repeated or unknown user message id.";
            }
            continue;
        }
        if (!is_user(m)) continue;
        const auto content = m.find("content");
        const std::string text =
            content != m.end() && content->is_string() ? content->get<std::string>() : "";
        if (texts_with_id.contains(text)) ++idless_edited[text];
    }
    for (const auto& [text, count] : idless_edited) {
        if (count > idless_current[text]) return "A user message lost its id.";
    }
    return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> load_transcript(Session& session) {
    std::lock_guard lock(session.transcript_mutex());
    auto& state = session.transcript();
    const auto path = session.messages_path();
    if (state.stamp && unchanged_since(path, *state.stamp)) {
        // Past the first moments size and time suffice: the bytes need not be kept.
        if (std::chrono::steady_clock::now() - state.stamp->observed_at >= kStampTrusted)
            state.stamp->written.reset();
        return std::optional<std::string>{};
    }

    auto reject = [&](const std::string& why) -> Result<std::optional<std::string>> {
        ++state.restores;
        if (auto r = save_transcript_locked(session); !r) return std::unexpected(r.error());
        return std::optional<std::string>("Restored the last valid transcript: " + why);
    };

    auto edited = transcript::read_message_file(path);
    if (!edited) return reject(edited.error());
    const auto& current = *state.messages;
    if (auto why = identity_rules(current, *edited)) return reject(*why);
    auto index = transcript::validate_history_edit(current, state.current_user_index, *edited);
    if (!index) return reject(index.error());

    std::size_t common = 0;
    while (common < current.size() && common < edited->size() &&
           transcript::strict_equal(current[common], (*edited)[common]))
        ++common;
    if (common == current.size() && common == edited->size()) {
        state.stamp = file_stamp(path);
        return std::optional<std::string>{};
    }
    bool removed_note = false;
    for (std::size_t i = common; i < edited->size(); ++i) {
        auto& m = (*edited)[i];
        if (m.is_object() && m.erase("_brelk_runtime") > 0) removed_note = true;
    }
    ++state.revision;
    state.messages = std::make_shared<transcript::Messages>(std::move(*edited));
    state.current_user_index = *index;
    state.render_cache.clear();
    if (removed_note) {
        if (auto r = save_transcript_locked(session); !r) return std::unexpected(r.error());
    } else {
        state.stamp = file_stamp(path);
    }
    return std::optional<std::string>{};
}

Status open_saved_transcript(Session& session) {
    const auto path = session.messages_path();
    auto messages = transcript::read_message_file(path);
    if (!messages)
        return fail(ErrorKind::Input,
                    "Cannot resume transcript " + path.string() + ": " + messages.error());
    std::size_t current = 1;
    for (std::size_t i = messages->size(); i > 1; --i) {
        if (is_user((*messages)[i - 1])) {
            current = i - 1;
            break;
        }
    }
    std::lock_guard lock(session.transcript_mutex());
    auto& state = session.transcript();
    state.messages = std::make_shared<transcript::Messages>(std::move(*messages));
    state.current_user_index = current;
    state.render_cache.clear();
    state.stamp = file_stamp(path);
    return {};
}

ResumeDefaults resume_defaults(const fs::path& session_dir, const transcript::Messages& messages) {
    ResumeDefaults d;
    if (!messages.empty() && messages[0].is_object()) {
        const auto c = messages[0].find("content");
        d.read_only =
            c != messages[0].end() && c->is_string() &&
            c->get_ref<const std::string&>().starts_with("You are a read-only coding agent.");
    }
    struct stat st {};
    d.archive = ::lstat((session_dir / "events.jsonl").c_str(), &st) == 0;
    return d;
}

}  // namespace brelk::session::session_files
