// Tests of the tab factory under a real shell over the scripted link: which tab
// each kind makes, the refused kinds, terminals without a host record, and the
// picture and text previews from the files pane.

#include "shell_tab_kinds.hpp"

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "active_flows_tab_view_model.hpp"
#include "archived_session_tab_view_model.hpp"
#include "board_tab_view_model.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "file_tab_view_model.hpp"
#include "flow_tab_view_model.hpp"
#include "git_shell_tab.hpp"
#include "hook_editor_tab_view_model.hpp"
#include "hook_rail.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "routine_history_tab_view_model.hpp"
#include "routine_rail.hpp"
#include "session_shell_tab.hpp"
#include "settings_view_model.hpp"
#include "shell_hook_rail.hpp"
#include "shell_rig.hpp"
#include "shell_routine_rail.hpp"
#include "subagent_tab_view_model.hpp"
#include "terminal_tab_view_model.hpp"
#include "test_runner.hpp"
#include "text_file_tab_view_model.hpp"

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

// A shell over the scripted link whose tabs come from the factory under test. Member order
// matters: `drafts` takes its folder from `rig.paths`, and `kinds` takes `drafts`, so both must be
// declared after what they read.
struct KindsRig {
    Rig rig;
    // Shared with the tabs, so a test can read back a draft that a tab wrote, or plant one before
    // pruning.
    std::shared_ptr<const TextFileDraftStore> drafts = std::make_shared<const TextFileDraftStore>(
        std::filesystem::path(rig.paths.Root) / "drafts");
    // No logger, no autostart and an expired terminal transport: the settings tab works on the
    // disabled registration, and terminal tabs show their facts without connecting to output.
    ShellTabKinds kinds{nullptr, nullptr, {}, drafts};
    ShellViewModel* shell = nullptr;

    // The order breaks a circle: the factory must be in `rig.create` before `Make` builds the
    // shell, while `Attach` needs the finished shell. Until `Attach` has run `Create` refuses
    // every key, so it comes before the project is selected and the link connects.
    explicit KindsRig(std::vector<std::string> ids = {"s1"}) {
        rig.create = kinds.Factory();
        shell = &rig.Make();
        kinds.Attach(shell);
        // Scripted before `Connect`, so the first listing already finds its answer. This view has
        // revision 1; tests that deliver a further view number it from 2 up.
        rig.link.replies["list"] = ReplyWith({.view = View(rig.p1, 1, ids)});
        shell->SelectProject(rig.p1);
        rig.link.Connect();
    }
};

}  // namespace

class KindsTest : public QObject {
    Q_OBJECT
  private slots:
    // Checks the concrete class behind a key, and that session and subagent tabs work on the
    // shell's own subagent lists.
    void eachKindMakesItsTab() {
        KindsRig k;
        // The Git tab is reached through the shell without opening a key first, yet it must come
        // from the same factory.
        QVERIFY(qobject_cast<GitShellTab*>(k.shell->Git()) != nullptr);
        k.shell->Open({"session", "s1"}, {});
        auto* session = qobject_cast<SessionShellTab*>(k.shell->ActiveTab());
        QVERIFY(session != nullptr);
        // Compares addresses, not contents: the tab must hold the very list the shell keeps under
        // the tab's key. A list of its own would look equal while empty and then miss the shell's
        // updates.
        QCOMPARE(session->session()->subagents(), k.shell->Subagents().Find({"session", "s1"}));
        k.shell->Open({"flow", k.rig.p1 + "/a.brelkflow"}, {});
        QVERIFY(qobject_cast<FlowTabViewModel*>(k.shell->ActiveTab()) != nullptr);
        k.shell->Open({"subagent", "s1/A"}, {});
        auto* subagent = qobject_cast<SubagentTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(subagent != nullptr);
        QCOMPARE(subagent->subagents(),
                 static_cast<QObject*>(k.shell->Subagents().Find({"subagent", "s1/A"})));
        // Opening the tab is enough to ask the host about the subagent; nothing else here sends
        // the command.
        QVERIFY(!k.rig.link.SentOf("inspect-subagent").empty());
        // These kinds are checked here by key and title alone; their classes are checked in the
        // tests further down. The id "new" needs no record on the host, unlike another unknown id,
        // which is refused as not found.
        for (const TabKey& key : {TabKey{"board", k.rig.p1}, TabKey{"active-flows", k.rig.p1},
                                  TabKey{"settings", "settings"}, TabKey{"routine-edit", "new"},
                                  TabKey{"hook-edit", "new"}}) {
            k.shell->Open(key, {});
            QCOMPARE(k.shell->ActiveTab()->key(), key);
            QVERIFY(!k.shell->ActiveTab()->title().isEmpty());
        }
    }

