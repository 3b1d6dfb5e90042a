// Qt Test of the usage statistics view model over a scripted send (replies answered in any
// order), and of the usage panel bound to it, offscreen. Each test class is a CTest entry.

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "brelk/tov_contracts/decimal.hpp"
#include "local_network.hpp"
#include "theme.hpp"
#include "usage_panel_layout.hpp"
#include "usage_stats_view_model.hpp"

namespace usage_stats_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

// Keeps every command with its token and answers it when the test says so.
class ScriptedSend {
  public:
    // One sent command with its own copy of the token, so a test can look at the cancellation
    // state long after the send has returned. Answered guards against replying twice.
    struct Call {
        tov::TovCommand Command;
        common::CancellationToken Token;
        CommandDone Done;
        bool Answered = false;
    };

    // The returned function captures this, so the ScriptedSend must stay in place and outlive
    // whoever holds the function.
    SendCancellableCommand Function() {
        return [this](const tov::TovCommand& command, const common::CancellationToken& token,
                      CommandDone done) {
            // Command and token arrive as references and are copied, since the test reads them
            // later. Each Call has its own allocation, so a reference from At or Last stays valid
            // when a further send makes the vector grow.
            calls_.push_back(std::make_shared<Call>(Call{command, token, std::move(done)}));
        };
    }

    std::size_t Count() const { return calls_.size(); }
    // An index that was never sent throws std::out_of_range. Last has no such check and needs at
    // least one command to have been sent.
    Call& At(std::size_t index) { return *calls_.at(index); }
    Call& Last() { return *calls_.back(); }

    // Runs the reply callback synchronously, so a test can check the view model on the very next
    // line. Answering in another order than sending is how late replies are staged.
    void Answer(std::size_t index, tov::CommandReply reply) {
        // The copied pointer keeps the Call alive while Done runs, even if Done sends again and
        // changes the vector.
        auto call = calls_.at(index);
        // A failing QVERIFY here marks the test as failed but returns only from Answer, so the
        // calling test goes on.
        QVERIFY(!call->Answered);
        call->Answered = true;
        call->Done(std::move(reply));
    }

  private:
    std::vector<std::shared_ptr<Call>> calls_;
};

tov::CommandReply WithReport(tov::UsageReport report) {
    tov::CommandReply reply;
    reply.usage = std::move(report);
    return reply;
}

tov::CommandReply WithError(std::string error) {
    tov::CommandReply reply;
    reply.error = std::move(error);
    return reply;
}

// Tokens and time scale with the counts: 4 requests with 2 hits give 40,000 input, 8,000 cached
// and 2,000 output tokens in 6,000 ms.
tov::ModelUsageRow ModelRow(std::string provider, std::string model, std::int64_t requests,
                            std::int64_t hits) {
    tov::ModelUsageRow row;
    row.provider = std::move(provider);
    row.model = std::move(model);
    row.requests = requests;
    row.cache_hit_requests = hits;
    row.input_tokens = 10'000 * requests;
    row.cached_input_tokens = 4'000 * hits;
    row.output_tokens = 500 * requests;
    row.total_elapsed_ms = 1'500 * requests;
    return row;
}

// Two models of two providers, a session and a flow source.
tov::UsageReport Sample(std::int64_t requests = 6) {
    // The summary is set by hand and is not the sum of the rows: the two models add up to 60,000
    // input tokens, the summary says 10,000. A key figure computed from the rows by mistake would
    // therefore show.
    tov::UsageReport report;
    report.range = "7d";
    report.bucket_granularity = "day";
    report.summary.requests = requests;
    // Integer division: 6 requests give 3 hits, 3 requests give 1.
    report.summary.cache_hit_requests = requests / 2;
    report.summary.input_tokens = 10'000;
    report.summary.cached_input_tokens = 2'300;
    report.summary.output_tokens = 2'300;
    report.summary.total_elapsed_ms = 9'000;
    report.summary.distinct_sessions = 2;
    report.models = {ModelRow("anthropic", "claude-sonnet", 4, 2),
                     ModelRow("openai", "gpt-5", 2, 1)};
    tov::SourceUsageRow source;
    source.source = "session";
    source.requests = requests;
    source.input_tokens = 10'000;
    report.sources = {source};
    report.available_providers = {"anthropic", "openai"};
    report.available_models = {"claude-sonnet", "gpt-5"};
    return report;
}

