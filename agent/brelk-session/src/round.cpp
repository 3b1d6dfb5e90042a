// Round preparation and completion around the turn loop, and the title of a new session.

#include <boost/asio/this_coro.hpp>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/session/agent_loop.hpp"
#include "call_usage.hpp"
#include "text.hpp"

namespace brelk::session::agent_loop {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::string_view kTitleInstruction =
    "Name this task in 2-6 words in the user's language. Output only the title.";
constexpr std::size_t kTitlePromptScalars = 2000;
constexpr std::size_t kTitleUnits = 80;
constexpr auto kTitleLimit = std::chrono::seconds(12);

// Carries over just the message; the kind of the original error is not kept.
ProviderError from_status(const Error& error) { return ProviderError::make(error.message); }

// The first `count` Unicode scalars of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size() && seen < count) {
        // The lead byte gives the length, so the text must be valid UTF-8. For `aé€` and a count
        // of 2, lengths 1 and 2 give the first 3 bytes.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if (c >= 0xF0) {
            len = 4;
        } else if (c >= 0xE0) {
            len = 3;
        } else if (c >= 0xC0) {
            len = 2;
        }
        i = std::min(text.size(), i + len);
        ++seen;
    }
    return std::string(text.substr(0, i));
}

// Finds the skill a prompt asks for. System instructions and background notices never name one,
// whatever their text.
std::optional<SkillCommand> skill_of(const SessionRun& run, const RoundPrompt& prompt) {
    if (prompt.system_instruction || prompt.background_task_notice.value_or(false))
        return std::nullopt;
    auto name = skills::parse_skill_command(prompt.text);
    if (!name) return std::nullopt;
    if (*name == "goal") {
        if (!run.config().allow_goal_skill) return std::nullopt;
        // Five characters are skipped, `goal` and the one before it; with nothing but blanks after
        // them the prompt stays ordinary text.
        const std::string_view rest =
            prompt.text.size() > 5 ? std::string_view(prompt.text).substr(5) : "";
        if (text::is_blank(rest)) return std::nullopt;
    }
    return SkillCommand{*name, prompt.text};
}

}  // namespace

// Checks the prompt, stores it and then sets the round's skill, so a round that fails to prepare
// leaves the session's current skill alone. Parameters are taken by value because the coroutine
// keeps them in its frame across suspensions.
boost::asio::awaitable<std::expected<void, ProviderError>> prepare_round(
    std::shared_ptr<SessionRun> run, RoundPrompt prompt, std::optional<std::string> message_id,
    std::shared_ptr<meter::TimeBudget> budget, bool first_round) {
    if (run->closed() || budget->budget_cancel().is_cancelled())
        co_return std::unexpected(cancelled_error());
    const auto& model = run->config().model;
    // Attachments are checked before anything is written; without a model they pass unchecked
    // here.
    for (const auto& a : prompt.attachments) {
        if (!model) break;
        if (auto ok = model->check_attachment(a.name, a.mime); !ok)
            co_return std::unexpected(ok.error());
    }
    // The skill command is read before the text moves into the stored prompt.
    auto skill = skill_of(*run, prompt);
    session_files::Prompt stored;
    stored.message.text = std::move(prompt.text);
    stored.message.attachments = prompt.attachments;
    stored.system_instruction = prompt.system_instruction;
    stored.background_task_notice = prompt.background_task_notice;
    auto& store = run->store();
    if (first_round) {
        // Repeats the check for `build_initial_context`, in the error type that function works
        // with.
        attachments::ProviderCheck check = [model](std::string_view name,
                                                   std::string_view mime) -> Status {
            if (!model) return {};
            auto r = model->check_attachment(name, mime);
            if (!r) return std::unexpected(Error{ErrorKind::Input, r.error().message});
            return {};
        };
        if (auto r =
                session_files::build_initial_context(store, std::move(stored), message_id, check);
            !r) {
            co_return std::unexpected(from_status(r.error()));
        }
        events::SessionEvent started = events::SessionStarted{run->id()};
        co_await events::emit(*run->events(), std::move(started));
    } else {
        if (auto r = session_files::make_scratch_folders(store); !r)
            co_return std::unexpected(from_status(r.error()));
        if (run->config().history_editing) {
            // Loaded before the new message is appended; any text returned goes out as a notice
            // first.
            auto loaded = session_files::load_transcript(store);
            if (!loaded) co_return std::unexpected(from_status(loaded.error()));
            if (*loaded) {
                events::SessionEvent notice = events::Notice{**loaded};
                co_await events::emit(*run->events(), std::move(notice));
            }
        }
        if (auto r = session_files::append_user_message(store, std::move(stored), message_id); !r) {
            co_return std::unexpected(from_status(r.error()));
        }
    }
    run->set_current_skill(std::move(skill));
    co_return std::expected<void, ProviderError>{};
}

