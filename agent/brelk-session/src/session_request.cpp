// Building the request of one model call from the stored conversation.

#include <cmath>
#include <cstdio>

#include "brelk/platform/system_info.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
using nlohmann::json;

namespace {

constexpr const char* kDroppedKeys[] = {"_brelk_runtime", "_brelk_skill", "id", "timestamp", "model",
                                        "systemInstruction", "backgroundTaskNotice", "forkContext"};


std::optional<std::string> nonblank_string(const json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (text::is_blank(s)) return std::nullopt;
    return s;
}

using transcript::role_of;

// The value with the parts the estimate leaves out removed.
json measured_form(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(measured_form(v));
        return out;
    }
    if (!value.is_object()) return value;
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "_brelk_protocol" || it.key() == "extra_content") continue;
        if (it.key() == "reasoning_details" && it->is_array()) {
            json kept = json::array();
            for (const auto& entry : *it) {
                if (entry.is_object()) {
                    const auto type = entry.find("type");
                    if (type != entry.end() && *type == "reasoning.encrypted") continue;
                    json copy = measured_form(entry);
                    copy.erase("signature");
                    kept.push_back(std::move(copy));
                } else {
                    kept.push_back(measured_form(entry));
                }
            }
            if (kept.empty()) continue;
            out[it.key()] = std::move(kept);
            continue;
        }
        out[it.key()] = measured_form(*it);
    }
    return out;
}

}  // namespace

std::uint64_t json_size(const json& value) { return journal::dump_compact(measured_form(value)).size(); }

void wrap_tool_content(json& message, const std::string& note) {
    json content = message.contains("content") ? message["content"] : json();
    message.erase("content");
    json parsed = content.is_string() ? json::parse(content.get<std::string>(), nullptr, false) : json(json::value_t::discarded);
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
        const auto available = std::min(mem->available, mem->total);
        char buf[96];
        std::snprintf(buf, sizeof buf, " ram_free=%.1f/%.1fGB", static_cast<double>(available) / gib,
                      static_cast<double>(mem->total) / gib);
        line += buf;
    }
    return line;
}

