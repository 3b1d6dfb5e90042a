// The session's side of post-round hook runs.
#include "brelk/tov_sessions/runtime_hook_runs.hpp"

#include "brelk/tov_contracts/states.hpp"

namespace brelk::sessions::runtime {
namespace {

// Records how a hook run ended, queues its feedback, or shows and withdraws its question, all as
// changes to the locked session. Each entry point hands change_and_publish a callback that first
// compares the caller's hook generation with the session's and returns false on a mismatch.
// Session::stop_hook_run raises that number, so a late call from a stopped run neither alters the
// session nor publishes a view. Accepted changes update the feed rows and the view together,
// before the view is copied out.
bool current_run(const Session& session, std::uint32_t hook_generation) {
    return !session.deleted && session.hook_generation == hook_generation &&
           session.hook_run_active();
}

// Runs change on the locked session; when it reports a change, the session's view
// is published after unlocking.
template <class Change>
void change_and_publish(const SessionHandle& handle, Change&& change) {
    tov::SessionView view;
    bool muted = false;
    {
        auto session = handle.lock();
        // A callback must do its checks before it touches the session: returning false skips
        // publishing but undoes nothing.
        if (!change(*session)) return;
        view = session->view;
        // The flag is read under the same lock as the view, so the two belong together. Deletion
        // needs no test here because each callback already refuses a deleted session.
        muted = session->publishing_muted;
    }
    publish_view(handle.environment(), std::move(view), muted);
}

}  // namespace

void fail_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, std::string text,
                   const feed_db::HookDetails& detail) {
    change_and_publish(handle, [&](Session& session) {
        if (!current_run(session, hook_generation)) return false;
        session.end_hook_live_state();
        // The new row's index goes into the Attention below, so the finished mark points at the
        // row that explains the failure.
        const std::int32_t row = session.add_hook_row(std::move(text), "failed", detail);
        session.view.state = tov::session_state::idle;
        session.view.finished =
            tov::Attention{session.view.project, session.view.id, row,         "error",
                           std::nullopt,         std::nullopt,    std::nullopt};
        return true;
    });
}

// Leaves view.finished as it was, and adds a row just for a cancelled run; an ordinary end is
// visible through the cleared live state alone.
void end_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, bool cancelled,
                  const feed_db::HookDetails& detail) {
    change_and_publish(handle, [&](Session& session) {
        if (!current_run(session, hook_generation)) return false;
        session.end_hook_live_state();
        if (cancelled) session.add_hook_row("", "cancelled", detail);
        // A state other than these two belongs to something else, such as a running turn, and is
        // kept.
        if (session.view.state == tov::session_state::running_hook ||
            session.view.state == tov::session_state::requires_action)
            session.view.state = tov::session_state::idle;
        return true;
    });
}

// Returns true if the run was still current and its pass was recorded. A false result means
// nothing was written.
bool pass_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, std::string text,
                   const feed_db::HookDetails& detail) {
    bool passed = false;
    change_and_publish(handle, [&](Session& session) {
        if (!current_run(session, hook_generation)) return false;
        // Closing the open question first gives its row the status "withdrawn" before the run's
        // own row is added.
        session.withdraw_question();
        session.end_hook_live_state();
        const std::int32_t row = session.add_hook_row(std::move(text), "pass", detail);
        session.view.state = tov::session_state::idle;
        session.view.finished =
            tov::Attention{session.view.project, session.view.id, row,         "end_turn",
                           std::nullopt,         std::nullopt,    std::nullopt};
        // change_and_publish returns nothing, so the callback reports acceptance through this
        // captured flag.
        passed = true;
        return true;
    });
    return passed;
}

// Puts the hook's feedback into the session's queue and ends the live display of the run. Returns
// false, with the session unchanged, for a stale run, an archived session or a queue that already
// holds a message.
bool queue_hook_feedback(const SessionHandle& handle, std::uint32_t hook_generation,
                         tov::PendingMessage message,
                         const std::optional<feed_db::HookDetails>& last) {
    bool queued = false;
    change_and_publish(handle, [&](Session& session) {
        if (!current_run(session, hook_generation) || session.view.archived ||
            !session.view.pending.empty())
            return false;
        session.withdraw_question();
        session.end_hook_live_state();
        session.view.state = tov::session_state::idle;
        // The round goes on with the feedback, so an earlier finished mark no longer applies.
        session.view.finished.reset();
        // The hook gives up after this feedback: its "limit" row follows the feedback's row.
        if (last) session.concluding_hook_row = Session::ConcludingHookRow{message.key, *last};
        // The move has to come last: the concluding row above copies message.key, which
        // Session::conclude_hook_feedback later compares with the key of the message being
        // written.
        session.view.pending.push_back(std::move(message));
        queued = true;
        return true;
    });
    return queued;
}

// Returns the question with its row index filled in, or nullopt if it was not shown.
std::optional<tov::Permission> ask_hook_question(const SessionHandle& handle,
                                                 std::uint32_t hook_generation,
                                                 tov::Permission question, std::string_view detail,
                                                 HookResponder respond) {
    std::optional<tov::Permission> shown;
    change_and_publish(handle, [&](Session& session) {
        // The state must be exactly running_hook. While one question is open the state is
        // requires_action, so a second question is refused.
        if (session.deleted || session.view.archived ||
            session.hook_generation != hook_generation ||
            session.view.state != tov::session_state::running_hook)
            return false;
        // Clears the live text but keeps the hook's name and iteration counts, since the run
        // continues after the answer.
        session.clear_live();
        // The row index must be set before the question is copied below. Session::set_row_status
        // finds the row through it and compares the whole question with view.question.
        question.row =
            session.add_feed_row("permission", question.command + "\n" + question.directory + "\n" +
                                                   std::string(detail));
        session.view.question = question;
        session.hook_question = HookQuestion{question, std::move(respond)};
        session.view.state = tov::session_state::requires_action;
        shown = std::move(question);
        return true;
    });
    return shown;
}

void withdraw_hook_question(const SessionHandle& handle, std::uint32_t hook_generation,
                            std::string_view request_id) {
    change_and_publish(handle, [&](Session& session) {
        // Matching the id keeps a late withdrawal of an earlier question from removing a newer
        // one.
        if (session.deleted || session.hook_generation != hook_generation ||
            !session.hook_question || session.hook_question->question.id != request_id)
            return false;
        // The question is taken out before the reset because its row still has to be marked. The
        // responder is dropped without being called here.
        const tov::Permission question = std::move(session.hook_question->question);
        session.hook_question.reset();
        session.set_row_status(question, "withdrawn");
        // With the run still going the session returns to running_hook, from which
        // ask_hook_question can show another question.
        session.view.state =
            session.hook_run_active() ? tov::session_state::running_hook : tov::session_state::idle;
        return true;
    });
}

}  // namespace brelk::sessions::runtime
