// Building the request of one model call from the stored conversation.

#include <cmath>
#include <cstdio>

#include "brelk/common/json_write.hpp"
#include "brelk/platform/system_info.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
using nlohmann::json;

namespace {

// Stored keys that are not copied into a rendered message. The text under _brelk_runtime still
// reaches the model through the content or a separate note message, and _brelk_skill is joined to
// the content of user messages. _brelk_attachments is not listed, so it survives the copy and
// marks messages that must not be cached.
constexpr const char* kDroppedKeys[] = {
    "_brelk_runtime",    "_brelk_skill",         "id",         "timestamp", "model",
    "systemInstruction", "backgroundTaskNotice", "forkContext"};

// A missing key, a value that is not a string and blank text all give nullopt, so callers need
// only one test before they use the note.
std::optional<std::string> nonblank_string(const json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (text::is_blank(s)) return std::nullopt;
    return s;
}

using transcript::role_of;

// These keys are skipped at every object depth, because each nested object is measured through
// measured_object_size.
bool unmeasured_key(std::string_view key) {
    return key == "_brelk_protocol" || key == "extra_content";
}

// Declared ahead because it and measured_size call each other.
std::uint64_t measured_object_size(const json& object, bool drop_signature);

// The compact length of the value without the parts the estimate leaves out (dialect
// carriers, extra content, encrypted reasoning and signatures), counted without a copy.
std::uint64_t measured_size(const json& value) {
    if (value.is_object()) return measured_object_size(value, false);
    if (value.is_array()) {
        // Two brackets, plus a comma before each item but the first: [1,2] counts 2 + 1 + 1 + 1 =
        // 5.
        std::uint64_t size = 2;
        bool first = true;
        for (const auto& item : value) {
            size += measured_size(item) + (first ? 0 : 1);
            first = false;
        }
        return size;
    }
    return common::json::dumped_size(value);
}

// Adds up key, colon, value and separating comma for each kept member, starting from the two
// braces. {"a":1,"b":[2,3]} gives 2 + (3+1+1) + (3+1+5+1) = 17. drop_signature applies to this
// object's own keys only; objects nested in its values are measured with it off.
std::uint64_t measured_object_size(const json& object, bool drop_signature) {
    std::uint64_t size = 2;
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (unmeasured_key(key) || (drop_signature && key == "signature")) continue;
        std::uint64_t value_size = 0;
        if (key == "reasoning_details" && it->is_array()) {
            std::uint64_t kept_size = 2;
            std::size_t kept = 0;
            for (const auto& entry : *it) {
                std::uint64_t entry_size = 0;
                if (entry.is_object()) {
                    const auto type = entry.find("type");
                    // An encrypted entry takes its comma with it, which is why commas are counted
                    // from kept and not from the position in the array.
                    if (type != entry.end() && *type == "reasoning.encrypted") continue;
                    entry_size = measured_object_size(entry, true);
                } else {
                    entry_size = measured_size(entry);
                }
                kept_size += entry_size + (kept > 0 ? 1 : 0);
                ++kept;
            }
            // When no entry is left, the key itself goes uncounted too, so the member adds
            // nothing, not even "reasoning_details":[].
            if (kept == 0) continue;
            value_size = kept_size;
        } else {
            value_size = measured_size(*it);
        }
        size += common::json::dumped_size(json(key)) + 1 + value_size + (first ? 0 : 1);
        first = false;
    }
    return size;
}

}  // namespace

// Sizes of bodies, messages and notes all come from this measure, so they can be added and
// subtracted without measuring the whole request again.
std::uint64_t json_size(const json& value) { return measured_size(value); }

// Puts the note into a tool result while keeping the content a JSON string. Content that parses as
// an object gains a "runtime" key, replacing one it already had: {"exit":0} becomes
// {"exit":0,"runtime":"..."}. Anything else, including plain text, arrays and missing content
// (null), goes unparsed under "result".
void wrap_tool_content(json& message, const std::string& note) {
    json content = message.contains("content") ? message["content"] : json();
    message.erase("content");
    // Parsing without exceptions gives a discarded value for malformed text, the same mark used
    // for content that is not a string, so both take the "result" branch.
    json parsed = content.is_string() ? json::parse(content.get<std::string>(), nullptr, false)
                                      : json(json::value_t::discarded);
    json object;
    if (!parsed.is_discarded() && parsed.is_object()) {
        object = std::move(parsed);
    } else {
        object = json::object();
        object["result"] = content;
    }
    object["runtime"] = note;
    message["content"] = journal::dump_compact(object);
}

