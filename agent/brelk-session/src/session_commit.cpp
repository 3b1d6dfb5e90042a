// Storing the steps of a round and compacting old exchanges.

#include "brelk/session/session_files.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
using nlohmann::json;

namespace {

using transcript::role_of;

json without_note(const json& m) {
    json copy = m;
    if (copy.is_object()) copy.erase("_brelk_runtime");
    return copy;
}

std::uint64_t note_length(const json& m) {
    if (!m.is_object()) return 0;
    const auto it = m.find("_brelk_runtime");
    if (it == m.end()) return 0;
    return it->is_string() ? it->get_ref<const std::string&>().size() : 0;
}

void invalidate_last(TranscriptState& state) {
    const auto n = state.messages->size();
    if (n > 0 && state.render_cache.size() >= n) state.render_cache[n - 1].computed = false;
}

}  // namespace

Status attach_runtime_note(Session& session, const transcript::Messages& new_messages,
                           const std::optional<std::string>& note) {
    std::lock_guard lock(session.transcript_mutex());
    auto& state = session.transcript();
    bool stored = false;
    std::optional<json> replaced;
    if (note && !text::is_blank(*note) && !state.messages->empty()) {
        const auto role = role_of(state.messages->back());
        if (role == "assistant" || role == "user" || role == "tool") {
            auto& last = state.mutable_messages(state.messages->size() - 1).back();
            if (last.contains("_brelk_runtime")) replaced = last["_brelk_runtime"];
            last["_brelk_runtime"] = *note;
            stored = true;
        }
    }
    if (!stored && new_messages.empty()) return {};
    invalidate_last(state);
    const auto length = state.messages->size();
    auto& messages = state.mutable_messages(length);
    const auto note_index = length == 0 ? 0 : length - 1;
    for (const auto& m : new_messages) messages.push_back(m);
    if (auto r = save_transcript_locked(session); !r) {
        auto& undo = state.mutable_messages(stored ? note_index : length);
        undo.resize(length);
        if (stored) {
            if (replaced) {
                undo[note_index]["_brelk_runtime"] = *replaced;
            } else {
                undo[note_index].erase("_brelk_runtime");
            }
        }
        if (state.render_cache.size() > undo.size()) state.render_cache.resize(undo.size());
        invalidate_last(state);
        return r;
    }
    return {};
}

Result<bool> compact_if_needed(Session& session, std::optional<std::int64_t> limit,
                               std::int32_t estimate) {
    auto& journal = session.journal();
    if (!journal.path()) return false;
    const std::int64_t budget = limit.value_or(run_limits::kDefaultContextTokens);
    if (static_cast<std::int64_t>(estimate) * 100 < budget * 92) return false;

    std::unique_lock lock(session.transcript_mutex());
    auto& state = session.transcript();
    const auto stored = state.messages;
    const auto& messages = *stored;
    const std::size_t n = messages.size();
    if (n < 2) return false;

    // Exchange groups from the third message: a non-tool message and the tool
    // messages after it.
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end)
    for (std::size_t i = 2; i < n; ++i) {
        if (groups.empty() || role_of(messages[i]) != "tool") {
            groups.emplace_back(i, i + 1);
        } else {
            groups.back().second = i + 1;
        }
    }
    const std::size_t current_index =
        state.current_user_index < n ? state.current_user_index : n - 1;
    const json& current_user = messages[current_index];

    const std::uint64_t next_id = journal.last_id() + 1;
    const json notice = {
        {"content", "Earlier exchanges are archived in " + journal.path()->string() +
                        " at event id=" + std::to_string(next_id) +
                        " (data contains the messages)."},
        {"role", "assistant"}};
    transcript::Messages fresh;
    fresh.push_back(without_note(messages[0]));
    fresh.push_back(without_note(messages[1]));
    fresh.push_back(notice);

    std::int64_t s =
        static_cast<std::int64_t>(estimate) * 4 + static_cast<std::int64_t>(json_size(notice)) + 1;
    if (messages[1].is_object() && messages[1].contains("_brelk_runtime")) {
        s -= static_cast<std::int64_t>(note_length(messages[1]) + 2);
    }
    json removed = json::array();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto [begin, end] = groups[g];
        const bool last_group = g + 1 == groups.size();
        const bool remove = s > 3 * budget && messages[begin] != current_user && !last_group;
        for (std::size_t i = begin; i < end; ++i) {
            if (remove) {
                removed.push_back(without_note(messages[i]));
                s -= static_cast<std::int64_t>(json_size(messages[i]) + 1);
            } else {
                fresh.push_back(without_note(messages[i]));
                if (messages[i].is_object() && messages[i].contains("_brelk_runtime")) {
                    s -= static_cast<std::int64_t>(note_length(messages[i]) + 2);
                }
            }
        }
    }
    if (removed.empty() || s >= static_cast<std::int64_t>(estimate) * 4 || s > 4 * budget)
        return false;

    if (auto ok = transcript::validate_messages(fresh); !ok)
        return fail(ErrorKind::Input, ok.error());
    auto index = transcript::validate_history_edit(messages, state.current_user_index, fresh);
    if (!index) return fail(ErrorKind::Input, index.error());

    std::optional<FileStamp> stamp;
    const auto path = session.messages_path();
    auto written = journal::append_event(journal, "compaction", removed, [&]() -> Status {
        auto r = write_messages(path, fresh);
        if (!r) return std::unexpected(r.error());
        stamp = std::move(*r);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    state.messages = std::make_shared<transcript::Messages>(std::move(fresh));
    state.render_cache.clear();
    state.current_user_index = *index;
    state.stamp = std::move(stamp);
    return true;
}

}  // namespace brelk::session::session_files