    // A saved session with a `read_only_reason` must open for reading from its history entry,
    // without an attempt to bring it back.
    void anArchivedSessionThatCannotRunOpensReadOnly() {
        KindsRig k;
        tov::CommandReply page;
        // One stored row, scripted before the tab opens because opening already asks for the page.
        page.rows = tov::raw_rows({tov::FeedRow::make("user", "Plan it")});
        k.rig.link.replies["page"] = ReplyWith(page);
        tov::SavedSession saved{.id = "gone",
                                .project = k.rig.p1,
                                .title = "Plan work",
                                .archived = true,
                                .read_only_reason = "Its worktree was removed."};
        k.shell->OpenSaved(saved, {});
        auto* tab = qobject_cast<ArchivedSessionTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(tab != nullptr);
        QCOMPARE(tab->title(), QStringLiteral("Plan work"));
        QCOMPARE(tab->reason(), QStringLiteral("Its worktree was removed."));
        // No "restore" may go out, since the session cannot run. The rows come from a "page"
        // command that names the saved session's id, "gone", although the project's view does not
        // list it.
        QVERIFY(k.rig.link.SentOf("restore").empty());
        QVERIFY(!k.rig.link.SentOf("page").empty());
        QCOMPARE(k.rig.link.SentOf("page").front().session, std::optional<std::string>("gone"));
        QCOMPARE(tab->Rows().size(), 1);
    }

