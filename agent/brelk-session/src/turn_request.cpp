/*
 * Assembles what is sent to the model for one turn. build_turn_request gathers the pending
 * notices, builds the messages, builds them again when compaction shortened the conversation,
 * checks the size and then inlines attachments. What the notices need for their acknowledgement
 * travels out in the TurnRequest, and acknowledge_delivered applies it as a separate, later step.
 */
#include "turn_request.hpp"

#include "turn_errors.hpp"

namespace brelk::session::agent_loop {
namespace {

using Json = nlohmann::json;

// The joined notice text with the data that acknowledges it; notices stays unset when nothing was
// pending.
struct RequestParts {
    std::optional<std::string> notices;
    Delivered delivered;
};

// Background task notices come first, then the session notices after the queue's cursor. Texts are
// joined by a newline between them, so "a" and "b" give "a\nb" and a single text stays as it is.
RequestParts collect_notices(SessionRun& run) {
    RequestParts parts;
    std::vector<std::string> texts;
    if (auto bg = run.background_notice_text()) {
        texts.push_back(bg->text);
        parts.delivered.tasks = std::move(bg->ack);
    }
    auto& queue = run.notices();
    if (auto session = notices_since(queue, queue.cursor(), false)) {
        texts.push_back(session->first);
        parts.delivered.session_sequence = session->second;
    }
    if (!texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        parts.notices = std::move(joined);
    }
    return parts;
}

// Maps the session's attachment records one to one, in order, to the provider's type; data_prefix
// is set afterwards because make() does not take it.
std::vector<providers::attachment_support::InlineAttachment> to_provider(
    const std::vector<attachments::InlineAttachment>& records) {
    std::vector<providers::attachment_support::InlineAttachment> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        auto a = providers::attachment_support::InlineAttachment::make(r.placeholder, r.path, r.id,
                                                                       r.mime, r.size);
        a.data_prefix = r.data_prefix;
        out.push_back(std::move(a));
    }
    return out;
}

// The returned check keeps its own shared pointer to the model. Without a model it accepts what it
// is given; a refusal becomes an Input error with the provider's message.
attachments::ProviderCheck provider_check(const std::shared_ptr<providers::ModelClient>& model) {
    return [model](std::string_view name, std::string_view mime) -> Status {
        if (!model) return {};
        auto r = model->check_attachment(name, mime);
        if (!r) return std::unexpected(Error{ErrorKind::Input, r.error().message});
        return {};
    };
}

}  // namespace

boost::asio::awaitable<std::expected<TurnRequest, ProviderError>> build_turn_request(
    SessionRun& run, meter::TimeBudget& budget, std::uint32_t turn,
    const std::optional<skills::GoalState>& goal, std::int64_t context_budget) {
    const auto& config = run.config();
    const auto& limits = config.limits;
    auto& store = run.store();
    RequestParts parts = collect_notices(run);
    std::optional<std::string> goal_note;
    if (goal && goal->continue_goal) goal_note = skills::goal_round_note(*goal);
    session_files::RequestOptions ro;
    ro.limits = &limits;
    // The callable may be unset; when set, it is asked again for each turn's request.
    if (config.effort) ro.reasoning_effort = config.effort();
    ro.tool_definition = run.tool()->definition();
    auto build = session_files::build_request_messages(store, ro, *budget.round(), turn,
                                                       parts.notices, goal_note);
    auto compacted = session_files::compact_if_needed(store, limits.context_tokens, build.estimate);
    if (!compacted) co_return std::unexpected(turn_loop_from_status(compacted.error()));
    if (*compacted) {
        // Reset before the rebuild below, which takes the same round and so makes its estimate
        // from the reset state.
        budget.round()->reset_calibration();
        events::SessionEvent history =
            events::History{false, run.messages_snapshot(), std::nullopt};
        co_await events::emit(*run.events(), std::move(history));
        // The first build still holds the messages from before compaction. The notices and goal
        // note were passed without being moved, so they can go into this build as well.
        build = session_files::build_request_messages(store, ro, *budget.round(), turn,
                                                      parts.notices, goal_note);
    }
    // Uses the estimate of the latest build. An estimate equal to the budget passes, and the
    // signed comparison makes a negative budget refuse the request.
    if (static_cast<std::int64_t>(build.estimate) > context_budget) {
        co_return std::unexpected(
            stop_error("Session input context budget exhausted.", StopReason::ContextLimit));
    }
    std::vector<providers::attachment_support::InlineAttachment> inlined;
    if (const auto messages = build.request.body.find("messages");
        messages != build.request.body.end() && messages->is_array() &&
        !build.attachment_messages.empty()) {
        const auto check = provider_check(config.model);
        const bool streams = config.model && config.model->streams_attachments();
        std::vector<attachments::InlineAttachment> records;
        // Gets the message array inside build by reference, before build is moved into the result.
        // Records are collected only for a model that streams attachments.
        auto r = attachments::inline_attachments_at(
            store.dir(), store.attachment_caches(), messages->get_ref<Json::array_t&>(),
            build.attachment_messages, check, streams ? &records : nullptr);
        if (!r) co_return std::unexpected(turn_loop_from_status(r.error()));
        if (streams) inlined = to_provider(records);
    }
    co_return TurnRequest{std::move(build), std::move(inlined), std::move(parts.delivered)};
}

void acknowledge_delivered(SessionRun& run, const Delivered& delivered) {
    if (!delivered.tasks.empty()) run.tasks()->acknowledge_notices(delivered.tasks);
    if (delivered.session_sequence)
        acknowledge_session_notices(run.notices(), *delivered.session_sequence);
}

}  // namespace brelk::session::agent_loop