// Member order matters: usage is built from send and project, so it is declared last and is
// destroyed first. The project is read through the lambda on demand, so a test can change it at
// any time without telling the view model.
struct Fixture {
    ScriptedSend send;
    std::string project;
    UsageStatsViewModel usage{send.Function(), [this] { return project; }};
};

}  // namespace

class StatsTest : public QObject {
    Q_OBJECT

  private slots:
    void startsEmptyAndSendsNothing() {
        Fixture f;
        QCOMPARE(f.send.Count(), 0u);
        QCOMPARE(f.usage.range(), QStringLiteral("7d"));
        QVERIFY(f.usage.isRange7d());
        QVERIFY(f.usage.AllProjectsSelected());
        QVERIFY(f.usage.ShowEmpty());
        // The single option is the "All providers" entry. It stays at index 0 later, so the
        // providers of a report start at index 1.
        QCOMPARE(f.usage.providerOptions().size(), 1);
        QCOMPARE(f.usage.SelectedProvider().label(), QStringLiteral("All providers"));
        QCOMPARE(f.usage.SelectedModel().label(), QStringLiteral("All models"));
        QVERIFY(!f.usage.IsLoaded());
    }

    void revisionRefreshesOnlyWhenVisible() {
        Fixture f;
        // The view model has to tell "no revision seen yet" from revision 0; comparing with a
        // counter that starts at 0 would miss this first change.
        f.usage.OnUsageRevision(0, true);  // the first revision is a change, even 0
        QCOMPARE(f.send.Count(), 1u);
        QCOMPARE(f.send.Last().Command.action, std::string("usage-stats"));
        QVERIFY(f.usage.Loading());
        f.send.Answer(0, WithReport(Sample()));
        QVERIFY(!f.usage.Loading());
        QVERIFY(f.usage.IsLoaded());
        f.usage.OnUsageRevision(0, true);  // unchanged
        QCOMPARE(f.send.Count(), 1u);

        // Hidden: nothing is sent, the report is stale; the next visit refreshes once.
        f.usage.OnUsageRevision(5, false);
        QCOMPARE(f.send.Count(), 1u);
        QVERIFY(!f.usage.IsLoaded());
        // Plays the part of a page being opened: it refreshes only if the report is not current.
        // The same line below, after the answer, must not send again.
        if (!f.usage.IsLoaded()) f.usage.RefreshAsync();
        QCOMPARE(f.send.Count(), 2u);
        f.send.Answer(1, WithReport(Sample()));
        if (!f.usage.IsLoaded()) f.usage.RefreshAsync();
        QCOMPARE(f.send.Count(), 2u);
    }

    void lateReplyOfAnOlderRangeIsDropped() {
        Fixture f;
        // Counts the changes of the loading state over both requests. The second request starts
        // while the first is still loading, so it must not signal again.
        QSignalSpy loading(&f.usage, &UsageStatsViewModel::loadingChanged);
        f.usage.SetRangeAsync("24h");
        f.usage.SetRangeAsync("30d");
        QCOMPARE(f.send.Count(), 2u);
        QCOMPARE(f.send.At(0).Command.usage_query->range, std::string("24h"));
        QCOMPARE(f.send.At(1).Command.usage_query->range, std::string("30d"));
        QVERIFY(f.send.At(0).Token.is_cancelled());
        QVERIFY(!f.send.At(1).Token.is_cancelled());

        // 99 requests differ from the 6 of the valid reply, so a stale report that got through
        // could not be mistaken for the right one.
        auto stale = Sample(99);
        f.send.Answer(0, WithReport(stale));
        // The dropped reply must not end the loading state either, because the request for "30d"
        // is still open.
        QVERIFY(f.usage.Loading());
        QCOMPARE(f.usage.Report().summary.requests, 0);

        f.send.Answer(1, WithReport(Sample(6)));
        QVERIFY(!f.usage.Loading());
        QCOMPARE(f.usage.Report().summary.requests, 6);
        QCOMPARE(loading.count(), 2);  // on once, off once
    }

