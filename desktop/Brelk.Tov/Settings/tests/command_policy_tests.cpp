// Tests of the command-policy editor's model over a scripted send: rows from rules and rules
// from rows, the document the rows describe, loading once per scope and project, saving with
// validation, resetting, customizing a project and the enforcement notes. Run one class by
// name: brelk-tov-settings-tests PolicyRowsTest.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "command_policy_view_model.hpp"
#include "scripted_send.hpp"
#include "test_runner.hpp"

using namespace brelk;
using namespace brelk::desktop;
using brelk::desktop::testing::ScriptedVerbSend;

namespace {

// Sets just the pattern, action and scope. The id, label and regex flag keep their defaults, so a
// test that needs one of them sets it on the returned rule.
tov::CommandRule Rule(std::string pattern, std::string action, std::string scope = "any") {
    tov::CommandRule rule;
    rule.pattern = std::move(pattern);
    rule.action = std::move(action);
    rule.scope = std::move(scope);
    return rule;
}

// Builds a host answer. Leaving `project` out means the project has no policy of its own and
// inherits the global one, which is what decides between the banner and the editor in project
// scope.
tov::CommandPolicySnapshot Snapshot(
    std::vector<tov::CommandRule> global,
    std::optional<std::vector<tov::CommandRule>> project = std::nullopt,
    std::string enforcement = "linux_landlock") {
    tov::CommandPolicySnapshot snapshot;
    snapshot.global.commands = std::move(global);
    // Tests whether a list was given, not whether it has entries: an empty list still creates a
    // project policy, one without command rules.
    if (project) {
        snapshot.project = tov::CommandPolicyConfig{};
        snapshot.project->commands = std::move(*project);
    }
    snapshot.platform_enforcement = std::move(enforcement);
    return snapshot;
}

// Makes a scripted reply that ignores the command and answers with the same snapshot however often
// it is called.
std::function<Result<tov::CommandReply>(const tov::TovCommand&)> With(
    tov::CommandPolicySnapshot snapshot) {
    // Captured by value, because the handler is stored in the send's reply table and runs long
    // after the argument is gone.
    return [snapshot](const tov::TovCommand&) {
        tov::CommandReply reply;
        reply.command_policy = snapshot;
        return Result<tov::CommandReply>(reply);
    };
}

}  // namespace

// Rows and documents without a host: the scripted send is here because the model's constructor
// wants one, and no test in this class sets up a reply.
class PolicyRowsTest : public QObject {
    Q_OBJECT

