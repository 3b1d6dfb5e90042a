/*
 * Drives TovAnalytics with a sender that records messages instead of posting them, then checks
 * which ones went out, in what order and with which fields. A test first makes its tracking calls,
 * which queue messages, and then reads the result through Sent(), which waits for CompleteAsync()
 * before it hands out the recorded bodies. That order matters, because the recorder's lists are
 * read without its mutex. Errors() and Events() split the same bodies by payload name, so checking
 * both also shows that nothing extra was sent. The WorkspaceAnalytics tests feed snapshots to an
 * observer that reports through the same analytics object.
 */
#include "brelk/desktop/tov_analytics.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "brelk/desktop/workspace_analytics.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Records every message; can hold the first one until released.
class RecordingSender final : public IAnalyticsSender {
  public:
    // Guards the fields below while a Post may be running. Tests set `hold` and `replies` before
    // their first tracking call, and read the lists once the queue has drained.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> bodies;
    std::vector<std::string> secrets_seen;
    // While true, Post does not return after recording, which keeps the delivery busy and lets
    // later messages pile up in the queue.
    bool hold = false;
    // True while a Post waits on `hold`. With `hold` false, Post sets and clears this without
    // giving up the mutex, so WaitHolding() would never see it; set `hold` before tracking.
    bool holding = false;
    std::vector<Result<int>> replies;  // in order; 200 once they run out

    // Records first and waits second, so a test that has passed WaitHolding() knows the body is
    // already in `bodies`. The token is ignored: a held Post ends only through Release(), not
    // through cancellation.
    Result<int> Post(const AnalyticsCredentials& credentials, std::string_view body,
                     std::chrono::milliseconds limit, const common::CancellationToken&) override {
        std::unique_lock lock(mutex);
        // An EXPECT, since gtest's ASSERT macros return void and cannot be used in a function with
        // a result.
        EXPECT_EQ(limit, 4000ms);
        secrets_seen.push_back(credentials.ClientSecret);
        bodies.push_back(json::parse(body));
        holding = true;
        changed.notify_all();
        // Gives up the mutex while waiting, which is what lets Release() take it and clear `hold`.
        changed.wait(lock, [&] { return !hold; });
        holding = false;
        // One reply is used per message, from the front: with two replies set, the first and
        // second messages get them and a third gets 200.
        if (replies.empty()) return 200;
        auto reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    }
    void WaitHolding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    // Changes `hold` under the mutex, so the change cannot fall between a waiter's test of the
    // condition and its going to sleep, where the wake-up would be lost.
    void Release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
};

// The second value must reach the sender as ClientSecret and the third must come back as the
// identify message's profileId; the test of Started() repeats both as literals.
const AnalyticsCredentials kCredentials{"client-id", "client-secret-value",
                                        "00112233445566778899aabbccddeeff"};