    void replyAfterDisposeIsDropped() {
        Fixture f;
        f.usage.RefreshAsync();
        f.usage.Dispose();
        QVERIFY(f.send.At(0).Token.is_cancelled());
        // The callback can still arrive after Dispose although the token is cancelled, so the view
        // model has to ignore it by itself.
        f.send.Answer(0, WithReport(Sample()));
        QCOMPARE(f.usage.Report().summary.requests, 0);
        // After Dispose neither an explicit refresh nor a visible revision change sends; the count
        // stays at the one command from before.
        f.usage.RefreshAsync();
        f.usage.OnUsageRevision(3, true);
        QCOMPARE(f.send.Count(), 1u);
    }

    void providerChangeSendsOneRequestWithoutModel() {
        Fixture f;
        f.usage.RefreshAsync();
        f.send.Answer(0, WithReport(Sample()));
        // The options are "All models", "claude-sonnet", "gpt-5", so index 2 is the last one.
        f.usage.selectModel(2);  // "gpt-5"
        QCOMPARE(f.send.Count(), 2u);
        QCOMPARE(f.send.Last().Command.usage_query->model, std::optional<std::string>("gpt-5"));
        f.send.Answer(1, WithReport(Sample()));

        f.usage.selectProvider(1);  // "anthropic"
        // One command, not two: the model is reset as part of the provider change, before the
        // query is built, and the reset does not trigger a request of its own.
        QCOMPARE(f.send.Count(), 3u);
        QCOMPARE(f.send.Last().Command.usage_query->provider,
                 std::optional<std::string>("anthropic"));
        QCOMPARE(f.send.Last().Command.usage_query->model, std::nullopt);
        QCOMPARE(f.usage.SelectedModel().label(), QStringLiteral("All models"));

        // The host no longer lists the chosen provider: it stays, last in the list.
        auto report = Sample();
        // With "anthropic" missing from the reply the options become "All providers", "openai",
        // "zeta" and then the kept "anthropic". The selection thereby moves from index 1 to 3
        // while the chosen provider stays the same.
        report.available_providers = {"openai", "zeta"};
        f.send.Answer(2, WithReport(report));
        QCOMPARE(f.send.Count(), 3u);  // rebuilding the lists sends nothing
        const auto& options = f.usage.ProviderOptions();
        QCOMPARE(options.size(), 4u);
        QCOMPARE(options[1].label(), QStringLiteral("openai"));
        QCOMPARE(options[2].label(), QStringLiteral("zeta"));
        QCOMPARE(options[3].label(), QStringLiteral("anthropic"));
        QCOMPARE(f.usage.SelectedProvider().label(), QStringLiteral("anthropic"));
        QCOMPARE(f.usage.selectedProviderIndex(), 3);

        // The list pushing no selection while refilled, or the same one again, sends nothing.
        f.usage.selectProvider(-1);
        f.usage.SetSelectedProvider(std::nullopt);
        // Index 3 is now the provider already selected.
        f.usage.selectProvider(3);
        QCOMPARE(f.send.Count(), 3u);
    }