std::uint32_t transcript_revision(const Session& session) {
    std::lock_guard lock(session.transcript_mutex());
    return session.transcript().revision;
}

std::string machine_line() {
    std::string line = "cpu=" + std::to_string(platform::processor_count());
    const auto mem = platform::memory_status();
    if (mem && mem->total > 0) {
        const double gib = 1024.0 * 1024.0 * 1024.0;
        // Keeps the free figure from exceeding the total in the printed pair. With 8589934592 of
        // 17179869184 bytes available the text is " ram_free=8.0/16.0GB".
        const auto available = std::min(mem->available, mem->total);
        char buf[96];
        std::snprintf(buf, sizeof buf, " ram_free=%.1f/%.1fGB",
                      static_cast<double>(available) / gib, static_cast<double>(mem->total) / gib);
        line += buf;
    }
    return line;
}

namespace {

using Encoded = std::shared_ptr<const std::string>;

// The wire text is shared and const, so the cache and several requests can hold the same string
// without copying it.
Encoded encode(const json& message) {
    auto text = std::make_shared<std::string>();
    providers::protocol::append_wire_message(*text, message);
    return text;
}

json note_message(const std::string& note) { return json{{"content", note}, {"role", "user"}}; }

// The compact length of `text` as a JSON string, without its quotes.
std::uint64_t escaped_size(const std::string& text) {
    // The two quotes are taken off because the text joins a string that already has them. For a,
    // newline, b the dump is 6 bytes long, so 4 are added.
    return common::json::dumped_size(json(text)) - 2;
}

}  // namespace