// Member order matters here. The sink keeps a reference to `lines`, and `analytics` works with
// `log` and `sender`; members are destroyed in reverse, so `analytics` lets go first and the
// stream goes last.
class AnalyticsTest : public ::testing::Test {
  protected:
    std::ostringstream lines;
    std::shared_ptr<spdlog::logger> log = std::make_shared<spdlog::logger>(
        "analytics", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<TovAnalytics> analytics;

    void SetUp() override {
        // Level and message only, with no time stamp, so a test can compare the whole log text.
        log->set_pattern("%l %v");
        // spdlog's default level is info, which would swallow the debug line written for a failed
        // delivery.
        log->set_level(spdlog::level::debug);
        analytics = std::make_shared<TovAnalytics>(kCredentials, sender, log, "1.2.3+abc");
    }

    // Everything sent, once the queue is drained.
    const std::vector<json>& Sent() {
        // Ten seconds is a ceiling, not a delay. Tests may come through here twice, by way of
        // Events() and then Errors(), so completing again must work and must not add messages.
        EXPECT_EQ(analytics->CompleteAsync().wait_for(10s), std::future_status::ready);
        return sender->bodies;
    }

    // The "tov_error" messages as (source, category, operation, exception type).
    std::vector<std::vector<std::string>> Errors() {
        std::vector<std::vector<std::string>> errors;
        for (const json& body : Sent()) {
            // An identify message has no name, so it falls back to the empty text and is skipped
            // like any other non-error.
            if (body["payload"].value("name", "") != "tov_error") continue;
            const json& p = body["payload"]["properties"];
            // A "-" in an expected row means the key was absent from the message, not that a dash
            // was sent.
            errors.push_back({p.value("source", ""), p.value("category", ""),
                              p.value("operation", "-"), p.value("exception_type", "-")});
        }
        return errors;
    }

    // The tracked events other than errors as (name, outcome).
    std::vector<std::pair<std::string, std::string>> Events() {
        std::vector<std::pair<std::string, std::string>> events;
        for (const json& body : Sent()) {
            const std::string name = body["payload"].value("name", "");
            // The empty name leaves out identify messages; errors are left to Errors().
            if (name.empty() || name == "tov_error") continue;
            events.emplace_back(name, body["payload"]["properties"].value("outcome", ""));
        }
        return events;
    }
};

// Lacking either the credentials or the sender is enough to make the object inactive. The calls
// must then be harmless no-ops, even with a null logger.
TEST(AnalyticsInactiveTest, WithoutCredentialsOrSenderNothingIsQueued) {
    auto sender = std::make_shared<RecordingSender>();
    TovAnalytics without_credentials(std::nullopt, sender, nullptr);
    TovAnalytics without_sender(kCredentials, nullptr, nullptr);
    for (TovAnalytics* analytics : {&without_credentials, &without_sender}) {
        EXPECT_FALSE(analytics->Active());
        analytics->Started(false);
        analytics->Track("tov_x", "k", "v");
        analytics->ReportError(AnalyticsErrorSource::DesktopUi, "io", "op", "Io");
        analytics->CommandCompleted("model", tov::CommandReply::success());
        analytics->FlowFinished("failed");
        analytics->UpdateLifecycle("ready");
        analytics->ReportHostDiagnostic(
            tov::HostDiagnosticEvent{1, "HostCrash", "io", std::nullopt, "HostError"});
        // The object lives on the stack, so the shared pointer gets a deleter that does nothing;
        // the default one would delete it.
        WorkspaceAnalytics(std::shared_ptr<TovAnalytics>(analytics, [](TovAnalytics*) {
        })).Observe(tov::ProjectView{});
        // A zero wait: with nothing queued the future has to be ready at once.
        EXPECT_EQ(analytics->CompleteAsync().wait_for(0ms), std::future_status::ready);
    }
    // Speaks for the object without credentials only, as the other one has no sender to record
    // anything.
    EXPECT_TRUE(sender->bodies.empty());
}

// Two calls give two messages, not four. The mode is "background", from the first call's true, so
// the second call neither sends nor changes anything.
TEST_F(AnalyticsTest, StartedIdentifiesOnceThenTracksTheMode) {
    analytics->Started(true);
    analytics->Started(false);
    const auto& sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0],
        json::parse(R"({"type":"identify","payload":{"profileId":"00112233445566778899aabbccddeeff",
        "properties":{"app_version":"1.2.3+abc","platform":"linux"}}})"));
    EXPECT_EQ(sent[1]["type"], "track");
    EXPECT_EQ(sent[1]["payload"]["name"], "tov_started");
    // Compares the whole object, so an added property fails the test just as a missing one does.
    EXPECT_EQ(sent[1]["payload"]["properties"], json({{"app_version", "1.2.3+abc"},
                                                      {"platform", "linux"},
                                                      {"session_id", analytics->SessionId()},
                                                      {"mode", "background"}}));
    EXPECT_EQ(analytics->SessionId().size(), 32u);
    // One entry per delivery: the credentials are handed over with both messages.
    EXPECT_EQ(sender->secrets_seen,
              (std::vector<std::string>{"client-secret-value", "client-secret-value"}));
}