    void scopeAndRepeatedChoicesSendNothing() {
        Fixture f;
        f.usage.SetScopeAsync(true);  // no project open
        QCOMPARE(f.send.Count(), 0u);
        QVERIFY(f.usage.AllProjectsSelected());
        QVERIFY(!f.usage.CanFilterProject());
        // A project of blanks only counts as no project.
        f.project = "   ";
        QVERIFY(!f.usage.CanFilterProject());
        // These three calls repeat the starting values: range "7d", all projects, metric "tokens".
        f.usage.SetRangeAsync("7d");
        f.usage.SetScopeAsync(false);
        f.usage.SetModelMetric("tokens");
        QCOMPARE(f.send.Count(), 0u);
        // Created after the repeated "tokens" call, so the count of 1 below belongs to the change
        // to "cost" alone.
        QSignalSpy metric(&f.usage, &UsageStatsViewModel::modelMetricChanged);
        f.usage.SetModelMetric("cost");
        QVERIFY(f.usage.isMetricCost());
        QCOMPARE(metric.count(), 1);
        QCOMPARE(f.send.Count(), 0u);  // the chart redraws from the report it has

        // Assigning the string signals nothing; the view model finds the project when
        // SetScopeAsync asks for it.
        f.project = "/work/app";
        f.usage.SetScopeAsync(true);
        QCOMPARE(f.send.Count(), 1u);
        QCOMPARE(f.send.Last().Command.usage_query->project,
                 std::optional<std::string>("/work/app"));
        QVERIFY(f.usage.CurrentProjectOnly());
    }

    void emptyErrorIsSuccessAndEmptyReportShowsEmptyState() {
        Fixture f;
        f.usage.RefreshAsync();
        QVERIFY(!f.usage.ShowEmpty());  // loading
        // Report and empty error text together: the empty text must not be taken for a failure, or
        // the report would not count as loaded.
        auto reply = WithReport(tov::UsageReport{});
        reply.error = "";
        f.send.Answer(0, reply);
        QVERIFY(f.usage.IsLoaded());
        QVERIFY(f.usage.error().isEmpty());
        QVERIFY(!f.usage.HasData());
        QVERIFY(f.usage.ShowEmpty());
        // Without any costed request the label is a dash, not a zero amount, as the cost is
        // unknown rather than nothing.
        QCOMPARE(f.usage.costLabel(), QStringLiteral("—"));
        QCOMPARE(f.usage.costDetail(), QStringLiteral("No provider-reported cost"));
        // Both shares have a zero divisor here, no requests and no input tokens, and must still
        // give "0%".
        QCOMPARE(f.usage.cacheTurnHitLabel(), QStringLiteral("0%"));
        QCOMPARE(f.usage.cacheTokenShareLabel(), QStringLiteral("0%"));

        // A reply with neither report nor error applies an empty report too.
        f.usage.RefreshAsync();
        f.send.Answer(1, tov::CommandReply{});
        QVERIFY(f.usage.ShowEmpty());
    }

    void errorKeepsTheOldReport() {
        Fixture f;
        f.usage.RefreshAsync();
        f.send.Answer(0, WithReport(Sample()));
        // A hidden revision change marks the loaded report as stale without sending. This lets the
        // check below show that a failed refresh does not make it current again.
        f.usage.OnUsageRevision(1, false);
        f.usage.RefreshAsync();
        f.send.Answer(1, WithError("Not connected to the host."));
        QCOMPARE(f.usage.error(), QStringLiteral("Not connected to the host."));
        QVERIFY(f.usage.HasData());
        QVERIFY(!f.usage.ShowEmpty());
        QVERIFY(!f.usage.IsLoaded());
        f.usage.RefreshAsync();
        QVERIFY(f.usage.error().isEmpty());  // cleared when the next request starts
    }