RequestBuild build_request_messages(Session& session, const RequestOptions& options, const meter::Meter& meter,
                                    std::uint64_t turn, const std::optional<std::string>& notices,
                                    const std::optional<std::string>& goal_note) {
    RequestBuild out;
    json rendered = json::array();
    std::uint64_t running = 0;
    std::uint32_t revision = 0;
    {
        std::lock_guard lock(session.transcript_mutex());
        auto& state = session.transcript();
        revision = state.revision;
        const auto messages = state.messages;  // shared, not copied
        const std::size_t n = messages->size();
        state.render_cache.resize(n);
        running = n == 0 ? 2 : n + 1;
        const std::string system_prompt = session.system_prompt();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& m = (*messages)[i];
            auto& cache = state.render_cache[i];
            if (!m.is_object()) {
                rendered.push_back(m);
                if (!cache.computed) cache = RenderEntry{true, json_size(m), std::nullopt, std::nullopt};
                running += cache.size;
                continue;
            }
            const bool last = i + 1 == n;
            const bool system = i == 0 && !session.options().forked;
            if (cache.computed && cache.rendered && !last && !system) {
                // Unchanged since an earlier request: lent, not copied.
                running += cache.size;
                out.lent.push_back(LentMessage{i, rendered.size()});
                rendered.push_back(std::move(*cache.rendered));
                cache.rendered.reset();
                if (const auto role = m.find("role"); role != m.end() && *role == "assistant") {
                    if (const auto runtime = nonblank_string(m, "_brelk_runtime")) {
                        json extra = {{"content", *runtime}, {"role", "user"}};
                        running += json_size(extra) + 1;
                        rendered.push_back(std::move(extra));
                    }
                }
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
                message["content"] = *cache.content;
            } else if (role == "user") {
                const auto content = m.find("content");
                std::string text = content != m.end() && content->is_string() ? content->get<std::string>() : "";
                const auto skill = m.find("_brelk_skill");
                if (skill != m.end() && skill->is_string()) text += "\n\n" + skill->get<std::string>();
                if (runtime && !last) text += "\n\n" + *runtime;
                message["content"] = std::move(text);
            } else {
                if (m.contains("content")) message["content"] = m["content"];
                if (role == "tool" && !last && runtime) {
                    wrap_tool_content(message, *runtime);
                    wrapped = true;
                }
            }
            const bool attachments = message.contains("_brelk_attachments");
            if (attachments) out.attachment_messages.push_back(rendered.size());
            if (system) {
                cache = RenderEntry{false, 0, std::nullopt, std::nullopt};  // the prompt may change between requests
                running += json_size(message);
                rendered.push_back(std::move(message));
                continue;
            }
            if (!cache.computed) {
                cache.computed = true;
                cache.content = wrapped ? std::optional(message["content"].get<std::string>()) : std::nullopt;
                cache.size = json_size(message);
            }
            cache.rendered.reset();
            running += cache.size;
            // A message with attachments changes on its way out, and the last one gets the note:
            // neither goes back to the cache.
            if (!last && !attachments) out.lent.push_back(LentMessage{i, rendered.size()});
            rendered.push_back(std::move(message));
            if (role == "assistant" && !last && runtime) {
                json extra = {{"content", *runtime}, {"role", "user"}};
                running += json_size(extra) + 1;
                rendered.push_back(std::move(extra));
            }
        }
    }

    const std::int64_t limit = options.limits && options.limits->context_tokens
                                   ? *options.limits->context_tokens
                                   : run_limits::kDefaultContextTokens;
    json body = json::object();
    body["model"] = options.limits ? options.limits->model : std::string();
    body["tools"] = json::array({options.tool_definition});
    body["stream"] = false;
    if (options.reasoning_effort) body["reasoning_effort"] = *options.reasoning_effort;
    // Size of the body with "messages" counted as the rendered total.
    body["messages"] = json::array();
    std::uint64_t size = json_size(body) - 2 + running;
    const meter::Measure first{size, rendered.size(), revision};
    const auto first_estimate = meter.context_estimate(first);

    std::string note = meter.runtime_line(first_estimate, limit) + "; turn=" + std::to_string(turn) + "; " +
                       session.machine_line() + "; current_time=" + session.now_text();
    if (session.background_tasks) {
        std::vector<std::string> lines;
        for (const auto& task : session.background_tasks()) {
            if (task.finished) {
                lines.push_back(task.id + ": " + task.state.value_or("running"));
            } else {
                lines.push_back(task.id + ": running (" +
                                std::to_string(static_cast<long long>(std::llround(task.elapsed_seconds))) + "s) — " +
                                run_limits::one_line_preview(task.command));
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
    if (!rendered.empty() && rendered.back().is_object()) {
        auto& last = rendered.back();
        const std::string role = role_of(last);
        const auto before = json_size(last);
        if (role == "user" && last.contains("content") && last["content"].is_string()) {
            last["content"] = last["content"].get<std::string>() + "\n\n" + note;
            size += json_size(last) - before;
        } else if (role == "tool") {
            wrap_tool_content(last, note);
            size += json_size(last) - before;
        } else {
            json extra = {{"content", note}, {"role", "user"}};
            size += json_size(extra) + 1;
            rendered.push_back(std::move(extra));
        }
    } else {
        json extra = {{"content", note}, {"role", "user"}};
        size += json_size(extra) + (rendered.empty() ? 0 : 1);
        rendered.push_back(std::move(extra));
    }
    body["messages"] = std::move(rendered);
    out.measure = meter::Measure{size, body["messages"].size(), revision};
    out.estimate = meter.context_estimate(out.measure);
    out.note = std::move(note);
    out.body = std::move(body);
    return out;
}

void return_rendered(Session& session, RequestBuild& build) {
    if (build.lent.empty()) return;
    const auto messages = build.body.find("messages");
    if (messages == build.body.end() || !messages->is_array()) return;
    auto& list = messages->get_ref<json::array_t&>();
    std::lock_guard lock(session.transcript_mutex());
    auto& cache = session.transcript().render_cache;
    for (const auto& lent : build.lent) {
        if (lent.stored >= cache.size() || lent.rendered >= list.size()) continue;
        auto& entry = cache[lent.stored];
        if (entry.computed && !entry.rendered) entry.rendered = std::move(list[lent.rendered]);
    }
    build.lent.clear();
}

}  // namespace brelk::session::session_files