    // Every tab that follows an agent session's feed after a snapshot (a session tab, a flow
    // tab's agent pane, the Git tab's agent pane) reads the rows a snapshot adds as it arrives,
    // before the link's window delivers it; a tab not in front, a closed pane or another
    // session's feed reads nothing.
    void everyFeedFollowerReadsAheadOfTheSnapshot() {
        // Relative to the project: the rig makes the project folder, so the full path can only be
        // put together inside the loop.
        const std::string flow_path = "/a.brelkflow";
        struct Case {
            const char* name;
            TabKey open;            // the tab in front
            std::string session;    // the session whose feed the snapshot moves
            bool pane_open = true;  // the Git tab's agent pane
            bool reads;
        };
        const Case cases[] = {
            {"a session tab", {"session", "s1"}, "s1", true, true},
            {"a flow tab's agent pane", {"flow", flow_path}, "s7", true, true},
            {"the Git tab's agent pane", {"git", ""}, "g1", true, true},
            {"the Git tab's closed pane", {"git", ""}, "g1", false, false},
            {"a session tab not in front", {"flow", flow_path}, "s1", true, false},
        };
        for (const Case& c : cases) {
            // A new rig for each case, so tabs, an open pane and sent commands of one case cannot
            // answer for the next.
            KindsRig k({"s1"});
            // The host's side of the story: how many rows each session's feed has. The page reply
            // and the snapshots below read this map by reference, so raising one entry later moves
            // that feed for both.
            std::map<std::string, std::int32_t> rows{{"s1", 3}, {"s7", 3}, {"g1", 3}};
            // A flow tab asks which session belongs to its flow; "s7" is the one the snapshots
            // below tie to the same file.
            k.rig.link.replies["flow-session"] = [](const tov::TovCommand&) {
                auto reply = tov::CommandReply::success();
                reply.id = "s7";
                return Result<tov::CommandReply>(reply);
            };
            // Serves a page as the host would: rows from `offset` up to the feed's end or the
            // limit, whichever comes first. With 4 rows and offset 3 the reply holds just row 3;
            // with 3 rows and offset 3 it is empty. A command without a session reads the entry
            // "", which starts at 0 rows.
            k.rig.link.replies["page"] = [&rows](const tov::TovCommand& command) {
                std::vector<tov::FeedRow> page;
                const std::int32_t count = rows[command.session.value_or("")];
                for (std::int32_t i = command.offset;
                     i < count && i < command.offset + command.limit; ++i) {
                    tov::FeedRow row = tov::FeedRow::make(i == 0 ? "user" : "agent", "row");
                    // The index is the row's place in the whole feed, not in the page: a page from
                    // offset 3 starts with index 3.
                    row.index = i;
                    page.push_back(row);
                }
                auto reply = tov::CommandReply::success();
                reply.rows = tov::raw_rows(page);
                return Result<tov::CommandReply>(reply);
            };
            // Builds a project view with the three sessions running. Count and feed revision are
            // both taken from `rows`, so a view built after a change to the map reports the moved
            // feed.
            const auto snapshot = [&](std::int64_t revision) {
                tov::ProjectView view = View(k.rig.p1, revision, {"s1"});
                tov::SessionView flow = Session("s7", k.rig.p1);
                // The file path ties "s7" to the flow, and the role below marks "g1" as the Git
                // agent's session; without them the two panes would have no session to follow.
                flow.flow_path = k.rig.p1 + flow_path;
                tov::SessionView git = Session("g1", k.rig.p1);
                git.role = "git";
                view.sessions.push_back(flow);
                view.sessions.push_back(git);
                for (auto& session : view.sessions) {
                    session.state = "running";
                    session.count = rows[session.id];
                    session.feed_revision = rows[session.id];
                }
                return view;
            };
            // Delivered before the tab opens, so that the flow and Git sessions are already known
            // when their tabs look for them.
            k.rig.link.Deliver(snapshot(2));
            TabKey key = c.open;
            // The table cannot hold these ids in full, as they start with this rig's project
            // folder.
            if (key.Kind == "flow") key.Id = k.rig.p1 + flow_path;
            if (key.Kind == "git") key.Id = k.rig.p1;
            k.shell->Open(key, {});
            QVERIFY2(k.shell->ActiveTab() && k.shell->ActiveTab()->key() == key, c.name);
            // The pane opens as a person opens it, and shows its feed.
            if (auto* git = qobject_cast<GitShellTab*>(k.shell->Git()); git && c.pane_open)
                git->git()->ToggleAgentPaneAsync();
            // Comes after the pane was opened, so the follower has caught up with the 3 rows
            // before the feed moves.
            k.rig.link.Deliver(snapshot(3));

            // Forgets the reads made while opening and catching up; what is counted below can only
            // come from the moved feed.
            k.rig.link.sent.clear();
            rows[c.session] = 4;
            // Only the announcement is given. The snapshot with the fourth row is not delivered,
            // so a read seen now was made ahead of it.
            k.rig.link.handlers.FeedsMoved({{c.session, 4, 4}});
            const auto pages = k.rig.link.SentOf("page");
            // Rows 0 to 2 are already held, so reading ahead means exactly one page, for the moved
            // session, from offset 3. Starting again at 0 or asking twice counts as a failure.
            const bool read = pages.size() == 1 && pages.front().session == c.session &&
                              pages.front().offset == 3;
            QVERIFY2(read == c.reads, c.name);
            // The check above would also pass on a wrong read, such as two pages or another
            // offset, because `read` is false then too. A case that reads nothing must have sent
            // no page at all.
            if (!c.reads) QVERIFY2(pages.empty(), c.name);
        }
    }