// Renders the stored messages under the transcript lock, measures the body, then writes the
// runtime note from that first estimate and attaches it to the end of the list. The measure
// returned includes the note, while the estimate quoted inside the note does not. Cached messages
// are moved into the request and listed in lent; return_rendered moves them back, and until then
// other requests have to render those messages again.
RequestBuild build_request_messages(Session& session, const RequestOptions& options,
                                    const meter::Meter& meter, std::uint64_t turn,
                                    const std::optional<std::string>& notices,
                                    const std::optional<std::string>& goal_note) {
    RequestBuild out;
    json rendered = json::array();
    auto& list = rendered.get_ref<json::array_t&>();
    auto& encoded = out.request.encoded_messages;
    std::uint64_t running = 0;
    std::uint32_t revision = 0;
    {
        std::lock_guard lock(session.transcript_mutex());
        auto& state = session.transcript();
        revision = state.revision;
        const auto messages = state.messages;  // shared, not copied
        const std::size_t n = messages->size();
        // Cache entries match stored messages by index, so the cache must have exactly one entry
        // per message before the loop.
        state.render_cache.resize(n);
        list.reserve(n + n / 2 + 1);
        // encoded runs parallel to list: each push to one needs a push to the other. A null entry
        // means that no wire text is kept for that message.
        encoded.reserve(list.capacity());
        out.lent.reserve(list.capacity());
        // Brackets and commas of the array, counted up front: three messages need 2 + 2 = 4. The
        // loop then adds bare message sizes, and only inserted notes bring a comma of their own.
        running = n == 0 ? 2 : n + 1;
        const std::string system_prompt = session.system_prompt();
        // Lends a kept note message, or makes it again when a request still holds it.
        auto add_note = [&](std::size_t i, RenderEntry& cache, const json& m) {
            running += cache.note_size + 1;
            if (cache.note_rendered) {
                out.lent.push_back(LentMessage{i, list.size(), true});
                list.push_back(std::move(*cache.note_rendered));
                cache.note_rendered.reset();
            } else {
                list.push_back(note_message(m.at("_brelk_runtime").get<std::string>()));
            }
            encoded.push_back(cache.note_encoded);
        };
        for (std::size_t i = 0; i < n; ++i) {
            const auto& m = (*messages)[i];
            auto& cache = state.render_cache[i];
            if (!m.is_object()) {
                list.push_back(m);
                encoded.push_back(nullptr);
                if (!cache.computed) cache = RenderEntry{true, json_size(m)};
                running += cache.size;
                continue;
            }
            const bool last = i + 1 == n;
            // In a session that is not forked, the first message's content is replaced by the
            // current system prompt. A forked session renders its first message like the others.
            const bool system = i == 0 && !session.options().forked;
            // rendered is filled only when an earlier request has given the message back. The last
            // message is excluded because the new note changes it, and the system message because
            // its prompt is set anew for each request.
            if (cache.computed && cache.rendered && !last && !system) {
                // Unchanged since an earlier request: lent with its wire text, not copied.
                running += cache.size;
                out.lent.push_back(LentMessage{i, list.size()});
                list.push_back(std::move(*cache.rendered));
                encoded.push_back(cache.encoded);
                cache.rendered.reset();
                // A kept note must follow its message directly, in the same order as when it was
                // first rendered.
                if (cache.note_encoded) add_note(i, cache, m);
                continue;
            }
            json message = json::object();
            for (auto it = m.begin(); it != m.end(); ++it) {
                if (it.key() == "content") continue;
                bool dropped = false;
                for (const char* key : kDroppedKeys) dropped = dropped || it.key() == key;
                if (!dropped) message[it.key()] = *it;
            }
            const std::string role = role_of(m);
            const auto runtime = nonblank_string(m, "_brelk_runtime");
            bool wrapped = false;
            if (system) {
                message["content"] = system_prompt;
            } else if (cache.computed && cache.content) {
                // Only wrapped tool results keep their content here, which saves parsing and
                // dumping them again.
                message["content"] = *cache.content;
            } else if (role == "user") {
                const auto content = m.find("content");
                const auto skill = m.find("_brelk_skill");
                std::string text;
                const std::string* stored = content != m.end() && content->is_string()
                                                ? &content->get_ref<const std::string&>()
                                                : nullptr;
                const std::string* skill_text = skill != m.end() && skill->is_string()
                                                    ? &skill->get_ref<const std::string&>()
                                                    : nullptr;
                // The last message gets the runtime note appended in place: room for it.
                text.reserve((stored ? stored->size() : 0) +
                             (skill_text ? skill_text->size() + 2 : 0) +
                             (runtime && !last ? runtime->size() + 2 : 0) + (last ? 4096 : 0));
                if (stored) text += *stored;
                if (skill_text) text.append("\n\n").append(*skill_text);
                // The last user message leaves out its stored note, since the fresh one is
                // appended further down; otherwise it would carry both.
                if (runtime && !last) text.append("\n\n").append(*runtime);
                message["content"] = std::move(text);
            } else {
                if (const auto content = m.find("content"); content != m.end())
                    message["content"] = *content;
                // The last tool message stays unwrapped for now, because the new note is wrapped
                // into it once its text is known.
                if (role == "tool" && !last && runtime) {
                    wrap_tool_content(message, *runtime);
                    wrapped = true;
                }
            }
            const bool attachments = message.contains("_brelk_attachments");
            // Positions in the rendered list, not in the transcript; the two drift apart once
            // notes are inserted.
            if (attachments) out.attachment_messages.push_back(list.size());
            if (system) {
                cache = RenderEntry{};  // the prompt may change between requests
                running += json_size(message);
                list.push_back(std::move(message));
                encoded.push_back(nullptr);
                continue;
            }
            if (!cache.computed) {
                // The size and the wrapped content are worked out once per entry. Wire text and
                // notes left from an earlier state are dropped together with them, so that they
                // cannot be paired with the new size.
                cache.computed = true;
                cache.content =
                    wrapped ? std::optional(message["content"].get<std::string>()) : std::nullopt;
                cache.size = json_size(message);
                cache.encoded.reset();
                cache.note_rendered.reset();
                cache.note_encoded.reset();
            }
            cache.rendered.reset();
            running += cache.size;
            // A message with attachments changes on its way out, and the last one gets the note:
            // neither goes back to the cache, nor is its text kept.
            const bool keep = !last && !attachments;
            if (keep) {
                out.lent.push_back(LentMessage{i, list.size()});
                if (!cache.encoded) cache.encoded = encode(message);
                encoded.push_back(cache.encoded);
            } else {
                encoded.push_back(nullptr);
            }
            list.push_back(std::move(message));
            // An assistant message keeps its own content, so its stored note becomes a separate
            // user message right after it. That makes the list longer than the transcript.
            if (role == "assistant" && !last && runtime) {
                if (!cache.note_encoded) {
                    json note = note_message(*runtime);
                    cache.note_size = json_size(note);
                    cache.note_encoded = encode(note);
                    cache.note_rendered = std::move(note);
                }
                add_note(i, cache, m);
            }
        }
    }

    const std::int64_t limit = options.limits && options.limits->context_tokens
                                   ? *options.limits->context_tokens
                                   : run_limits::kDefaultContextTokens;
    json& body = out.request.body;
    body = json::object();
    body["model"] = options.limits ? options.limits->model : std::string();
    body["tools"] = json::array({options.tool_definition});
    body["stream"] = false;
    if (options.reasoning_effort) body["reasoning_effort"] = *options.reasoning_effort;
    // Size of the body with "messages" counted as the rendered total.
    body["messages"] = json::array();
    // json_size(body) counts the empty "messages" array as 2, and running already includes those
    // brackets, so 2 is taken off.
    std::uint64_t size = json_size(body) - 2 + running;
    const meter::Measure first{size, list.size(), revision};
    const auto first_estimate = meter.context_estimate(first);

    std::string note = meter.runtime_line(first_estimate, limit) +
                       "; turn=" + std::to_string(turn) + "; " + session.machine_line() +
                       "; current_time=" + session.now_text();
    // From here the transcript lock is free; it is taken again only to read pending_note.
    if (session.background_tasks) {
        std::vector<std::string> lines;
        for (const auto& task : session.background_tasks()) {
            if (task.finished) {
                lines.push_back(task.id + ": " + task.state.value_or("running"));
            } else {
                lines.push_back(
                    task.id + ": running (" +
                    std::to_string(static_cast<long long>(std::llround(task.elapsed_seconds))) +
                    "s) — " + run_limits::one_line_preview(task.command));
            }
        }
        if (!lines.empty()) {
            note += "\nBackground tasks:\n";
            for (std::size_t i = 0; i < lines.size(); ++i) note += (i ? "\n" : "") + lines[i];
        }
    }
    {
        std::lock_guard lock(session.transcript_mutex());
        const auto& pending = session.transcript().pending_note;
        if (pending) note += "\n" + *pending;
    }
    for (const auto* extra : {&notices, &goal_note}) {
        if (*extra && !text::is_blank(**extra)) note += "\n" + **extra;
    }

    // Attach the note to the last rendered message.
    if (!list.empty() && list.back().is_object()) {
        auto& last = list.back();
        const std::string role = role_of(last);
        const auto content = last.find("content");
        if (role == "user" && content != last.end() && content->is_string()) {
            // Appended in place: the task may be large, and its size is known already.
            const std::string added = "\n\n" + note;
            content->get_ref<std::string&>() += added;
            size += escaped_size(added);
        } else if (role == "tool") {
            // Wrapping may also shrink the content, as parsing and dumping drops insignificant
            // whitespace. The unsigned difference wraps around and still gives the right total
            // when added.
            const auto before = json_size(last);
            wrap_tool_content(last, note);
            size += json_size(last) - before;
        } else {
            // For other roles the note becomes a message of its own, and the extra 1 is the comma
            // before it.
            json extra = note_message(note);
            size += json_size(extra) + 1;
            list.push_back(std::move(extra));
            encoded.push_back(nullptr);
        }
    } else {
        json extra = note_message(note);
        // Reached with an empty list or a last message that is not an object. The first element of
        // an array needs no comma.
        size += json_size(extra) + (list.empty() ? 0 : 1);
        list.push_back(std::move(extra));
        encoded.push_back(nullptr);
    }
    // Read before rendered is moved into the body, as list refers to the array inside it.
    const std::size_t count = list.size();
    body["messages"] = std::move(rendered);
    out.measure = meter::Measure{size, count, revision};
    out.estimate = meter.context_estimate(out.measure);
    out.note = std::move(note);
    return out;
}