  private slots:
    // The action choices are ordered allow, ask, deny, so the rows run from 0 to 2. The lookup
    // goes by the stored word and minds case: "Ask" is a label, its word is "ask", hence -1.
    void choiceRows_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("row");
        QTest::newRow("first") << "allow" << 0;
        QTest::newRow("last") << "deny" << 2;
        QTest::newRow("a label is no word") << "Ask" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void choiceRows() {
        QFETCH(QString, value);
        QFETCH(int, row);
        ScriptedVerbSend send;
        const CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        const PolicyChoiceList rows;
        QCOMPARE(rows.indexOf(policy.actionChoices(), value), row);
        // The list holds the very text that is looked up, yet as a bare string and not as a policy
        // choice, so the result is -1 in each data row.
        QCOMPARE(rows.indexOf({QVariant(value)}, value), -1);  // only choices match
    }
    void commandRowsFromRules_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("shownAction");
        QTest::addColumn<QString>("shownScope");
        QTest::newRow("known words") << "deny"
                                     << "outside_workspace"
                                     << "Deny"
                                     << "Outside project";
        // Words are matched with case. "Deny" is not "deny" and falls back to Ask, and "ANY" falls
        // back to Anywhere, the same result as for the unknown and empty words below.
        QTest::newRow("capitalized") << "Deny"
                                     << "ANY"
                                     << "Ask"
                                     << "Anywhere";
        QTest::newRow("unknown") << "block"
                                 << ""
                                 << "Ask"
                                 << "Anywhere";
    }
    // Takes a rule through a row and back. Opening a rule and saving it is therefore not neutral:
    // the pattern is trimmed, unknown words are replaced and the label is dropped.
    void commandRowsFromRules() {
        QFETCH(QString, action);
        QFETCH(QString, scope);
        QFETCH(QString, shownAction);
        QFETCH(QString, shownScope);
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // The blanks around the pattern tell the two forms apart: the row keeps them for display,
        // and ToRule takes them off.
        tov::CommandRule rule = Rule("  git push ", action.toStdString(), scope.toStdString());
        rule.id = "r1";
        rule.label = "Pushes";
        CommandRuleRow row(rule, policy.ActionChoices(), policy.ScopeChoices());
        QCOMPARE(row.action().Label, shownAction);
        QCOMPARE(row.scope().Label, shownScope);
        QCOMPARE(row.pattern(), QStringLiteral("  git push "));  // shown as stored
        const tov::CommandRule back = row.ToRule();
        QCOMPARE(back.pattern, std::string("git push"));
        // For the "block" case the row shows Ask, so "ask" is what comes back and the original
        // word is lost.
        QCOMPARE(back.action, row.action().Value);  // the shown word is saved
        QCOMPARE(back.id, std::optional<std::string>("r1"));
        // The label "Pushes" set above does not survive the round trip, while the id does.
        QVERIFY(!back.label.has_value());
    }

    // The built-in rules for Windows commands keep their ids and stored form and are marked;
    // any other rule, a copy under another id included, is not.
    void windowsRulesAreMarkedAndKept() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // The pattern alone does not earn the mark: diskpart is marked under default.diskpart but
        // not under my.diskpart, and "reg delete" without an id is not marked either.
        const std::vector<std::tuple<std::optional<std::string>, std::string, bool>> cases = {
            {"default.format-volume", "Format-Volume", true},
            {"default.diskpart", "diskpart", true},
            {"default.reg-delete", "reg delete", true},
            {"default.git-push", "git push", false},
            {"my.diskpart", "diskpart", false},
            {std::nullopt, "reg delete", false},
        };
        for (const auto& [id, pattern, windows] : cases) {
            tov::CommandRule rule = Rule(pattern, "deny", "any");
            rule.id = id;
            CommandRuleRow row(rule, policy.ActionChoices(), policy.ScopeChoices());
            // The pattern is passed as the failure message, since a loop over cases has no data
            // row name to tell which one failed.
            QVERIFY2(row.windowsOnly() == windows, pattern.c_str());
            // Reads the same flag by property name, as a QML view would. An undeclared property
            // would give an invalid variant, which reads as false, so the true cases also prove
            // that it is declared.
            QVERIFY2(row.property("windowsOnly").toBool() == windows, pattern.c_str());
            const tov::CommandRule back = row.ToRule();
            QCOMPARE(back.id, id);
            QCOMPARE(back.pattern, pattern);
        }
    }

    void pathRowsAndExcludes() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        tov::PathRule rule;
        rule.pattern = "**/.env.*";
        rule.access = "everything";
        rule.action = "deny";
        rule.excludes = {"**/.env.example", "**/.env.sample"};
        PathRuleRow row(rule, policy.AccessChoices(), policy.ActionChoices());
        QCOMPARE(row.access().Label, QStringLiteral("Read & write"));
        QCOMPARE(row.action().Label, QStringLiteral("Deny"));
        QCOMPARE(row.excludes(), QStringLiteral("**/.env.example, **/.env.sample"));
        row.setExcludes(QStringLiteral(" a/** ,, b/*  , a/** ,"));
        QCOMPARE(row.ToRule().excludes, (std::vector<std::string>{"a/**", "b/*", "a/**"}));
        // A null string is accepted as a pattern and reads back as empty text.
        row.setPattern(QString());
        QCOMPARE(row.pattern(), QStringLiteral(""));
    }

    // Fills each kind of row with good and blank entries, then checks what BuildConfig keeps.
    void documentFromRows() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        policy.AddCommandRule();
        policy.AddCommandRule();
        policy.AddPathRule();
        policy.Commands().at(0)->setPattern(QStringLiteral(" sudo "));
        policy.Commands().at(1)->setPattern(QStringLiteral("   "));  // blank: dropped
        // The five names cover trimming, blanks and duplicates. " API_KEY " becomes API_KEY, the
        // empty one goes, and api_key and Secret_* repeat earlier names in another case. The first
        // spelling wins, so two names are left.
        for (const char* name : {" API_KEY ", "", "api_key", "SECRET_*", "Secret_*"}) {
            policy.AddEnvRule();
            // New rows are appended, so the last index is the row just added.
            policy.HiddenEnv()
                .at(policy.HiddenEnv().size() - 1)
                ->setPattern(QString::fromUtf8(name));
        }
        // Index 2 is deny in the allow, ask, deny order.
        policy.setWriteOutside(policy.ActionChoices()[2]);
        policy.setPolicyEnabled(false);
        const tov::CommandPolicyConfig config = policy.BuildConfig();
        QCOMPARE(config.schema_version, 1);
        // Switching the policy off changes just this flag. The rules below are still in the
        // document, so they are not lost while it is disabled.
        QVERIFY(!config.enabled);
        QCOMPARE(config.write_outside_workspace, std::string("deny"));
        QCOMPARE(config.commands.size(), 1u);
        QCOMPARE(config.commands[0].pattern, std::string("sudo"));
        // Nobody set an action or scope on this row, so ask and any are what a newly added row
        // starts with.
        QCOMPARE(config.commands[0].action, std::string("ask"));
        QCOMPARE(config.commands[0].scope, std::string("any"));
        QVERIFY(!config.commands[0].id.has_value());
        QVERIFY(config.paths.empty());  // the added path row is still blank
        QCOMPARE(config.hidden_env, (std::vector<std::string>{"API_KEY", "SECRET_*"}));
    }

    void removingRows() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        policy.ApplyConfig([] {
            tov::CommandPolicyConfig config;
            config.commands = {Rule("a", "allow"), Rule("b", "deny"), Rule("c", "ask")};
            return config;
        }());
        // The pointer is kept for the second removal below, where the list no longer holds that
        // row. RemoveCommandRule has to look it up first and leave the list alone when it is not
        // found.
        CommandRuleRow* middle = policy.Commands().at(1);
        policy.RemoveCommandRule(middle);
        QCOMPARE(policy.Commands().size(), 2u);
        QCOMPARE(policy.Commands().at(1)->pattern(), QStringLiteral("c"));
        policy.RemoveCommandRule(middle);  // not listed any more: nothing happens
        QCOMPARE(policy.Commands().size(), 2u);
    }

    void unknownWriteOutsideShowsAsk() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        tov::CommandPolicyConfig config;
        // Capitalized on purpose: a word that is not exactly "allow" must not open writing outside
        // the project, so it is shown as ask.
        config.write_outside_workspace = "Allow";
        policy.ApplyConfig(config);
        QCOMPARE(policy.writeOutside().Value, std::string("ask"));
    }
};