    void keyFigureTexts() {
        Fixture f;
        f.usage.RefreshAsync();
        // The texts follow from the summary: 10,000 + 2,300 tokens give "12.3K", 2,300 cached of
        // 10,000 input give "23%", 3 / 2 hits give "1 of 3 turns", and 9,000 ms over 3 requests
        // give "Avg 3s".
        auto report = Sample(3);
        report.summary.costed_requests = 3;
        report.summary.cost_usd = *tov::codec::Decimal::parse("0.015");
        f.send.Answer(0, WithReport(report));
        QCOMPARE(f.usage.totalTokensLabel(), QStringLiteral("12.3K"));
        QCOMPARE(f.usage.totalTokensDetail(), QStringLiteral("In 10K · Out 2.3K"));
        QCOMPARE(f.usage.cacheTurnHitDetail(), QStringLiteral("1 of 3 turns"));
        QCOMPARE(f.usage.cacheTokenShareLabel(), QStringLiteral("23%"));
        QCOMPARE(f.usage.costLabel(), QStringLiteral("$0.015"));
        QCOMPARE(f.usage.costDetail(), QStringLiteral("Reported for 3 requests"));
        QCOMPARE(f.usage.requestsLabel(), QStringLiteral("3"));
        QCOMPARE(f.usage.requestsDetail(), QStringLiteral("Avg 3s · 2 sessions"));

        f.usage.RefreshAsync();
        // WithReport takes its argument by value, so the same local report can be changed and sent
        // again. With fewer costed requests than requests the detail names both numbers.
        report.summary.costed_requests = 2;
        f.send.Answer(1, WithReport(report));
        QCOMPARE(f.usage.costDetail(), QStringLiteral("Reported for 2 of 3 requests"));

        const auto& rows = f.usage.ModelRows();
        QCOMPARE(rows.size(), 2u);
        // Built from the row's own counts, 2 hits of 4 requests, independent of the summary's 1 of
        // 3.
        QCOMPARE(rows[0].cacheTurnHits(), QStringLiteral("50% (2/4)"));
        QCOMPARE(rows[0].model(), QStringLiteral("claude-sonnet"));
        QCOMPARE(f.usage.SourceRows()[0].label(), QStringLiteral("Sessions"));
        QVERIFY(f.usage.HasSources());
    }

    void clearSendsTheScopeTheConfirmationNamed() {
        Fixture f;
        f.usage.RefreshAsync();
        f.send.Answer(0, WithReport(Sample()));
        f.usage.requestClear();
        QVERIFY(f.usage.ConfirmClear());
        QCOMPARE(f.usage.clearConfirmationText(),
                 QStringLiteral("Clear all saved usage statistics across all projects?"));
        f.usage.confirmClearCommand();
        QVERIFY(!f.usage.ConfirmClear());
        QCOMPARE(f.send.Last().Command.action, std::string("usage-clear"));
        // All projects is stated by the flag together with an absent project; the clear for one
        // project further down has the flag off and the path set.
        QVERIFY(f.send.Last().Command.all_projects);
        QCOMPARE(f.send.Last().Command.usage_query->project, std::nullopt);
        // The reply to a clear carries a report as well, and it replaces the one on display.
        f.send.Answer(1, WithReport(tov::UsageReport{}));
        QVERIFY(f.usage.ShowEmpty());

        f.project = "/work/app";
        f.usage.SetScopeAsync(true);
        f.send.Answer(2, WithReport(Sample()));
        f.usage.requestClear();
        QCOMPARE(f.usage.clearConfirmationText(),
                 QStringLiteral("Clear saved usage statistics for this project?"));
        // The project closes while the confirmation is open: what it named is what is cleared.
        f.project.clear();
        QCOMPARE(f.usage.clearConfirmationText(),
                 QStringLiteral("Clear saved usage statistics for this project?"));
        f.usage.confirmClearCommand();
        QVERIFY(!f.send.Last().Command.all_projects);
        QCOMPARE(f.send.Last().Command.usage_query->project,
                 std::optional<std::string>("/work/app"));

        // Any refresh closes the confirmation.
        f.usage.requestClear();
        f.usage.RefreshAsync();
        QVERIFY(!f.usage.ConfirmClear());
        f.usage.requestClear();
        f.usage.cancelClear();
        QVERIFY(!f.usage.ConfirmClear());
    }

    void offsetRoundsHalfToEven() {
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(3600), 60);
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(90), 2);    // 1.5 → 2
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(150), 2);   // 2.5 → 2
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(-90), -2);  // -1.5 → -2
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(-150), -2);
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(-19800), -330);
        // 31 / 60 is about 0.52, above the half, so it rounds up; plain integer division would
        // give 0.
        QCOMPARE(UsageStatsViewModel::RoundToMinutes(31), 1);
    }
};