// The held message takes no room in the queue. Of the next 129, 128 fit and one is dropped, which
// makes 1 + 128 = 129 sent.
TEST_F(AnalyticsTest, TheQueueHolds128WhileTheSenderIsBusy) {
    sender->hold = true;
    analytics->Track("tov_first", "n", "0");
    sender->WaitHolding();  // the first message is out of the queue
    for (int i = 1; i <= 129; ++i) analytics->Track("tov_event", "n", std::to_string(i));
    sender->Release();
    const auto& sent = Sent();
    ASSERT_EQ(sent.size(), 129u);
    // Shows which end loses: had the oldest been pushed out instead, the last body would carry
    // 129.
    EXPECT_EQ(sent.back()["payload"]["properties"]["n"], "128");  // the 129th queued was dropped
}

// Seven reports give five rows. The first three are equal and count once, whether they come
// through ReportError or TrackError; a different operation alone makes a new error.
TEST_F(AnalyticsTest, EachDistinctErrorIsSentOnce) {
    analytics->ReportError(AnalyticsErrorSource::DesktopUi, "io", "save-window", "Io");
    analytics->ReportError(AnalyticsErrorSource::DesktopUi, "io", "save-window", "Io");
    analytics->TrackError(AnalyticsErrorSource::DesktopUi, "io", "save-window", "Io");
    analytics->ReportError(AnalyticsErrorSource::DesktopUi, "io", "open-folder", "Io");
    analytics->ReportError(AnalyticsErrorSource::DesktopPreparation, Error::timed_out("slow"),
                           "prepare");
    // A cancelled operation is filed under "timeout", and the exception's type is given without
    // its namespace.
    analytics->ReportError(AnalyticsErrorSource::DesktopStartup,
                           std::make_exception_ptr(std::system_error(
                               std::make_error_code(std::errc::operation_canceled))),
                           "startup");
    analytics->ReportError(AnalyticsErrorSource::DesktopCrash,
                           std::make_exception_ptr(std::invalid_argument("x")), std::nullopt);
    EXPECT_EQ(Errors(), (std::vector<std::vector<std::string>>{
                            {"DesktopUi", "io", "save-window", "Io"},
                            {"DesktopUi", "io", "open-folder", "Io"},
                            {"DesktopPreparation", "timeout", "prepare", "TimedOut"},
                            {"DesktopStartup", "timeout", "startup", "system_error"},
                            {"DesktopCrash", "invalid_argument", "-", "invalid_argument"},
                        }));
    // Errors carry neither a profile nor a session.
    EXPECT_FALSE(sender->bodies[0]["payload"].contains("profileId"));
    EXPECT_FALSE(sender->bodies[0]["payload"]["properties"].contains("session_id"));
}

TEST_F(AnalyticsTest, CommandRepliesByAction) {
    auto refused = tov::CommandReply::failure("No model.");
    auto not_accepted = tov::CommandReply::success();
    not_accepted.accepted = false;
    auto model_required = tov::CommandReply::success();
    model_required.requires_model = true;
    auto created = tov::CommandReply::success();
    created.id = "0123";

    // These two replies give no event and, between them, one error row. That row names the event,
    // tov_prompt_submitted, and not the action "send".
    analytics->CommandCompleted("send", not_accepted);
    analytics->CommandCompleted("send", refused);
    analytics->CommandCompleted("send", tov::CommandReply::success());
    // Needing a model is an outcome of the event, not an error.
    analytics->CommandCompleted("send", model_required);
    analytics->CommandCompleted("new", tov::CommandReply::success());  // no id: nothing
    analytics->CommandCompleted("new", created);
    analytics->CommandCompleted("flow-run", tov::CommandReply::success());  // no run: nothing
    analytics->CommandCompleted("policy-save-global", tov::CommandReply::success());
    analytics->CommandCompleted("stop", tov::CommandReply::success());  // no event for it

    EXPECT_EQ(Events(), (std::vector<std::pair<std::string, std::string>>{
                            {"tov_prompt_submitted", "accepted"},
                            {"tov_prompt_submitted", "model_required"},
                            {"tov_session_created", "accepted"},
                            {"tov_policy_saved", "accepted"},
                        }));
    EXPECT_EQ(Errors(), (std::vector<std::vector<std::string>>{
                            {"HostCommand", "rejected", "tov_prompt_submitted", "-"}}));
}

