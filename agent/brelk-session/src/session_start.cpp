// The first prompt of a session run (new, resumed or forked) and later prompts.

#include <fcntl.h>
#include <unistd.h>

#include "brelk/session/paths.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using transcript::role_of;

// The follow-up of a commit: writes the list and keeps the stamp for the caller.
journal::FollowUp rewrite_with(const fs::path& path, const transcript::Messages& messages,
                               std::optional<FileStamp>& stamp) {
    return [&path, &messages, &stamp]() -> Status {
        auto r = write_messages(path, messages);
        if (!r) return std::unexpected(r.error());
        stamp = std::move(*r);
        return {};
    };
}

// Re-creates a parent's attachments of one copied message in this session; drops
// the list when any of them cannot be re-created unchanged.
Status copy_parent_attachments(const fs::path& parent_dir, const fs::path& session_dir,
                               json& message, const attachments::ProviderCheck& check,
                               std::uint64_t& budget) {
    if (!message.is_object() || !message.contains("_brelk_attachments")) return {};
    auto refs = transcript::user_attachments(message);
    std::vector<std::pair<std::string, std::string>> loaded;  // id, bytes
    bool ok = refs.has_value();
    std::uint64_t remaining = budget;
    if (ok) {
        for (const auto& ref : *refs) {
            if (check && !check(ref.name, ref.mime)) {
                ok = false;
                break;
            }
            auto file = paths::open_plain_file(parent_dir / "attachments" / ref.id);
            if (!file) {
                ok = false;
                break;
            }
            auto info = fsio::stat_fd(file->fd());
            if (!info || info->size < 1 || info->size > remaining) {
                ok = false;
                break;
            }
            std::string bytes(static_cast<std::size_t>(info->size), '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(file->fd(), bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got != bytes.size() || fsio::sha256_upper(bytes) != ref.id) {
                ok = false;
                break;
            }
            remaining -= info->size;
            loaded.emplace_back(ref.id, std::move(bytes));
        }
    }
    if (!ok) {
        message.erase("_brelk_attachments");
        return {};
    }
    const auto dir = session_dir / "attachments";
    if (auto r = fsio::create_private_dirs(dir); !r) return r;
    for (const auto& [id, bytes] : loaded) {
        auto path = attachments::attachment_path(session_dir, id);
        if (!path) return std::unexpected(path.error());
        if (auto r = attachments::store_bytes(dir, *path, bytes); !r) return r;
        budget = bytes.size() > budget ? 0 : budget - bytes.size();
    }
    return {};
}

}  // namespace

Result<json> build_user_message(Session& session, Prompt prompt,
                                const std::optional<std::string>& message_id,
                                const std::optional<std::string>& skill_notice) {
    auto list = attachments::store_attachments(session.dir(), prompt.message);
    if (!list) return std::unexpected(list.error());
    json m = json::object();
    m["role"] = "user";
    auto& text = prompt.message.text;
    m["content"] = common::text::is_valid_utf8(text) ? std::move(text) : text::to_valid_utf8(text);
    if (prompt.system_instruction) m["systemInstruction"] = true;
    if (prompt.background_task_notice) m["backgroundTaskNotice"] = *prompt.background_task_notice;
    if (skill_notice) m["_brelk_skill"] = *skill_notice;
    m["timestamp"] = session.now_text();
    if (!list->empty()) m["_brelk_attachments"] = std::move(*list);
    if (message_id) m["id"] = *message_id;
    return m;
}