// Run with TZ=Etc/GMT-1 (one hour east of UTC).
class ZoneTest : public QObject {
    Q_OBJECT

  private slots:
    // POSIX-style zone names have the sign reversed: Etc/GMT-1 lies at UTC+1, hence +60 and not
    // -60. The zone comes from the environment of the process, which is why this test has a class,
    // and so a CTest entry, of its own.
    void offsetEastOfUtcIsPositive() {
        Fixture f;
        f.usage.RefreshAsync();
        QCOMPARE(f.send.Last().Command.usage_query->time_zone_offset_minutes, 60);
    }
};

class PanelTest : public QObject {
    Q_OBJECT

    struct Shown {
        // Members are destroyed in reverse order: the window goes first, then the engine, then the
        // network factory, and the view model the QML is bound to goes last. Reordering them would
        // leave bindings or the engine with dangling pointers.
        Fixture f;
        theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
        QQmlApplicationEngine engine;
        std::unique_ptr<QQuickWindow> window;
        // Not owned; the panel lives and dies with the window.
        QQuickItem* panel = nullptr;

        explicit Shown(std::string project = {}, double width = 1000) {
            // Set before the QML is created, because the bindings read the project while they are
            // first evaluated and a later assignment to the string signals nothing.
            f.project = std::move(project);
            theme::prepare(engine, network);
            QQmlComponent component(&engine);
            component.setData(R"(
import QtQuick
import Brelk.Usage
Window {
    id: root
    required property UsageStatsViewModel usage
    width: 1000; height: 900; visible: true
    UsagePanel { objectName: "panel"; anchors.fill: parent; usage: root.usage }
})",
                              QUrl());
            // The root declares usage as a required property, so it has to be supplied at
            // creation; setting it afterwards would be too late.
            auto* object =
                component.createWithInitialProperties({{"usage", QVariant::fromValue(&f.usage)}});
            if (!object) qWarning() << component.errors();
            // The caller owns an object created by a QQmlComponent, so the unique_ptr takes it
            // over.
            window.reset(qobject_cast<QQuickWindow*>(object));
            window->setWidth(static_cast<int>(width));
            panel = window->findChild<QQuickItem*>("panel");
            if (!QTest::qWaitForWindowExposed(window.get()))
                qWarning() << "the window was never shown";
        }
        // Searches the object tree by objectName and gives null for an unknown name.
        QQuickItem* Find(const char* name) const { return panel->findChild<QQuickItem*>(name); }
        // The item must exist even while hidden, since the pointer is used unchecked. isVisible is
        // the effective state, so it is also false when a parent is hidden.
        bool Visible(const char* name) const { return Find(name)->isVisible(); }
    };

  private slots:
    // Qt Test runs widthTable once per row. The rows come in pairs around each limit: KPI columns
    // change at 340, 540 and 880, chart columns at 820, and compact ends at 520.
    void widthTable_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("kpi");
        QTest::addColumn<int>("charts");
        QTest::addColumn<bool>("compact");
        QTest::newRow("879") << 879.0 << 3 << 2 << false;
        QTest::newRow("880") << 880.0 << 5 << 2 << false;
        QTest::newRow("539") << 539.0 << 2 << 1 << false;
        QTest::newRow("540") << 540.0 << 3 << 1 << false;
        QTest::newRow("339") << 339.0 << 1 << 1 << true;
        QTest::newRow("340") << 340.0 << 2 << 1 << true;
        QTest::newRow("819") << 819.0 << 3 << 1 << false;
        QTest::newRow("820") << 820.0 << 3 << 2 << false;
        QTest::newRow("519") << 519.0 << 2 << 1 << true;
        QTest::newRow("520") << 520.0 << 2 << 1 << false;
        // Zero is a special case: the columns are those of a narrow panel, but it does not count
        // as compact although it is below 520.
        QTest::newRow("0") << 0.0 << 1 << 1 << false;
    }
    void widthTable() {
        QFETCH(double, width);
        QFETCH(int, kpi);
        QFETCH(int, charts);
        QFETCH(bool, compact);
        QCOMPARE(UsagePanelLayout::KpiColumns(width), kpi);
        QCOMPARE(UsagePanelLayout::ChartColumns(width), charts);
        QCOMPARE(UsagePanelLayout::Compact(width), compact);
    }

    void gridsFollowTheBodyWidth() {
        Shown shown("/work/app");
        QVERIFY(shown.panel);
        QVERIFY(shown.Visible("scopeButtons"));
        shown.f.usage.RefreshAsync();
        shown.f.send.Answer(0, WithReport(Sample()));
        auto* body = shown.Find("body");
        // The limits apply to the body, not the window. The difference is measured once and added
        // to each target, so the body gets the wanted width: with a difference of 40, a body of
        // 880 needs a window of 920.
        const double chrome = shown.window->width() - body->width();
        shown.window->setWidth(static_cast<int>(880 + chrome));
        // The resize reaches the grid through the event loop, so the first check polls. Once it
        // holds, the others are compared directly.
        QTRY_COMPARE(shown.Find("KpiGrid")->property("columns").toInt(), 5);
        QCOMPARE(shown.Find("ChartsGrid")->property("columns").toInt(), 2);
        QVERIFY(!shown.panel->property("compact").toBool());
        // 500 lies at or above 340 and below 540 for two KPI columns, below 820 for one chart
        // column, and below 520 for compact.
        shown.window->setWidth(static_cast<int>(500 + chrome));
        QTRY_COMPARE(shown.Find("KpiGrid")->property("columns").toInt(), 2);
        QCOMPARE(shown.Find("ChartsGrid")->property("columns").toInt(), 1);
        QVERIFY(shown.panel->property("compact").toBool());
    }

    void statesShowTheirParts() {
        Shown shown;  // no project: the scope buttons are hidden
        QVERIFY(shown.panel);
        QVERIFY(shown.Visible("emptyState"));
        QVERIFY(!shown.Visible("data"));
        QVERIFY(!shown.Visible("scopeButtons"));

        shown.f.usage.RefreshAsync();  // loading: no empty state, Refresh disabled
        QVERIFY(!shown.Visible("emptyState"));
        shown.f.send.Answer(0, WithReport(Sample()));
        QVERIFY(shown.Visible("data"));
        QVERIFY(shown.Visible("sources"));
        QVERIFY(shown.Visible("clearButton"));
        QVERIFY(shown.Find("clearButton")->isEnabled());
        QVERIFY(shown.Find("refreshButton")->isEnabled());
        shown.f.usage.RefreshAsync();
        QVERIFY(!shown.Find("clearButton")->isEnabled());
        QVERIFY(!shown.Find("refreshButton")->isEnabled());
        shown.f.send.Answer(1, WithError("usage store is busy"));
        QVERIFY(shown.Visible("errorBanner"));
        QVERIFY(shown.Visible("data"));  // the old report stays below the banner
        // Item positions are updated by a later layout pass, so height and position are polled
        // instead of read at once.
        QTRY_VERIFY(shown.Find("errorBanner")->height() > 0);
        QTRY_VERIFY(shown.Find("errorBanner")->y() + shown.Find("errorBanner")->height() <=
                    shown.Find("data")->y());

        shown.f.usage.requestClear();
        QVERIFY(shown.Visible("confirmation"));
        // Emits the button's signal directly, which runs the QML handler without depending on
        // mouse coordinates.
        QVERIFY(QMetaObject::invokeMethod(shown.Find("confirmClearButton"), "clicked"));
        QCOMPARE(shown.f.send.Last().Command.action, std::string("usage-clear"));
    }

    void namesAndErrorsArePlainText() {
        Shown shown;
        shown.f.usage.RefreshAsync();
        auto report = Sample();
        // The name looks like markup: a text item that detects rich text would render it bold
        // instead of showing the tags.
        report.models[0].model = "<b>bold</b>";
        report.available_models = {"<b>bold</b>"};
        shown.f.send.Answer(0, WithReport(report));
        shown.f.usage.RefreshAsync();
        shown.f.send.Answer(1, WithError("<i>store</i> failed"));
        int found = 0;
        QList<QQuickItem*> items{shown.panel};
        // Breadth-first walk of the visual tree. The list grows while it is read, so the loop uses
        // an index and checks the size anew each time; iterators would be invalidated. Following
        // childItems also reaches delegates that a search by object parent can miss.
        for (qsizetype i = 0; i < items.size(); ++i) items += items[i]->childItems();
        for (auto* item : items) {
            const QString text = item->property("text").toString();
            // The class is checked by name because QQuickText is not part of Qt's public C++ API.
            // Other items can carry the same text property but have no textFormat to check.
            if (!item->inherits("QQuickText") ||
                (text != "<b>bold</b>" && text != "<i>store</i> failed"))
                continue;
            ++found;
            QCOMPARE(item->property("textFormat").toInt(), 0);  // plain text
        }
        // Without this count the test would pass if no text item matched at all.
        QVERIFY(found >= 2);
    }

    void clearNeedsTheConfirmation() {
        Fixture f;
        f.usage.RefreshAsync();
        f.send.Answer(0, WithReport(Sample()));
        f.usage.confirmClearCommand();  // the confirmation is not open
        // The only command is the refresh; confirming without a preceding requestClear sends
        // nothing.
        QCOMPARE(f.send.Count(), 1u);
    }

    void pickersWriteBackOnlyWhenChosen() {
        Shown shown;
        shown.f.usage.RefreshAsync();
        shown.f.send.Answer(0, WithReport(Sample()));
        auto* providers = shown.Find("providerPicker");
        // "All providers" plus the two of the report.
        QCOMPARE(providers->property("count").toInt(), 3);
        QCOMPARE(providers->property("currentIndex").toInt(), 0);
        // Filling the list and setting its index must not be taken for a choice by the user; the
        // count is still that of the refresh.
        QCOMPARE(shown.f.send.Count(), 1u);
        // A Qt Quick Controls ComboBox emits activated when the user picks an entry, unlike a
        // change of currentIndex made by code. Index 2 is "openai".
        QVERIFY(QMetaObject::invokeMethod(providers, "activated", Q_ARG(int, 2)));
        QCOMPARE(shown.f.send.Count(), 2u);
        QCOMPARE(shown.f.send.Last().Command.usage_query->provider,
                 std::optional<std::string>("openai"));
        auto report = Sample();
        // The rebuilt list is "All providers", "anthropic" and then the kept "openai", so the
        // picker must be at index 2 again after the refill.
        report.available_providers = {"anthropic"};
        shown.f.send.Answer(1, WithReport(report));
        QCOMPARE(providers->property("currentIndex").toInt(), 2);  // kept, listed last
        QCOMPARE(shown.f.send.Count(), 2u);
    }
};

// The first argument names the test class to run, which is how one executable serves several CTest
// entries; the remaining arguments go to Qt Test. Without a name all classes run in one process,
// and ZoneTest then needs its time zone set for the whole run.
int RunTests(int argc, char** argv) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication app(argc, argv);
    theme::install(app);
    // Read after the application is constructed, since QGuiApplication removes the options it
    // knows, such as -platform, from argc and argv. Before that, argv[1] could be one of those.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList args;
    // qExec expects the program name as the first entry, so it is put back in front and the class
    // name is left out.
    args << QString::fromLocal8Bit(argv[0]);
    for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    int status = 0;
    auto run = [&](QObject&& test, const char* name) {
        // qExec returns the number of failed tests. Combining with OR keeps a failure of an
        // earlier class, but the result is only zero or non-zero, not a total: 2 and 2 failures
        // give 2.
        if (only.isEmpty() || only == QLatin1String(name)) status |= QTest::qExec(&test, args);
    };
    run(StatsTest(), "StatsTest");
    run(ZoneTest(), "ZoneTest");
    run(PanelTest(), "PanelTest");
    return status;
}

}  // namespace usage_stats_tests

#include "usage_stats_tests.moc"