    // The settings button and the key {"settings", "settings"} must lead to the same tab.
    void settingsOpenTheSettingsPage() {
        KindsRig k;
        k.shell->openSettings();
        auto* settings = qobject_cast<SettingsViewModel*>(k.shell->ActiveTab());
        QVERIFY(settings != nullptr);
        QCOMPARE(settings->key(), (TabKey{"settings", "settings"}));
        QCOMPARE(settings->title(), TovText::Text(tov_keys::Settings));
        // A data folder that is not portable may register the program to start at sign-in.
        QCOMPARE(settings->showAutostart(), !k.rig.paths.Portable());
    }

    // The entries are scripted before opening because showing the tab sends the read. The last
    // "board-read" is looked at, so an additional earlier one does no harm.
    void theBoardTabReadsTheBoardWhenShown() {
        KindsRig k;
        tov::CommandReply entries;
        entries.board_entries =
            std::vector<tov::BoardEntry>{{.id = 7, .kind = "FACT", .summary = "green"}};
        k.rig.link.replies["board-read"] = ReplyWith(entries);
        k.shell->Open({"board", k.rig.p1}, {});
        auto* board = qobject_cast<BoardTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(board != nullptr);
        QCOMPARE(board->title(), QStringLiteral("Shared board"));
        QVERIFY(!k.rig.link.SentOf("board-read").empty());
        QCOMPARE(k.rig.link.SentOf("board-read").back().project, k.rig.p1);
        QCOMPARE(board->Entries().size(), std::size_t(1));
    }

    // Calls `Create` directly to see the error itself. An unknown kind gets a fixed message; a
    // known kind with an unknown id is `NotFound` with the id as its message.
    void refusedKinds() {
        KindsRig k;
        QCOMPARE(k.kinds.Create({"weird", "x"}).error().message, std::string("Unknown tab type."));
        QCOMPARE(k.kinds.Create({"routine-edit", "r9"}).error().kind, ErrorKind::NotFound);
        QCOMPARE(k.kinds.Create({"routine-edit", "r9"}).error().message, std::string("r9"));
        QCOMPARE(k.kinds.Create({"hook-edit", "h9"}).error().kind, ErrorKind::NotFound);
        QCOMPARE(k.kinds.Create({"routine-history", "r9"}).error().kind, ErrorKind::NotFound);
        // An archived session opens read-only only from its history entry.
        QCOMPARE(k.kinds.Create({"archived", "s9"}).error().kind, ErrorKind::NotFound);
        // The same refusal through the shell: no caller receives the error here, so it has to
        // appear as the rail's fault.
        k.shell->Open({"weird", "x"}, {});
        QCOMPARE(k.rig.Rail().fault(), QStringLiteral("Unknown tab type."));
        // Never attached, so even "session", a kind it knows, is refused.
        ShellTabKinds detached(nullptr);
        QVERIFY(!detached.Create({"session", "s1"}));
    }

    // Follows a routine from the snapshot to the rail, into its editor and back to the host.
    void routineEditorsAndTheRoutineRail() {
        KindsRig k;
        RoutineRail& rail = ShellRoutineRail::Of(*k.shell);
        // The rail belongs to the shell: asking twice must give the same object, or the panel and
        // the editors would each watch a different one.
        QCOMPARE(&ShellRoutineRail::Of(*k.shell), &rail);
        tov::ProjectView view = View(k.rig.p1, 2, {"s1"});
        tov::FlowTriggerView routine;
        routine.id = "r1";
        routine.project = k.rig.p1;
        routine.kind = "timer";
        routine.target_kind = "flow";
        routine.flow_path = k.rig.p1 + "/flows/hello.brelkflow";
        routine.name = "Every5";
        routine.spec = "5s";
        // A copy that differs in id and kind only, so it can be the kind alone that keeps it out.
        // Two triggers are delivered and the rail lists one.
        tov::FlowTriggerView file = routine;
        file.id = "f1";
        file.kind = "file";
        view.triggers = {routine, file};
        k.rig.link.Deliver(view);
        QCOMPARE(rail.Items().size(), std::size_t(1));
        QCOMPARE(rail.Project(), k.rig.p1);

        // A file trigger is no routine: no editor for it.
        QCOMPARE(k.kinds.Create({"routine-edit", "f1"}).error().kind, ErrorKind::NotFound);
        k.shell->Open({"routine-edit", "r1"}, {});
        auto* editor = qobject_cast<RoutineEditorTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->title(), QStringLiteral("Routine settings"));
        QCOMPARE(editor->routineName(), QStringLiteral("Every5"));
        // The rail marks the entry whose editor is in front; the mark has to go again when the tab
        // closes.
        QVERIFY(rail.Items().at(0).IsActive);

