/*
 * Builds an environment whose callbacks append what they receive to one shared record, and wraps
 * message bodies in the JSON-RPC form that is fed to the session. The callbacks share ownership of
 * the record and lock its mutex for each entry, so a test has to take the same mutex when it reads
 * while session work may still run. The message builders stack: text goes into a content list,
 * that into an update body, and the body into an envelope with the agent id that the session view
 * also carries.
 */
#pragma once

// A session over a real feed folder with recording observers, and the JSON of
// the agent's messages, for tests of the session runtime.

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/tov_sessions/runtime_apply.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::testing {

using Json = nlohmann::json;

// What the observers of a session's environment received.
struct Recorded {
    std::mutex mutex;
    std::vector<tov::SessionView> views;
    int live_signals = 0;
    std::vector<tov::UsageEvent> usage;
    std::vector<runtime::SessionErrorReport> errors;
    std::vector<runtime::RoundOutcome> outcomes;
    std::vector<runtime::CompletedRound> rounds;
    std::vector<std::string> auto_answers;
    int next_messages = 0;
};

inline std::shared_ptr<runtime::SessionEnvironment> recording_environment(
    const std::shared_ptr<Recorded>& r) {
    auto env = std::make_shared<runtime::SessionEnvironment>();
    env->view_observer = [r](tov::SessionView v) {
        const std::lock_guard l(r->mutex);
        r->views.push_back(std::move(v));
    };
    env->live_observer = [r] {
        const std::lock_guard l(r->mutex);
        ++r->live_signals;
    };
    env->usage_observer = [r](const tov::UsageEvent& e) {
        const std::lock_guard l(r->mutex);
        r->usage.push_back(e);
    };
    env->error_observer = [r](const runtime::SessionErrorReport& e) {
        const std::lock_guard l(r->mutex);
        r->errors.push_back(e);
    };
    env->round_observer = [r](const runtime::RoundOutcome& o) {
        const std::lock_guard l(r->mutex);
        r->outcomes.push_back(o);
    };
    env->completed_round_observer = [r](const runtime::CompletedRound& c) {
        const std::lock_guard l(r->mutex);
        r->rounds.push_back(c);
    };
    // This callback and the next only note that they were asked: here no answer is sent and no
    // queued message is started.
    env->start_auto_answer = [r](const runtime::SessionHandle&, std::string id) {
        const std::lock_guard l(r->mutex);
        r->auto_answers.push_back(std::move(id));
    };
    env->start_next_message = [r](const runtime::SessionHandle&) {
        const std::lock_guard l(r->mutex);
        ++r->next_messages;
    };
    return env;
}

inline tov::SessionView session_view(std::string id = "s1") {
    tov::SessionView view;
    view.id = std::move(id);
    view.project = "/work/app";
    view.agent_id = "agent-1";
    return view;
}

inline Json update(Json body) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "session/update"},
                {"params", {{"sessionId", "agent-1"}, {"update", std::move(body)}}}};
}

inline Json text_content(std::string text) {
    return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

inline Json agent_message(std::string text) {
    return update({{"sessionUpdate", "agent_message"}, {"content", text_content(std::move(text))}});
}

inline Json state_update(std::string state, std::optional<std::string> stop = std::nullopt,
                         Json extra = Json::object()) {
    // Without a stop reason the key is left out and not set to null. The extra fields are merged
    // last, so a "state" among them replaces the one given.
    Json body{{"sessionUpdate", "state_update"}, {"state", std::move(state)}};
    if (stop) body["stopReason"] = *stop;
    body.update(extra);
    return update(std::move(body));
}

}  // namespace brelk::sessions::testing