TEST_F(AnalyticsTest, FlowRunsEndedBeforeTheObserverAreNeverReported) {
    // The cast gives nanoseconds whatever tick the platform's clock has. The observer gets this
    // same value as its start, so the offsets below lie exactly before or after it.
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    WorkspaceAnalytics observer(analytics, now);
    const auto run = [](std::string id, std::string state,
                        std::optional<tov::codec::UtcTime> finished) {
        tov::FlowRunView view;
        view.run_id = std::move(id);
        view.state = std::move(state);
        view.finished_at = finished;
        return view;
    };
    tov::ProjectView snapshot;
    // "old" ended a second before the observer's start and "running" has no end, so both are
    // passed over; "done" and "broken" ended later and are reported in this order.
    snapshot.flows = {run("old", "failed", now - 1s), run("running", "running", std::nullopt),
                      run("done", "succeeded", now + 1s), run("broken", "failed", now + 2s)};
    observer.Observe(snapshot);
    // Neither the repeated snapshot nor the single run after it adds anything: both forms of
    // Observe share the record of what was reported.
    observer.Observe(snapshot);
    observer.Observe(run("done", "succeeded", now + 1s));
    observer.Observe(run("done", "cancelled", now + 5s));  // finished again later: a new key

    EXPECT_EQ(Events(), (std::vector<std::pair<std::string, std::string>>{
                            {"tov_flow_finished", "succeeded"},
                            {"tov_flow_finished", "failed"},
                            {"tov_flow_finished", "cancelled"}}));
    // Only "broken" adds an error; a succeeded or cancelled run is an event alone.
    EXPECT_EQ(Errors(),
              (std::vector<std::vector<std::string>>{{"FlowExecution", "failed", "-", "-"}}));
}

TEST_F(AnalyticsTest, HostDiagnosticsAreReportedInIdOrderOnce) {
    WorkspaceAnalytics observer(analytics);
    tov::ProjectView snapshot;
    // The ids arrive as 3, 5, 4. Once 5 has been reported, 4 is no longer newer and is skipped,
    // which is why the expected rows hold no HostCrash.
    snapshot.diagnostics = {{3, "HostStartup", "io", "bind", "HostError"},
                            {5, "HostStorageRecovery", "sqlite", std::nullopt, "HostError"},
                            {4, "HostCrash", "unexpected", "run", "HostError"}};
    observer.Observe(snapshot);
    // A source the code does not know becomes HostFailure, and an empty exception type is left out
    // of the message, hence the "-" below.
    snapshot.diagnostics.push_back({6, "Elsewhere", "io", "x", ""});
    observer.Observe(snapshot);
    EXPECT_EQ(Errors(), (std::vector<std::vector<std::string>>{
                            {"HostStartup", "io", "bind", "HostError"},
                            {"HostStorageRecovery", "sqlite", "-", "HostError"},
                            {"HostFailure", "io", "x", "-"}}));
}

