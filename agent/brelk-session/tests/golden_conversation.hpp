/*
 * Queues six scripted replies, then plays three prompts through one session run, which uses them
 * up and yields seven texts: six request bodies and the stored messages. Each prompt gets its own
 * time budget and goes through prepare_round before execute_round. The texts are collected only
 * after the run is closed, and each passes through normalised() so that runs on different machines
 * can be compared.
 */
#pragma once

// A fixed conversation of three rounds (tool calls, runtime notes, an attachment) run
// against a scripted model, giving the texts whose bytes must stay the same from one
// version to the next: every request body the model received and the final
// scratch/messages.json. What changes from run to run (the folder, times, the machine
// line, blob placeholders) is replaced by fixed words.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brelk/session/agent_loop.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/round_state.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "quiet_sink.hpp"
#include "runtime_support.hpp"
#include "scripted_model.hpp"

namespace brelk::session::testing {

// root must not be empty: an empty string is found at any position, so the loop would go on for
// good. The search resumes at the replaced spot, which works because "<root>" does not itself
// contain a folder path.
inline std::string normalised(std::string text, const std::string& root) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
        text.replace(at, root.size(), "<root>");
    }
    // The whole match goes, key included: "cpu=8 ram_free=3.1/16.0GB" becomes one "<v>", and so
    // does "cpu=8" alone because the memory part is optional. The timestamp form expects no space
    // after the colon, as in compact JSON.
    static const std::regex volatile_parts(
        R"re("timestamp":"[^"]*"|cpu=[0-9]+( ram_free=[0-9.]+/[0-9.]+GB)?|__BRELK_BLOB_[0-9a-f]+__|elapsed_s=[0-9.]+|context_estimate=[0-9]+)re");
    return std::regex_replace(text, volatile_parts, "<v>");
}

// The request bodies in order, then messages.json.
inline std::vector<std::string> golden_conversation_texts() {
    test_support::TempDir tmp("brelk-golden");
    const std::string root = tmp.path().string();
    std::filesystem::create_directories(tmp.path() / "work");
    std::vector<std::string> out;
    {
        // Declared first in this block, so it is destroyed last, after the run and the model; the
        // temporary folder outside the block outlives them all.
        Runtime rt;
        auto model = std::make_shared<ScriptedModel>();
        auto call = [](std::string id, std::string name, std::string args) {
            return providers::protocol::function_tool_call(std::move(id), std::move(name),
                                                           std::move(args));
        };
        auto calls = [](std::vector<nlohmann::json> list, std::string text) {
            providers::ModelResponse r;
            r.message = {{"role", "assistant"},
                         {"content", std::move(text)},
                         {"tool_calls", std::move(list)}};
            r.usage.input_tokens = 1000;
            r.usage.output_tokens = 20;
            return ScriptedReply{r, std::nullopt, false};
        };
        // Round one takes three replies (c1, then c2 with c3, then an answer), round two takes
        // one, round three takes two (c4, then an answer). Adding or removing a reply shifts which
        // round gets which text and changes the number of results.
        model->push(calls({call("c1", "not_a_tool", "{}")}, ""));
        model->push(calls({call("c2", "not_a_tool", R"({"a":1})"), call("c3", "other", "{}")},
                          "Two at once."));
        // Accented letters, quotes and a line break put JSON escaping under the byte comparison.
        model->push(answer("Done with one \u00e9\u00e8 \"quoted\"\nline."));
        model->push(answer("I see the picture."));
        model->push(calls({call("c4", "not_a_tool", "{}")}, ""));
        model->push(answer("Done with three."));

        agent_loop::SessionStartConfig config;
        config.workspace = tmp.path() / "work";
        config.model = model;
        config.provider_name = "openai";
        config.limits.model = "m1";
        config.warm_shells = 0;
        config.log_level = execution_log::kDebug;
        auto events = std::make_shared<events::SessionEvents>();
        events->sink = std::make_shared<QuietSink>();
        events->auto_approve = true;
        events->approval_mode = events::kApprovalAuto;
        auto opened = rt.run(agent_loop::open_session_run(
            config,
            agent_loop::SessionRequest{tmp.path() / "sessions" / "0123456789abcdef0123456789abcdef",
                                       false},
            events, "first task"));
        // Failures throw because gtest's fatal assertions cannot be used in a function that
        // returns a value.
        if (!opened) throw std::runtime_error(opened.error());
        auto run = *opened;
        // The store exists only once the session is open, so nothing stamped during the opening
        // can use this fixed clock.
        run->store().clock_text = [] { return std::string("2026-01-02T03:04:05.000000+00:00"); };
        auto round_state = agent_loop::make_round_state(false);
        common::CancellationToken token;
        std::vector<agent_loop::RoundPrompt> prompts;
        prompts.push_back({"first task", {}, false, std::nullopt});
        attachments::PendingAttachment picture{"a.png", "image/png",
                                               std::string("\x89PNG picture bytes"), 4};
        prompts.push_back({"see [a.png] please", {picture}, false, std::nullopt});
        prompts.push_back({"third", {}, false, std::nullopt});
        bool first = true;
        for (auto& prompt : prompts) {
            auto budget = meter::TimeBudget::start(rt.executor(), std::nullopt, token, round_state);
            auto prepared = rt.run(
                agent_loop::prepare_round(run, std::move(prompt), std::nullopt, budget, first));
            if (!prepared) throw std::runtime_error(prepared.error().message);
            first = false;
            auto outcome = rt.run(agent_loop::execute_round(run, budget));
            // Any other stop would leave replies in the queue for the next round, and the later
            // texts would differ for a misleading reason.
            if (outcome.stop != providers::StopReason::Answer)
                throw std::runtime_error("round failed");
        }
        run->close();
        for (const auto& body : model->requests())
            out.push_back(normalised(journal::dump_compact(body), root));
        out.push_back(normalised(test_support::read_text(run->store().messages_path()), root));
    }
    return out;
}

}  // namespace brelk::session::testing