// Moves the lent messages back into the render cache. This leaves nulls in the body's "messages",
// so call it only when the body is no longer needed, and with the messages still in the order they
// were built in. lent is cleared at the end, so a second call does nothing.
void return_rendered(Session& session, RequestBuild& build) {
    if (build.lent.empty()) return;
    const auto messages = build.request.body.find("messages");
    if (messages == build.request.body.end() || !messages->is_array()) return;
    auto& list = messages->get_ref<json::array_t&>();
    std::lock_guard lock(session.transcript_mutex());
    auto& cache = session.transcript().render_cache;
    for (const auto& lent : build.lent) {
        // The transcript may have changed since the request was built; an index past either list
        // is skipped.
        if (lent.stored >= cache.size() || lent.rendered >= list.size()) continue;
        auto& entry = cache[lent.stored];
        // An entry reset in the meantime no longer matches the lent message, which is then not
        // taken back.
        if (!entry.computed) continue;
        if (lent.note) {
            if (entry.note_encoded && !entry.note_rendered)
                entry.note_rendered = std::move(list[lent.rendered]);
        } else if (!entry.rendered) {
            // The first request to return a message fills the slot; a copy rendered by an
            // overlapping request is left in its body.
            entry.rendered = std::move(list[lent.rendered]);
        }
    }
    build.lent.clear();
}

}  // namespace brelk::session::session_files