TEST_F(AnalyticsTest, AFailedLastRowOfARecentSessionIsReported) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    WorkspaceAnalytics observer(analytics, now);
    // Rows count from zero, so the failed row is the last one when it equals count - 1: row 4 of 5
    // qualifies, row 4 of 6 does not.
    const auto session = [&](std::optional<std::int32_t> failed_row, std::int32_t count,
                             tov::codec::UtcTime activity, bool connection) {
        tov::SessionView view;
        view.failed_row = failed_row;
        view.count = count;
        view.last_activity_utc = activity;
        // A session that names a failed connection is reported as "access_denied" instead of
        // "failed".
        if (connection) view.failed_connection = "openai";
        return view;
    };
    tov::ProjectView snapshot;
    // The last entry is the edge case: activity at exactly the observer's start still counts as
    // recent, and row 2 of 3 is the last. It supplies the "failed" row, the fourth entry the
    // "access_denied" one.
    snapshot.sessions = {session(4, 6, now + 1s, false),  // not the last row
                         session(4, 5, now - 1s, false),  // before the observer
                         session(std::nullopt, 5, now + 1s, false), session(4, 5, now + 1s, true),
                         session(2, 3, now, false)};
    observer.Observe(snapshot);
    EXPECT_EQ(Errors(),
              (std::vector<std::vector<std::string>>{{"AgentSession", "access_denied", "-", "-"},
                                                     {"AgentSession", "failed", "-", "-"}}));
}

TEST_F(AnalyticsTest, UpdatesAndDeliveryFailures) {
    // Two replies for two messages, since "checking" sends none.
    sender->replies = {503, fail(ErrorKind::TimedOut, "slow")};
    analytics->UpdateLifecycle("ready");
    analytics->UpdateLifecycle("checking");
    analytics->UpdateLifecycle("failed");
    // Each message was recorded once although its delivery failed, so neither was tried again.
    EXPECT_EQ(Events(), (std::vector<std::pair<std::string, std::string>>{
                            {"tov_update", "ready"}, {"tov_update", "failed"}}));
    // A refusal by the server is logged as a warning with its status, a delivery that got no
    // answer only at debug level and without the error's message.
    EXPECT_EQ(
        lines.str(),
        "warning TOV analytics rejected with HTTP 503\ndebug TOV analytics delivery unavailable\n");
    EXPECT_EQ(lines.str().find("client-secret"), std::string::npos);
}

TEST_F(AnalyticsTest, DisposingDropsWhatIsQueued) {
    sender->hold = true;
    analytics->Track("tov_first", "n", "0");
    sender->WaitHolding();
    analytics->Track("tov_second", "n", "1");
    // Called while Post is still held, and the recorder ignores its token, so Dispose() must
    // return without waiting for the running delivery; otherwise Release() would never be reached.
    analytics->Dispose();
    sender->Release();
    EXPECT_EQ(analytics->CompleteAsync().wait_for(10s), std::future_status::ready);
    // The held message was recorded before Dispose(); the second was still queued and is gone.
    EXPECT_EQ(sender->bodies.size(), 1u);
    analytics->Track("tov_third", "n", "2");
    EXPECT_EQ(sender->bodies.size(), 1u);
}

TEST(AnalyticsSourcesTest, HostSourcesAndNames) {
    EXPECT_EQ(TovAnalytics::HostSource("HostCrash"), AnalyticsErrorSource::HostCrash);
    EXPECT_EQ(TovAnalytics::HostSource("HostUnobservedTask"),
              AnalyticsErrorSource::HostUnobservedTask);
    // The match is case-sensitive, and a name that does not match falls back to HostFailure.
    EXPECT_EQ(TovAnalytics::HostSource("hostcrash"), AnalyticsErrorSource::HostFailure);
    // Pins the number itself: adding or removing a value ahead of AgentSession would shift it and
    // fail here.
    EXPECT_EQ(static_cast<int>(AnalyticsErrorSource::AgentSession), 16);
    EXPECT_EQ(to_string(AnalyticsErrorSource::HostConnection), "HostConnection");
    // A null exception pointer must be answered with a fallback, as rethrowing one is undefined
    // behaviour.
    EXPECT_EQ(TovAnalytics::Categorize(std::exception_ptr()), "unexpected");
    EXPECT_EQ(TovAnalytics::SafeExceptionType(std::exception_ptr()), "Unknown");
    EXPECT_EQ(TovAnalytics::Categorize(Error::cancelled("x")), "timeout");
}

}  // namespace
}  // namespace brelk::desktop