std::string fork_note(const Session& session) {
    const auto& o = session.options();
    std::vector<std::string> lines;
    lines.push_back("[Forked subagent · depth " + std::to_string(std::max(o.fork_depth, 1)) + "]");
    lines.push_back(
        "The conversation above is a snapshot of the parent session for reference only. Do not "
        "continue the "
        "parent's user conversation; focus only on the subtask below and return a concise answer "
        "to the parent.");
    lines.push_back(
        "Your scratch directory is " + session.scratch_dir().string() +
        " (also in BRELK_SCRATCH). Do not modify the parent's scratch or history files.");
    if (o.history_editable)
        lines.push_back("Your editable history is at " + session.messages_path().string() + ".");
    const auto& journal_path = const_cast<Session&>(session).journal().path();
    if (journal_path) lines.push_back("Your event journal is at " + journal_path->string() + ".");
    bool omit_read_only = false;
    bool announce_no_archive = false;
    {
        std::lock_guard lock(session.transcript_mutex());
        if (const auto& snap = session.transcript().fork_snapshot) {
            omit_read_only = snap->omit_read_only_line;
            announce_no_archive = snap->announce_no_archive;
        }
    }
    if (o.read_only && !omit_read_only) {
        lines.push_back(
            "Read-only mode is active for this subagent: writes outside your scratch directory are "
            "blocked by the "
            "OS.");
    }
    if (!journal_path && announce_no_archive)
        lines.push_back("Event archiving is disabled for this subagent.");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

Status commit_fork(journal::Journal& journal, const json& fork_data,
                   const transcript::Messages& new_messages, const journal::FollowUp& follow_up) {
    const auto m = journal::mark(journal);
    if (auto r = journal::append_event(journal, "fork", fork_data); !r) {
        journal::rollback(journal, m);
        return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < new_messages.size(); ++i) {
        const bool last = i + 1 == new_messages.size();
        auto r = journal::append_event(journal, "message", new_messages[i],
                                       last ? follow_up : journal::FollowUp{});
        if (!r) {
            journal::rollback(journal, m);
            return std::unexpected(r.error());
        }
    }
    if (new_messages.empty() && follow_up) {
        if (auto r = follow_up(); !r) {
            journal::rollback(journal, m);
            return r;
        }
    }
    return {};
}

Status append_user_message(Session& session, Prompt prompt,
                           const std::optional<std::string>& message_id) {
    const auto notice = session.skill_notice ? session.skill_notice(prompt) : std::nullopt;
    auto message = build_user_message(session, std::move(prompt), message_id, notice);
    if (!message) return std::unexpected(message.error());
    // Encoded once: the journal gets the text that messages.json keeps.
    const auto encoded = encode_message(*message);
    std::lock_guard lock(session.transcript_mutex());
    auto& state = session.transcript();
    auto& messages = state.mutable_messages(state.messages->size());
    if (!messages.empty() && state.render_cache.size() >= messages.size()) {
        state.render_cache[messages.size() - 1].computed = false;
    }
    const auto before = state.serialized_messages();
    messages.push_back(std::move(*message));
    auto texts = *before;
    texts.push_back(encoded);
    state.adopt_serialized(std::move(texts));
    std::optional<FileStamp> stamp;
    const auto path = session.messages_path();
    auto rewrite = [&path, &state, &stamp]() -> Status {
        auto written = write_messages(path, state);
        if (!written) return std::unexpected(written.error());
        stamp = std::move(*written);
        return {};
    };
    auto r = journal::append_event_text(session.journal(), "message", *encoded, rewrite);
    if (!r) {
        state.mutable_messages(state.messages->size() - 1).pop_back();
        return std::unexpected(r.error());
    }
    state.stamp = std::move(stamp);
    state.current_user_index = state.messages->size() - 1;
    return {};
}

Status make_scratch_folders(const Session& session) {
    return fsio::create_private_dirs(session.scratch_dir() / "temp");
}

Status build_initial_context(Session& session, Prompt prompt,
                             const std::optional<std::string>& message_id,
                             const attachments::ProviderCheck& provider_check) {
    if (auto r = make_scratch_folders(session); !r) return r;
    const auto& options = session.options();
    if (options.resuming) {
        if (auto r = journal::resume(session.journal()); !r) return r;
        return append_user_message(session, std::move(prompt), message_id);
    }
    std::optional<ForkSnapshot> snapshot;
    {
        std::lock_guard lock(session.transcript_mutex());
        snapshot = session.transcript().fork_snapshot;
    }
    const auto path = session.messages_path();
    if (!snapshot) {
        const json system = {{"content", session.system_prompt()}, {"role", "system"}};
        const auto notice = session.skill_notice ? session.skill_notice(prompt) : std::nullopt;
        auto task = build_user_message(session, std::move(prompt), message_id, notice);
        if (!task) return std::unexpected(task.error());
        // Each message is encoded once, for the journal and messages.json alike.
        auto both = std::make_shared<transcript::Messages>();
        both->push_back(system);
        both->push_back(std::move(*task));
        auto text = std::make_shared<MessagesText>();
        text->push_back(encode_message((*both)[0]));
        text->push_back(encode_message((*both)[1]));
        std::optional<FileStamp> stamp;
        auto rewrite = [&path, &text, &stamp]() -> Status {
            auto written = write_messages(path, text);
            if (!written) return std::unexpected(written.error());
            stamp = std::move(*written);
            return {};
        };
        const auto m = journal::mark(session.journal());
        if (auto r = journal::append_event_text(session.journal(), "message", *text->at(0)); !r) {
            return std::unexpected(r.error());
        }
        if (auto r =
                journal::append_event_text(session.journal(), "message", *text->at(1), rewrite);
            !r) {
            journal::rollback(session.journal(), m);
            return std::unexpected(r.error());
        }
        std::lock_guard lock(session.transcript_mutex());
        auto& state = session.transcript();
        state.messages = std::move(both);
        state.adopt_serialized(*text);
        state.render_cache.clear();
        state.stamp = std::move(stamp);
        state.current_user_index = 1;
        return {};
    }

    // A fork: the parent's conversation as context, a note and the subtask.
    transcript::Messages copied = snapshot->parent_messages;
    if (!options.keep_parent_notes) {
        for (auto& m : copied) {
            if (m.is_object()) m.erase("_brelk_runtime");
        }
    }
    std::uint64_t budget = attachments::kMessageLimit;
    budget = prompt.message.total > budget ? 0 : budget - prompt.message.total;
    for (auto& m : copied) {
        if (auto r = copy_parent_attachments(snapshot->parent_dir, session.dir(), m, provider_check,
                                             budget);
            !r) {
            return r;
        }
    }
    transcript::Messages added;
    if (copied.empty() || role_of(copied.back()) != "assistant") {
        added.push_back({{"content", "Forking a subagent for a focused subtask."},
                         {"forkContext", true},
                         {"role", "assistant"},
                         {"timestamp", session.now_text()}});
    }
    const auto notice = session.skill_notice ? session.skill_notice(prompt) : std::nullopt;
    Prompt subtask = prompt;
    const std::string prefix = fork_note(session) + "\n\nSubtask:\n";
    const auto shift = text::utf16_length(prefix);
    subtask.message.text = prefix + prompt.message.text;
    for (auto& a : subtask.message.attachments) a.offset += shift;
    auto task = build_user_message(session, std::move(subtask), message_id, notice);
    if (!task) return std::unexpected(task.error());
    added.push_back(std::move(*task));

    transcript::Messages fresh;
    for (const auto& m : copied) {
        json marked = m;
        if (marked.is_object()) marked["forkContext"] = true;
        fresh.push_back(std::move(marked));
    }
    for (const auto& m : added) fresh.push_back(m);
    const json fork_data = {{"messages", copied}, {"parentId", snapshot->parent_id}};
    std::optional<FileStamp> stamp;
    if (auto r = commit_fork(session.journal(), fork_data, added, rewrite_with(path, fresh, stamp));
        !r)
        return r;
    std::lock_guard lock(session.transcript_mutex());
    auto& state = session.transcript();
    state.messages = std::make_shared<transcript::Messages>(std::move(fresh));
    state.render_cache.clear();
    state.stamp = std::move(stamp);
    state.current_user_index = state.messages->size() - 1;
    state.fork_snapshot.reset();
    return {};
}

}  // namespace brelk::session::session_files