        // A stored save closes the tab.
        tov::FlowTriggerView stored = routine;
        stored.name = "Every 5";
        // The reply carries the stored trigger and must be in place before `SaveAsync`, which
        // sends the command at once.
        k.rig.link.replies["flow-trigger-save"] = ReplyWith({.trigger = stored});
        editor->setRoutineName(QStringLiteral("Every 5"));
        editor->SaveAsync();
        QCOMPARE(k.rig.link.SentOf("flow-trigger-save").size(), std::size_t(1));
        // The save names the existing trigger; without the id it could not be told from a new
        // routine.
        QCOMPARE(k.rig.link.SentOf("flow-trigger-save").front().trigger->id, std::string("r1"));
        QVERIFY(k.shell->Tabs().Find({"routine-edit", "r1"}) == nullptr);
        QVERIFY(!rail.Items().at(0).IsActive);

        // The rail's faults are the left rail's; another project empties it.
        k.rig.link.replies["flow-trigger-toggle"] = ReplyWith({.error = "Trigger is busy."});
        rail.toggle()->execute(QVariant::fromValue(rail.Items().at(0)));
        QCOMPARE(k.rig.Rail().fault(), QStringLiteral("Trigger is busy."));
        // The second project has no triggers in this rig, so the rail empties and reports the new
        // project.
        k.shell->SelectProject(k.rig.p2);
        QCOMPARE(rail.Items().size(), std::size_t(0));
        QCOMPARE(rail.Project(), k.rig.p2);
    }

    // Both history tabs use the "flow-recent" command and differ in its filter: without a trigger
    // id it covers the project, with one it covers a single routine.
    void runHistoriesReadTheirFirstPageWhenShown() {
        KindsRig k;
        k.shell->Open({"active-flows", k.rig.p1}, {});
        auto* active = qobject_cast<ActiveFlowsTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(active != nullptr);
        QCOMPARE(active->title(), QStringLiteral("Active flows"));
        // Exactly one, so that opening and showing the tab do not each read the first page.
        QCOMPARE(k.rig.link.SentOf("flow-recent").size(), std::size_t(1));
        QCOMPARE(k.rig.link.SentOf("flow-recent").back().project, k.rig.p1);
        QVERIFY(!k.rig.link.SentOf("flow-recent").back().trigger_id);
        // Runs of many flows offer the way to the flow's editor; the history of one routine,
        // checked at the end, does not.
        QVERIFY(active->History().canEditFlow());

        tov::ProjectView view = View(k.rig.p1, 2, {"s1"});
        tov::FlowTriggerView routine;
        routine.id = "r1";
        routine.project = k.rig.p1;
        routine.kind = "timer";
        routine.flow_path = k.rig.p1 + "/flows/hello.brelkflow";
        routine.name = "Every5";
        view.triggers = {routine};
        // The routine has to be in a delivered view before its history opens; an id the shell does
        // not know is refused.
        k.rig.link.Deliver(view);
        k.shell->Open({"routine-history", "r1"}, {});
        auto* history = qobject_cast<RoutineHistoryTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(history != nullptr);
        QCOMPARE(history->title(), QStringLiteral("Every5"));
        // The project folder is cut from the front: "<project>/flows/hello.brelkflow" becomes
        // "flows/hello.brelkflow".
        QCOMPARE(history->relativePath(), QStringLiteral("flows/hello.brelkflow"));
        QCOMPARE(k.rig.link.SentOf("flow-recent").back().trigger_id,
                 std::optional<std::string>("r1"));
        QVERIFY(!history->History().canEditFlow());
    }

    // Follows a hook from the snapshot to the rail and its editor, together with the provider
    // state that feeds the editor's model list.
    void hookEditorsAndTheHookRail() {
        KindsRig k;
        HookRail& rail = ShellHookRail::Of(*k.shell);
        QCOMPARE(&ShellHookRail::Of(*k.shell), &rail);
        tov::ProjectView view = View(k.rig.p1, 2, {"s1"});
        tov::ProviderState providers;
        providers.revision = 4;
        tov::ProviderConnection home;
        home.id = "c1";
        home.access.name = "home";
        // The only model on offer, so a new hook's editor can be expected to start with it
        // selected.
        home.models = {tov::ProviderModel{.id = "m", .marked = true}};
        providers.connections = {home};
        view.providers = providers;
        tov::SessionHookView hook;
        hook.id = "h1";
        hook.project = k.rig.p1;
        hook.name = "Reviewer";
        // Names the connection both by name and by id, matching the "home" connection with id "c1"
        // above.
        hook.model = tov::ModelChoice{"home", "m", "c1", std::nullopt};
        hook.prompt = "check it";
        view.hooks = {hook};
        k.rig.link.Deliver(view);
        QCOMPARE(rail.Items().size(), std::size_t(1));

        // A new hook's editor gets the snapshot's providers.
        k.shell->Open({"hook-edit", "new"}, {});
        auto* fresh = qobject_cast<HookEditorTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(fresh != nullptr);
        QCOMPARE(fresh->title(), QStringLiteral("New hook"));
        // The label puts the model before the connection: "m" on "home" becomes "m · home".
        QCOMPARE(fresh->SelectedModel()->Label, QStringLiteral("m · home"));
        QCOMPARE(fresh->CurrentProviders().revision, 4);

        k.shell->Open({"hook-edit", "h1"}, {});
        auto* editor = qobject_cast<HookEditorTabViewModel*>(k.shell->ActiveTab());
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->title(), QStringLiteral("Hook settings"));
        QCOMPARE(editor->hookName(), QStringLiteral("Reviewer"));
        QVERIFY(rail.Items().at(0).IsActive);
        QCOMPARE(k.kinds.Create({"hook-edit", "h9"}).error().message, std::string("h9"));

        // Later provider states reach open editors.
        providers.revision = 5;
        providers.connections[0].models.push_back(tov::ProviderModel{.id = "n", .marked = true});
        // The view and its provider state carry separate revisions: the view goes from 2 to 3, the
        // providers from 4 to 5.
        view.revision = 3;
        view.providers = providers;
        k.rig.link.Deliver(view);
        QCOMPARE(editor->CurrentProviders().revision, 5);
        // "m" from the first state and "n" from the second. The editor was open all the time and
        // was not made again.
        QCOMPARE(int(editor->Models().size()), 2);

        // A stored save closes the tab.
        tov::SessionHookView stored = hook;
        stored.name = "Reviewer 2";
        k.rig.link.replies["hook-save"] = ReplyWith({.hook = stored});
        editor->setHookName(QStringLiteral("Reviewer 2"));
        editor->SaveAsync();
        QCOMPARE(k.rig.link.SentOf("hook-save").size(), std::size_t(1));
        QCOMPARE(k.rig.link.SentOf("hook-save").front().hook->id, std::string("h1"));
        QVERIFY(k.shell->Tabs().Find({"hook-edit", "h1"}) == nullptr);
        // Only the saved editor closes; the one for a new hook stays open with whatever was typed.
        QVERIFY(k.shell->Tabs().Find({"hook-edit", "new"}) != nullptr);
    }

    // Contrasts an id the host has not listed, which gets the default size in the project folder,
    // with a listed one, whose own record counts.
    void aTerminalWithoutAHostRecord() {
        KindsRig k;
        // Made directly by the factory, so `made` owns the tab and the shell does not list it; the
        // raw pointer below is good as long as `made` lives.
        auto made = k.kinds.CreateTerminalTab("t-unknown");
        QVERIFY(made.has_value());
        auto* terminal = qobject_cast<TerminalTabViewModel*>(made->get());
        QCOMPARE(terminal->Info().cols, 120);
        QCOMPARE(terminal->Info().rows, 32);
        QCOMPARE(terminal->Info().working_directory, k.rig.p1);
        QCOMPARE(terminal->Info().project, k.rig.p1);
        QCOMPARE(terminal->title(), TovText::Text(tov_keys::Terminal) + QStringLiteral(": one"));

        tov::ProjectView view = View(k.rig.p1, 2, {"s1"});
        // The size differs from the default 120 × 32, so the check below can tell the record from
        // the fallback. The title is a blank on purpose: it must count as no title, leaving the
        // plain word for a terminal.
        view.terminals.push_back({.id = "t1",
                                  .project = k.rig.p1,
                                  .working_directory = k.rig.p1 + "/src",
                                  .title = " ",
                                  .cols = 80,
                                  .rows = 24,
                                  .running = true});
        k.rig.link.Deliver(view);
        k.shell->Open({"terminal", "t1"}, {});
        auto* listed = qobject_cast<TerminalTabViewModel*>(k.shell->ActiveTab());
        QCOMPARE(listed->Info().cols, 80);
        QCOMPARE(listed->title(), TovText::Text(tov_keys::Terminal));
    }

    void closingATerminalEndsItOnTheHostAfterwards() {
        KindsRig k;
        k.shell->Open({"terminal", "t1"}, {});
        // Holds back the host's answer. The tab must be gone while the command is still under way,
        // which shows that closing does not wait for the host.
        k.rig.link.held.insert("terminal-close");
        k.shell->Close(k.shell->ActiveTab(), {});
        QCOMPARE(k.rig.link.SentOf("terminal-close").size(), std::size_t(1));
        QCOMPARE(k.rig.link.SentOf("terminal-close").front().key, std::optional<std::string>("t1"));
        QVERIFY(k.shell->Tabs().Find({"terminal", "t1"}) == nullptr);
        // Lets the held command finish, so its completion also runs after the tab is gone.
        k.rig.link.Complete("terminal-close");
    }

    void picturesOpenInAnImageTab() {
        KindsRig k;
        // The length is given because the text contains zero bytes, at which a plain literal would
        // end; counted out it is 10 bytes. Binary mode keeps the line ends as written.
        std::ofstream(k.rig.p1 + "/logo.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n\0\0", 10);
        std::ofstream(k.rig.p1 + "/notes.txt") << "notes";
        for (const char* name : {"logo.png", "notes.txt"}) {
            // The callback writes to this local, so each round waits for it before the variable
            // goes out of scope.
            bool finished = false;
            k.shell->PreviewProjectFileAsync(name, [&] { finished = true; });
            QTRY_VERIFY(finished);
        }
        // Previews are asked for by name within the project, but the tabs are kept under the full
        // path.
        auto* image = k.shell->Tabs().Find({"file", k.rig.p1 + "/logo.png"});
        QVERIFY(qobject_cast<ImageFileTabViewModel*>(image) != nullptr);
        auto* text = k.shell->Tabs().Find({"file", k.rig.p1 + "/notes.txt"});
        QVERIFY(qobject_cast<FileTabViewModel*>(text) != nullptr);
        // Both tabs are file tabs, so the base class alone would not show that the text file
        // avoided the image tab.
        QVERIFY(qobject_cast<ImageFileTabViewModel*>(text) == nullptr);
        QVERIFY(qobject_cast<TextFileTabViewModel*>(text) != nullptr);
        QCOMPARE(text->title(), QStringLiteral("notes.txt"));
    }

    // The shell saves, discards and keeps drafts of a text tab through its text role; the
    // role answers whether the save wrote.
    void aTextTabServesTheShellsTextRole() {
        KindsRig k;
        const std::string path = k.rig.p1 + "/notes.txt";
        std::ofstream(path) << "one";
        bool opened = false;
        k.shell->PreviewProjectFileAsync("notes.txt", [&] { opened = true; });
        QTRY_VERIFY(opened);
        auto* tab = qobject_cast<TextFileTabViewModel*>(k.shell->Tabs().Find({"file", path}));
        QVERIFY(tab != nullptr);
        // The role is a second base next to the view model, not a part of it, so the cast goes
        // sideways and needs the object's real type.
        auto* role = dynamic_cast<TextFileTabRole*>(tab);
        QVERIFY(role != nullptr);
        QCOMPARE(role->FilePath(), path);
        std::optional<Status> loaded;
        // The buffer is changed below only after loading has succeeded, so the edit counts against
        // the file's text "one".
        tab->EnsureLoadedAsync([&](Status status) { loaded = status; });
        QTRY_VERIFY(loaded.has_value());
        QVERIFY(loaded->has_value());

        tab->UpdateBuffer(QStringLiteral("two"), 3);
        QVERIFY(role->IsModified());
        QCOMPARE(tab->titleText(), QStringLiteral("\u25CF notes.txt"));
        // Written before the call returns: the next line reads the draft back without waiting.
        role->PersistDraft();
        QCOMPARE(k.drafts->Load(QString::fromStdString(path))->Text, QStringLiteral("two"));

        std::optional<Result<bool>> saved;
        role->SaveAsync([&](Result<bool> written) { saved = written; });
        QTRY_VERIFY(saved.has_value());
        // True means written. The view model reports the opposite, whether the save was stopped,
        // and the role turns it round.
        QCOMPARE(saved->value(), true);
        std::ifstream in(path);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("two"));
        QVERIFY(!role->IsModified());
        // Once the text is in the file the draft has no more use; left behind, it could bring back
        // old text later.
        QVERIFY(!k.drafts->Load(QString::fromStdString(path)));

        // Changed on disk behind the buffer: the first save writes nothing.
        tab->UpdateBuffer(QStringLiteral("three"), 5);
        std::ofstream(path) << "elsewhere";
        // Moves the time 5 seconds on, because two writes this close together can get the same
        // time on a file system with coarse stamps, and the change would go unseen.
        std::filesystem::last_write_time(
            path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
        // Without this the wait below would end at once on the first save's answer.
        saved.reset();
        role->SaveAsync([&](Result<bool> written) { saved = written; });
        QTRY_VERIFY(saved.has_value());
        // A stopped save is an answer, not an error: the result holds a value, and that value is
        // false.
        QCOMPARE(saved->value(), false);

        role->DiscardChanges();
        QVERIFY(!role->IsModified());
    }

    // Both drafts are 31 days old against a limit of 30, so age condemns both and only the list of
    // open files can spare one.
    void oldDraftsArePrunedButThoseOfOpenFiles() {
        KindsRig k;
        const QString gone = QString::fromStdString(k.rig.p1 + "/gone.txt");
        const QString open = QString::fromStdString(k.rig.p1 + "/open.txt");
        for (const QString& file : {gone, open}) {
            k.drafts->Save(file, 0, QStringLiteral("draft"));
            // Age is read from the draft file's write time, so setting it back stands in for
            // waiting. The edited files themselves are never created; a draft needs only their
            // path.
            std::filesystem::last_write_time(
                k.drafts->DraftPath(file),
                std::filesystem::file_time_type::clock::now() - std::chrono::days(31));
        }
        k.kinds.DraftPruner()(30, {open.toStdString()});
        QVERIFY(!k.drafts->Load(gone));
        QVERIFY(k.drafts->Load(open).has_value());
        // Without a draft store nothing is pruned, and nothing fails.
        ShellTabKinds(nullptr).DraftPruner()(30, {});
    }
};

// The application object comes first, since the waiting checks above need its event loop. The
// number of failures is the exit code, so 0 means success.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<KindsTest>();
    return tests.Failures();
}

#include "shell_tab_kinds_test.moc"