// The model's exchange with the host. The scripted send answers within the call unless a verb is
// held, so results can be checked on the next line without an event loop.
class PolicyTest : public QObject {
    Q_OBJECT

  private slots:
    void globalLoadsOnceUntilInvalidated() {
        ScriptedVerbSend send;
        send.replies["policy-get"] = With(Snapshot({Rule("git push", "ask")}));
        // The last argument picks the scope: false edits the global policy, true the project's
        // own.
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        QVERIFY(policy.showEditor());
        QVERIFY(policy.showResetGlobal());
        QVERIFY(!policy.showInheritBanner());
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 1u);
        // The request names the current project even though this model edits the global policy.
        QCOMPARE(send.sent.back().project, std::string("/work/app"));
        QCOMPARE(policy.Commands().size(), 1u);
        // Another project does not make the global policy stale, so the next call sends nothing.
        // Only after Invalidate does the count go from 1 to 2.
        send.project = "/work/other";
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 1u);
        policy.Invalidate();
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 2u);
    }

    void projectReloadsPerRootAndNeedsOne() {
        ScriptedVerbSend send;
        send.replies["policy-get"] = With(Snapshot({Rule("sudo", "deny")}));
        CommandPolicyViewModel policy(send.Send(), send.Project(), true);
        QVERIFY(policy.showInheritBanner());
        QVERIFY(!policy.showEditor());
        policy.EnsureLoadedAsync({});
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 1u);
        QVERIFY(policy.showInheritBanner());  // inherits
        QCOMPARE(policy.Commands().at(0)->pattern(),
                 QStringLiteral("sudo"));  // the global rules, hidden
        // Differs from /work/app in case alone and still counts as another root, so the policy is
        // loaded again.
        send.project = "/work/App";
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 2u);
        // A root of blanks counts as no project. Load, save and reset all return without sending,
        // so the total stays at 2, and they leave neither a busy state nor a fault behind.
        send.project = "  ";
        policy.EnsureLoadedAsync({});
        policy.SaveAsync();
        policy.ResetAsync();
        QCOMPARE(send.sent.size(), 2u);
        QVERIFY(!policy.isBusy());
        QVERIFY(policy.fault().isEmpty());
    }

    void replyWithoutSnapshotStaysUnloaded() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // No reply is set up for policy-get, so the answer carries no snapshot. The model does not
        // take that as loaded, and the second call asks again.
        policy.EnsureLoadedAsync({});
        QVERIFY(!policy.IsLoaded());
        policy.EnsureLoadedAsync({});
        QCOMPARE(send.Count("policy-get"), 2u);
    }

    void hostErrorIsTheFault() {
        ScriptedVerbSend send;
        send.replies["policy-get"] = [](const tov::TovCommand&) {
            // The call itself succeeds and the failure is inside the reply, so the model must look
            // at both. The reply's text becomes the fault unchanged.
            return Result<tov::CommandReply>(
                tov::CommandReply::failure("Not connected to the host. gone"));
        };
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // Holding the verb keeps the request open until Complete, the only way to see the busy
        // state when replies otherwise come at once.
        send.held.insert("policy-get");
        policy.EnsureLoadedAsync({});
        QVERIFY(policy.isBusy());
        send.Complete();
        QVERIFY(!policy.isBusy());
        QCOMPARE(policy.fault(), QStringLiteral("Not connected to the host. gone"));
        QVERIFY(policy.hasFault());
        QVERIFY(!policy.IsLoaded());
    }

    // A save sends the whole document built from the rows, not the single change, and `done` runs
    // once the reply has been handled.
    void saveSendsTheNormalizedDocument() {
        ScriptedVerbSend send;
        tov::CommandPolicySnapshot stored = Snapshot({Rule("git push", "deny")});
        send.replies["policy-save-global"] = With(stored);
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        policy.AddCommandRule();
        policy.Commands().at(0)->setPattern(QStringLiteral("git push"));
        policy.Commands().at(0)->setAction(policy.ActionChoices()[2]);
        bool done = false;
        policy.SaveAsync([&] { done = true; });
        QVERIFY(done);
        QCOMPARE(send.Count("policy-save-global"), 1u);
        const auto& sent = send.sent.back();
        QVERIFY(sent.command_policy.has_value());
        QCOMPARE(sent.command_policy->commands.size(), 1u);
        QCOMPARE(sent.command_policy->commands[0].pattern, std::string("git push"));
        QCOMPARE(sent.command_policy->commands[0].action, std::string("deny"));
        QCOMPARE(policy.status(), QStringLiteral("Policy saved."));
        QVERIFY(policy.hasStatus());
    }

    // What the shared validator refuses reaches the fault as its fixed text, and nothing is sent.
    void saveValidation_data() {
        QTest::addColumn<QString>("writeOutside");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("fault");
        QTest::newRow("write-outside word")
            << "sometimes"
            << "any" << false
            << "Invalid WriteOutsideWorkspace 'sometimes'; expected allow, ask or deny.";
        QTest::newRow("scope")
            << "ask"
            << "inside" << false
            << "Invalid command scope 'inside'; expected any or outside_workspace.";
        QTest::newRow("regex") << "ask"
                               << "any" << true << "Invalid regex pattern '[a-': ";
    }
    void saveValidation() {
        QFETCH(QString, writeOutside);
        QFETCH(QString, scope);
        QFETCH(bool, regex);
        QFETCH(QString, fault);
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // The setter takes a choice that is not in the list, which is how a bad word reaches the
        // validator. ApplyConfig would have turned it into ask.
        policy.setWriteOutside(PolicyChoice{writeOutside.toStdString(), writeOutside});
        policy.AddCommandRule();
        CommandRuleRow& row = *policy.Commands().at(0);
        // As plain text this pattern is acceptable. It is an unclosed bracket, and so an error,
        // just in the case that turns the regex flag on.
        row.setPattern(QStringLiteral("[a-"));
        row.setScope(PolicyChoice{scope.toStdString(), scope});
        row.setIsRegex(regex);
        policy.SaveAsync();
        QVERIFY(send.sent.empty());
        QVERIFY2(policy.fault().startsWith(fault), qPrintable(policy.fault()));
        QVERIFY(!policy.isBusy());
        QVERIFY(policy.status().isEmpty());
    }

    // The save is answered without a snapshot. The rows as edited must then stay, since there is
    // nothing newer to replace them with.
    void saveWithoutSnapshotKeepsTheRows() {
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), true);
        policy.CustomizeForProject();
        const auto rows = policy.Commands().size();
        QVERIFY(rows > 0);  // the built-in policy before any load
        policy.Commands().at(0)->setPattern(QStringLiteral("rm -rf /tmp"));
        policy.SaveAsync();
        QCOMPARE(send.Count("policy-save-project"), 1u);
        QCOMPARE(policy.status(), QStringLiteral("Policy saved."));
        QCOMPARE(policy.Commands().at(0)->pattern(), QStringLiteral("rm -rf /tmp"));
        // The project still counts as having its own policy after such a save. Otherwise the
        // editor would give way to the inherit banner.
        QVERIFY(policy.showEditor());
        QVERIFY(policy.showResetProject());
    }

    void projectResetReturnsToTheBanner() {
        ScriptedVerbSend send;
        // The project has its own rule "b" beside the global "a", and the rows show "b": a project
        // policy is shown in place of the global one, not merged with it.
        send.replies["policy-get"] =
            With(Snapshot({Rule("a", "ask")}, std::vector{Rule("b", "deny")}));
        // The reply to the reset has no project policy, and that absence brings the banner back.
        send.replies["policy-reset-project"] = With(Snapshot({Rule("a", "ask")}));
        CommandPolicyViewModel policy(send.Send(), send.Project(), true);
        policy.EnsureLoadedAsync({});
        QVERIFY(policy.showEditor());
        QCOMPARE(policy.Commands().at(0)->pattern(), QStringLiteral("b"));
        policy.ResetAsync();
        QCOMPARE(policy.status(), QStringLiteral("Policy reset to defaults."));
        QVERIFY(policy.showInheritBanner());
        // A reset carries no document, unlike a save: the verb alone says what to do.
        QVERIFY(!send.sent.back().command_policy.has_value());
    }

    void customizeStartsFromTheGlobalPolicy() {
        ScriptedVerbSend send;
        send.replies["policy-get"] = With(Snapshot({Rule("only-global", "allow")}));
        CommandPolicyViewModel policy(send.Send(), send.Project(), true);
        policy.EnsureLoadedAsync({});
        // Attached after the load, so it counts just what CustomizeForProject emits.
        QSignalSpy scope(&policy, &CommandPolicyViewModel::scopeStateChanged);
        policy.CustomizeForProject();
        QCOMPARE(scope.count(), 1);
        QVERIFY(policy.showEditor());
        QCOMPARE(policy.Commands().size(), 1u);
        QCOMPARE(policy.Commands().at(0)->pattern(), QStringLiteral("only-global"));
        // The one message is the earlier policy-get. The copied rules reach the host with a later
        // save, not by customizing.
        QCOMPARE(send.sent.size(), 1u);  // local only
    }

    void enforcementNotes_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("sandbox");
        QTest::newRow("windows") << "windows_guardrail"
                                 << "On Windows" << true;
        QTest::newRow("macos") << "macos_sandbox"
                               << "On macOS" << false;
        QTest::newRow("linux") << "linux_landlock"
                               << "On Linux" << true;
        // An unknown level gets the Windows note but not the sandbox option, so the note and the
        // option are chosen separately.
        QTest::newRow("other") << "bsd_pledge"
                               << "On Windows" << false;
    }
    void enforcementNotes() {
        QFETCH(QString, level);
        QFETCH(QString, start);
        QFETCH(bool, sandbox);
        ScriptedVerbSend send;
        CommandPolicyViewModel policy(send.Send(), send.Project(), false);
        // The model starts with the Linux note, so the Windows and macOS cases show that the
        // snapshot changes it. The Linux case alone could not.
        QVERIFY(policy.platformEnforcementNote().startsWith(
            QStringLiteral("On Linux")));  // before a load
        policy.ApplySnapshot(Snapshot({}, std::nullopt, level.toStdString()));
        QVERIFY(policy.platformEnforcementNote().startsWith(start));
        QCOMPARE(policy.showWindowsWriteSandboxOption(), sandbox);
    }
};

// A new test class has to be added here to run. The number of failures is returned, so 0 means
// that what ran has passed.
int RunCommandPolicyTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<PolicyRowsTest>();
    tests.Run<PolicyTest>();
    return tests.Failures();
}

#include "command_policy_tests.moc"