boost::asio::awaitable<RoundOutcome> execute_round(std::shared_ptr<SessionRun> run,
                                                   std::shared_ptr<meter::TimeBudget> budget) {
    const auto started = Clock::now();
    const std::uint32_t turns_before = budget->turns();
    // Starts as cancelled, so a run closed already skips the loop and lands in the cancelled
    // branch below.
    std::expected<std::string, ProviderError> result = std::unexpected(cancelled_error());
    if (!run->closed()) {
        events::SessionEvent running = events::RoundRunning{};
        co_await events::emit(*run->events(), std::move(running));
        result = co_await run_turn_loop(run, budget);
    }

    RoundOutcome outcome;
    // An answer counts even if a cancel came in meanwhile. Among failures the session's cancel is
    // asked before the budget's, so when both are set the round is reported as cancelled and not
    // as out of time.
    if (result) {
        outcome.text = std::move(*result);
        outcome.stop = StopReason::Answer;
    } else if (budget->session_cancel().is_cancelled() || run->closed()) {
        outcome.text = "Interrupted.";
        outcome.error = cancelled_error();
        outcome.stop = StopReason::Cancelled;
    } else if (budget->budget_cancel().is_cancelled()) {
        outcome.error = time_budget_error(run->config().limits.max_seconds);
        outcome.text = outcome.error->message;
        outcome.stop = StopReason::TimeLimit;
    } else if (result.error().cancelled) {
        outcome.text = "Interrupted.";
        outcome.error = cancelled_error();
        outcome.stop = StopReason::Cancelled;
    } else {
        outcome.text = result.error().message;
        outcome.stop = result.error().kind;
        outcome.error = std::move(result.error());
    }
    // The run's tasks are left alone after a round that ended with an answer; after any other end
    // they are cancelled, and this waits for it before the round is logged.
    if (outcome.stop != StopReason::Answer) co_await run->tasks()->cancel_all();

    std::uint32_t turns_now = budget->turns();
    // Turns past the limit are not counted. With a limit of 10, 7 turns before and 11 now, 10 less
    // 7 gives 3 used; the test for a larger value keeps the unsigned subtraction from wrapping, as
    // with 12 before and a limit of 10.
    if (const auto& max = run->config().limits.max_turns; max && *max >= 0) {
        turns_now = std::min(turns_now, static_cast<std::uint32_t>(*max));
    }
    const std::uint32_t used = turns_now > turns_before ? turns_now - turns_before : 0;
    execution_log::round_ended(run->log(), outcome.stop, used, Clock::now() - started);
    co_return outcome;
}

// Reduces the reply to a one-line title, or nothing when it calls tools, holds no text or has
// control characters. A reply of "Fix login" in quotes, followed by a second line, gives `Fix
// login`.
std::optional<std::string> extract_title(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    if (const auto tc = message.find("tool_calls");
        tc != message.end() && tc->is_array() && !tc->empty()) {
        return std::nullopt;
    }
    const auto c = message.find("content");
    if (c == message.end() || !c->is_string()) return std::nullopt;
    const std::string& raw = c->get_ref<const std::string&>();
    std::string title(text::trim(raw));
    const auto eol = title.find_first_of("\r\n");
    if (eol != std::string::npos) title.resize(eol);
    title = text::utf16_prefix(title, kTitleUnits);
    // Stripped after the cut to 80 units, so a space or quote left at the cut goes too.
    const auto strip = [](char ch) { return ch == ' ' || ch == '"' || ch == '`'; };
    std::size_t b = 0;
    std::size_t e = title.size();
    while (b < e && strip(title[b])) ++b;
    while (e > b && strip(title[e - 1])) --e;
    title = title.substr(b, e - b);
    if (text::is_blank(title) || common::text::has_control(title)) return std::nullopt;
    return title;
}

// Runs beside the session's first round as a side task: a failure, the time limit or a useless
// reply ends it without an error, and no title is saved.
boost::asio::awaitable<void> generate_session_title(std::shared_ptr<SessionRun> run,
                                                    std::string prompt,
                                                    std::shared_ptr<meter::TimeBudget> budget) {
    if (text::is_blank(prompt)) co_return;
    const auto& config = run->config();
    if (!config.model) co_return;
    const providers::ModelRequest request(Json{
        {"model", config.limits.model},
        {"messages",
         Json::array(
             {Json{{"content", std::string(kTitleInstruction)}, {"role", "system"}},
              Json{{"content", first_scalars(prompt, kTitlePromptScalars)}, {"role", "user"}}})}});
    // The turn it is asked at: before the round's first, whatever the round reached meanwhile.
    const std::uint32_t turn = budget->turns();
    // A child token, so that ending this request does not touch the token the round runs on.
    const auto child = budget->budget_cancel().child();
    const auto call_start = Clock::now();
    auto sent = co_await common::with_limit(
        config.model->send(request, {}, run->identity(), providers::StreamCallbacks{}, child),
        std::optional<common::Duration>(kTitleLimit), child);
    // Cancelled whatever came back, which tells a request still open after the time limit to stop.
    child.cancel();
    if (!sent || !*sent) co_return;
    providers::ModelResponse reply = std::move(**sent);

    // Counted before the title is judged, since a reply that yields no title has used tokens as
    // well.
    budget->round()->add_usage(call_usage(reply.usage));
    co_await report_usage(*run, *budget, turn,
                          usage_record(*run, turn, reply.usage, Clock::now() - call_start), 0);
    if (budget->budget_cancel().is_cancelled()) co_return;
    auto title = extract_title(reply.message);
    // The event goes out after the title has been saved, and not at all if saving fails.
    if (!title || !run->save_title(*title)) co_return;
    events::SessionEvent event = events::Title{*title};
    co_await events::emit(*run->events(), std::move(event));
}

}  // namespace brelk::session::agent_loop
