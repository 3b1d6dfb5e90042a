// Tests of the Project section's model over a scripted send: the project's name, trust with and
// without the host's view, the role-skill list and what stays selected, the dirty test and what
// may be saved or reset, saving and resetting a skill, failures, loading once per root and
// again after a new connection. Run one class by name: brelk-tov-settings-tests
// ProjectSkillsTest.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "project_settings_view_model.hpp"
#include "scripted_send.hpp"
#include "test_runner.hpp"

using namespace brelk;
using namespace brelk::desktop;
using brelk::desktop::testing::ScriptedVerbSend;

namespace {

// Builds one role skill as the host would list it. The source decides more than the label: any
// source but "builtin" also gets a full path, which is what makes a skill openable in the openFile
// test.
tov::RoleSkillView Skill(std::string role, std::string name, std::string source,
                         std::string content = "text\n") {
    tov::RoleSkillView skill;
    skill.role = std::move(role);
    skill.name = std::move(name);
    skill.source = std::move(source);
    skill.content = std::move(content);
    // Built from the struct's own fields, since the parameters have been moved from by now.
    // Skill("git", "pr", "override") gives ".agents/roles/git/pr/SKILL.md".
    skill.relative_path = ".agents/roles/" + skill.role + "/" + skill.name + "/SKILL.md";
    // The "/work/app" root matches the project that saveSendsTheTextAsTyped finds on its command
    // without setting one. A built-in skill keeps an empty full path, as no file stands behind it
    // in the project.
    if (skill.source != "builtin") skill.full_path = "/work/app/" + skill.relative_path;
    return skill;
}

// Makes a scripted reply that carries the whole list, whatever the command was. List, save and
// reset all use it, because the model takes its new list from each of those replies. The list is
// captured by value, so the reply can be given again for later sends of the same verb.
ScriptedVerbSend::Reply Skills(std::vector<tov::RoleSkillView> skills) {
    return [skills](const tov::TovCommand&) {
        tov::CommandReply reply;
        reply.role_skills = skills;
        return Result<tov::CommandReply>(reply);
    };
}

// A refusal inside a reply that did arrive: the Result holds a value and the failure text is in
// the CommandReply. HostSend gives a failed call the same form unless it was cancelled, so the
// model sees one kind of failure in both.
ScriptedVerbSend::Reply Failure(std::string text) {
    return [text](const tov::TovCommand&) {
        return Result<tov::CommandReply>(tov::CommandReply::failure(text));
    };
}

// One model with its scripted host and a log of opened paths, built anew by each test that needs
// one. The open handler captures this, so a Section must stay where it was built and not be copied
// or moved.
struct Section {
    // Declared before the model, as is the log of opened paths: the model's initializer takes
    // functions from the send, and its open handler writes to the log. Members are destroyed in
    // reverse, so the model goes before the things it calls.
    ScriptedVerbSend send;
    std::vector<std::string> opened;
    ProjectSettingsViewModel model;

    // With canOpen false the model gets an empty function, the case of a shell that can't open
    // files. Otherwise the handler only records the path and calls back at once, so no real file
    // is needed.
    explicit Section(bool canOpen = true)
        : model(send.Send(), send.Project(),
                canOpen ? ProjectSettingsViewModel::OpenFile(
                              [this](const std::string& path, ProjectSettingsViewModel::Done done) {
                                  opened.push_back(path);
                                  if (done) done();
                              })
                        : ProjectSettingsViewModel::OpenFile{}) {}

    // Loads a list of these skills.
    void Load(std::vector<tov::RoleSkillView> skills) {
        // The reply stays in place for later reads of the list, until another Load or a test
        // replaces it. The send answers within the call, so a test can check the model as soon as
        // Load returns.
        send.replies["project-role-skills-list"] = Skills(std::move(skills));
        model.RefreshAsync({});
    }
    RoleSkillItem* At(std::size_t i) const { return model.Skills().at(i); }
    // An empty string stands for no selection, so a test can compare the title without a null
    // check first.
    QString Selected() const {
        return model.selectedSkill() ? model.selectedSkill()->displayTitle() : QString();
    }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" fills the
// table of rows for it. Because the Q_OBJECT classes live in a .cpp, the .moc include at the end
// of the file is needed to build them.
class ProjectTrustTest : public QObject {
    Q_OBJECT

  private slots:
    void projectName_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << "/work/app" << true << "app";
        // The last separator must not leave an empty name: "/work/app/" still gives "app".
        QTest::newRow("closing separator") << "/work/app/" << true << "app";
        QTest::newRow("none") << "" << false << "";
        // White space alone counts as no project, yet projectRoot() still gives back the two
        // spaces unchanged, as the last check in projectName requires.
        QTest::newRow("blank") << "  " << false << "";
    }
    void projectName() {
        QFETCH(QString, root);
        QFETCH(bool, has);
        QFETCH(QString, name);
        Section section;
        section.send.project = root.toStdString();
        QCOMPARE(section.model.hasProject(), has);
        QCOMPARE(section.model.projectName(), name);
        QCOMPARE(section.model.projectRoot(), root);
    }

    void withoutProjectNothingIsSent() {
        Section section;
        // Loaded while a project is still set, so that the list, the selection and the draft all
        // hold something. Without this the checks for emptiness further down would pass on a fresh
        // model too.
        section.Load({Skill("git", "commit", "override")});
        QCOMPARE(section.model.Skills().size(), 1u);
        // Drops the load's own commands from the log; what is in it at the end can then only come
        // from the calls made without a project.
        section.send.sent.clear();
        section.send.project = "";
        section.model.EnsureLoadedAsync({});
        QCOMPARE(section.model.Skills().size(), 0u);  // emptied
        QVERIFY(!section.model.hasSelection());
        QVERIFY(section.model.draftContent().isEmpty());
        // From here each action that would send a command or open a file is tried in turn. The
        // checks after them cover all six at once, and the busy check shows that none left an
        // operation running.
        section.model.trustProject();
        section.model.restrictProject();
        section.model.reload();
        section.model.save();
        section.model.reset();
        section.model.openFile();
        QVERIFY(section.send.sent.empty());
        QVERIFY(section.opened.empty());
        QVERIFY(!section.model.isBusy());
    }

    void trust_data() {
        QTest::addColumn<bool>("requested");
        // An int rather than a bool, because the reply has three cases: no view at all, a view
        // that says restricted (0) and a view that says trusted (1).
        QTest::addColumn<int>("view");  // -1 none, else the view's trust
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("label");
        QTest::newRow("restrict, the view agrees") << false << 0 << false << "Restricted";
        QTest::newRow("restrict, no view") << false << -1 << false << "Restricted";
        // The host's view wins over the request: false is asked for, the view says 1, and the
        // model ends up trusted. Only without a view does the requested value stand.
        QTest::newRow("restrict, the host keeps trust") << false << 1 << true << "Trusted";
        QTest::newRow("trust, no view") << true << -1 << true << "Trusted";
    }
    void trust() {
        QFETCH(bool, requested);
        QFETCH(int, view);
        QFETCH(bool, trusted);
        QFETCH(QString, label);
        Section section;
        // Starts from the opposite of the request, so a row where the request takes effect must
        // really flip the flag. In the row where the host keeps trust, the flag has to end where
        // it began.
        section.model.ApplyTrust(!requested);
        section.send.replies["workspace-trust-set"] = [view](const tov::TovCommand&) {
            tov::CommandReply reply;
            // With -1 the view stays unset, which is how a reply without a view reaches the model.
            if (view >= 0) {
                reply.view = tov::ProjectView{};
                reply.view->project_trusted = view == 1;
            }
            return Result<tov::CommandReply>(reply);
        };
        section.model.SetTrustAsync(requested);
        QCOMPARE(section.send.Count("workspace-trust-set"), 1u);
        QVERIFY(section.send.sent.back().enabled == requested);
        QCOMPARE(section.model.isTrusted(), trusted);
        QCOMPARE(section.model.isRestricted(), !trusted);
        QCOMPARE(section.model.trustStatusLabel(), label);
    }

    // Status and fault are separate texts with separate lives: a change of trust clears the fault
    // but leaves the notice of an earlier save standing.
    void trustClearsTheFaultButKeepsTheStatus() {
        Section section;
        section.Load({Skill("git", "commit", "builtin")});
        section.send.replies["project-role-skill-save"] =
            Skills({Skill("git", "commit", "override", "mine\n")});
        section.model.setDraftContent(QStringLiteral("mine\n"));
        section.model.SaveAsync();
        QCOMPARE(section.model.status(), QStringLiteral("Saved to project repository."));
        // Set by hand after the save, so that a status and a fault stand side by side before the
        // trust changes.
        section.model.setFault(QStringLiteral("earlier"));
        // Created after the load and the save, so it counts only what the trust calls announce.
        // The model starts trusted, which makes the restriction below one real change.
        QSignalSpy trust(&section.model, &ProjectSettingsViewModel::trustChanged);
        section.model.SetTrustAsync(false);
        QVERIFY(section.model.fault().isEmpty());
        QCOMPARE(section.model.status(), QStringLiteral("Saved to project repository."));
        QCOMPARE(trust.count(), 1);
        section.model.ApplyTrust(false);  // unchanged: not announced
        QCOMPARE(trust.count(), 1);
    }

    // The flag moves only once the host has agreed. A new model is trusted, so still being trusted
    // after a refused restriction shows that the request alone changed nothing. The failure must
    // also end the busy state, or later actions would stay blocked.
    void trustFailureKeepsTheFlag() {
        Section section;
        section.send.replies["workspace-trust-set"] = Failure("Denied.");
        section.model.SetTrustAsync(false);
        QVERIFY(section.model.isTrusted());
        QCOMPARE(section.model.fault(), QStringLiteral("Denied."));
        QVERIFY(section.model.hasFault());
        QVERIFY(!section.model.isBusy());
    }
};

// The tests here put a reply in place for a verb, call the model and check it straight after. The
// reply has to be set before the call, because the send answers inside it unless the verb is in
// the held set.
class ProjectSkillsTest : public QObject {
    Q_OBJECT

  private slots:
    void items() {
        Section section;
        section.Load({Skill("git", "commit", "builtin"), Skill("review", "check", "override"),
                      Skill("review", "notes", "custom")});
        // The title joins a role label, a middle dot and the slash name. The role "git" has a
        // label of its own, "Git Agent", while "review" shows as it is.
        QCOMPARE(section.At(0)->displayTitle(), QStringLiteral("Git Agent \u00b7 /commit"));
        QCOMPARE(section.At(1)->displayTitle(), QStringLiteral("review \u00b7 /check"));
        QCOMPARE(section.At(0)->sourceLabel(), QStringLiteral("Built-in"));
        QCOMPARE(section.At(1)->sourceLabel(), QStringLiteral("Overridden in project"));
        QCOMPARE(section.At(2)->sourceLabel(), QStringLiteral("Project custom"));
        QCOMPARE(section.At(2)->slashName(), QStringLiteral("/notes"));
        QCOMPARE(section.At(1)->relativePath(),
                 QStringLiteral(".agents/roles/review/check/SKILL.md"));
        QVERIFY(section.model.hasSkills());
    }

    // Normalize turns every kind of line break into "\n" and cuts white space off the end only.
    // For example "a\r\nb\r\n" becomes "a\nb\n" and then "a\nb"; the pair "\r\n" counts as one
    // break, not two.
    void normalize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("windows line ends") << "a\r\nb\r\n"
                                           << "a\nb";
        QTest::newRow("lone returns") << "a\rb"
                                      << "a\nb";
        QTest::newRow("other breaks")
            << QStringLiteral("a\u2028b\u2029c\u0085d\fe") << "a\nb\nc\nd\ne";
        QTest::newRow("trailing space") << "a \t\n\n  "
                                        << "a";
        // Leading space is kept, since indentation can carry meaning in Markdown; a change there
        // counts as a change of the text.
        QTest::newRow("leading space stays") << "  a"
                                             << "  a";
        QTest::newRow("empty") << ""
                               << "";
    }
    void normalize() {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(ProjectSettingsViewModel::Normalize(text), normalized);
    }

    // The rows pin down three rules. Dirty means the normalized draft differs from the normalized
    // stored text. Saving needs a draft that isn't blank, and either a dirty one or a built-in
    // skill, which can be taken into the project unchanged. Resetting depends on the source being
    // "override" and not on the draft.
    void canSave_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<bool>("canReset");
        // The stored text is "line\n".
        QTest::newRow("built-in, unchanged") << "builtin"
                                             << "line\n"
                                             << false << true << false;
        QTest::newRow("override, unchanged") << "override"
                                             << "line\n"
                                             << false << false << true;
        QTest::newRow("custom, unchanged") << "custom"
                                           << "line\n"
                                           << false << false << false;
        QTest::newRow("override, changed") << "override"
                                           << "other" << true << true << true;
        // The draft normalizes to "line", and so does the stored "line\n". The two are equal, so
        // there is nothing to save although the raw texts differ.
        QTest::newRow("override, line ends and trailing space") << "override"
                                                                << "line\r\n  \r\n"
                                                                << false << false << true;
        // Normalizes to an empty text, which differs from "line" and so is dirty, but a blank
        // skill may not be saved.
        QTest::newRow("custom, only white space") << "custom"
                                                  << "  \n\t" << true << false << false;
        QTest::newRow("built-in, only white space") << "builtin"
                                                    << " " << true << false << false;
    }
    void canSave() {
        QFETCH(QString, source);
        QFETCH(QString, draft);
        QFETCH(bool, dirty);
        QFETCH(bool, canSave);
        QFETCH(bool, canReset);
        Section section;
        section.Load({Skill("git", "commit", source.toStdString(), "line\n")});
        QVERIFY(section.model.hasSelection());
        QCOMPARE(section.model.draftContent(), QStringLiteral("line\n"));
        // Created after the load, so the announcements of the load itself are not counted.
        QSignalSpy state(&section.model, &ProjectSettingsViewModel::editorStateChanged);
        section.model.setDraftContent(draft);
        // The setter compares raw text, not normalized text. Setting "line\n" again is silent,
        // while "line\r\n  \r\n" is announced once even though the model is not dirty afterwards.
        QCOMPARE(state.count(), draft == QStringLiteral("line\n") ? 0 : 1);
        QCOMPARE(section.model.isDirty(), dirty);
        QCOMPARE(section.model.canSave(), canSave);
        QCOMPARE(section.model.canReset(), canReset);
    }

    // Follows one selection through four loads. Two skills share the name "commit", so only role
    // and name together identify one.
    void selectionAfterReload() {
        Section section;
        const auto commit = Skill("git", "commit", "builtin", "git commit\n");
        const auto reviewCommit = Skill("review", "commit", "override", "review commit\n");
        const auto notes = Skill("review", "notes", "custom", "notes\n");
        section.Load({commit, reviewCommit, notes});
        QCOMPARE(section.Selected(),
                 QStringLiteral("Git Agent \u00b7 /commit"));  // the first on the first load
        section.model.SelectSkill(section.At(1));
        QVERIFY(section.At(1)->isSelected());
        QVERIFY(!section.At(0)->isSelected());
        QCOMPARE(section.model.draftContent(), QStringLiteral("review commit\n"));
        // An edit put there to be lost: a refresh replaces the draft with the host's text without
        // keeping unsaved work.
        section.model.setDraftContent(QStringLiteral("unsaved"));

        // The same role and name stay selected (told apart from git's "commit" by the role), with
        // the host's text.
        section.Load({commit, reviewCommit, notes});
        QCOMPARE(section.Selected(), QStringLiteral("review \u00b7 /commit"));
        QVERIFY(section.At(1)->isSelected());
        QCOMPARE(section.model.draftContent(), QStringLiteral("review commit\n"));

        // Gone: the first is selected.
        section.Load({notes, commit});
        QCOMPARE(section.Selected(), QStringLiteral("review \u00b7 /notes"));
        QVERIFY(section.At(0)->isSelected());
        QVERIFY(!section.At(1)->isSelected());

        // None left: no selection, an empty editor.
        section.Load({});
        QVERIFY(!section.model.hasSelection());
        QVERIFY(section.model.draftContent().isEmpty());
        QVERIFY(!section.model.hasSkills());
        QVERIFY(!section.model.canSave());
    }

    // The skill is already selected by the load, so this selects the same item again. Even then
    // the draft goes back to the stored text, and both messages are cleared.
    void selectingPutsTheStoredTextBack() {
        Section section;
        section.Load({Skill("git", "commit", "override", "stored\n")});
        section.model.setDraftContent(QStringLiteral("edited"));
        section.model.setStatus(QStringLiteral("old"));
        section.model.setFault(QStringLiteral("old"));
        section.model.SelectSkill(section.At(0));
        QCOMPARE(section.model.draftContent(), QStringLiteral("stored\n"));
        QVERIFY(section.model.status().isEmpty());
        QVERIFY(section.model.fault().isEmpty());
    }

    void saveSendsTheTextAsTyped() {
        Section section;
        section.Load(
            {Skill("git", "commit", "builtin", "built in\n"), Skill("git", "pr", "builtin")});
        // Picks the second skill on purpose. If the save lost the selection, the model would fall
        // back to the first one and the check of the title would fail.
        section.model.SelectSkill(section.At(1));
        section.send.replies["project-role-skill-save"] =
            Skills({Skill("git", "commit", "builtin", "built in\n"),
                    Skill("git", "pr", "override", "mine\n")});
        // The Windows line end has to reach the host untouched: Normalize serves the dirty test
        // and is not applied to what is sent. Afterwards the editor shows "mine\n", the text from
        // the reply and not the typed one.
        section.model.setDraftContent(QStringLiteral("mine\r\n"));
        bool done = false;
        section.model.SaveAsync([&] { done = true; });
        QVERIFY(done);
        const tov::TovCommand& sent = section.send.sent.back();
        QCOMPARE(sent.action, std::string("project-role-skill-save"));
        QCOMPARE(sent.project, std::string("/work/app"));
        QVERIFY(sent.role_skill_write.has_value());
        QCOMPARE(sent.role_skill_write->role, std::string("git"));
        QCOMPARE(sent.role_skill_write->name, std::string("pr"));
        QCOMPARE(sent.role_skill_write->content, std::string("mine\r\n"));
        QCOMPARE(section.model.status(), QStringLiteral("Saved to project repository."));
        QCOMPARE(section.Selected(), QStringLiteral("Git Agent \u00b7 /pr"));
        QCOMPARE(section.model.draftContent(), QStringLiteral("mine\n"));
        QVERIFY(section.model.canReset());
        QVERIFY(!section.model.isBusy());
    }

    // A built-in skill has nothing to reset, so the request is refused before anything is sent.
    // For an override the reply brings the built-in text back, and with the source "builtin" again
    // a second reset is no longer offered.
    void resetOnlyForOverrides() {
        Section section;
        section.Load({Skill("git", "commit", "builtin")});
        section.model.ResetAsync();
        QCOMPARE(section.send.Count("project-role-skill-reset"), 0u);
        section.Load({Skill("git", "commit", "override", "mine\n")});
        section.send.replies["project-role-skill-reset"] =
            Skills({Skill("git", "commit", "builtin", "built in\n")});
        section.model.ResetAsync();
        QCOMPARE(section.send.Count("project-role-skill-reset"), 1u);
        QVERIFY(section.send.sent.back().role_skill_reset.has_value());
        QCOMPARE(section.send.sent.back().role_skill_reset->name, std::string("commit"));
        QCOMPARE(section.model.status(), QStringLiteral("Reset to built-in default."));
        QCOMPARE(section.model.draftContent(), QStringLiteral("built in\n"));
        QVERIFY(!section.model.canReset());
    }

    // A failed read does not count as loaded, so the next EnsureLoadedAsync asks again instead of
    // staying stuck on the error. A failed save keeps the list and the typed text, so the user
    // loses nothing and can try once more.
    void failedReadKeepsWhatShowsAndTriesAgain() {
        Section section;
        section.send.replies["project-role-skills-list"] = Failure("Not connected to the host.");
        section.model.EnsureLoadedAsync({});
        QCOMPARE(section.model.fault(), QStringLiteral("Not connected to the host."));
        QVERIFY(!section.model.IsLoaded());
        QVERIFY(!section.model.isBusy());
        section.model.EnsureLoadedAsync({});
        QCOMPARE(section.send.Count("project-role-skills-list"), 2u);

        // Load also replaces the failing list reply, as replies are kept by verb.
        section.Load({Skill("git", "commit", "override", "stored\n")});
        section.model.setDraftContent(QStringLiteral("edited"));
        section.send.replies["project-role-skill-save"] = Failure("Skill content is too long.");
        section.model.SaveAsync();
        QCOMPARE(section.model.fault(), QStringLiteral("Skill content is too long."));
        QVERIFY(section.model.status().isEmpty());
        QCOMPARE(section.model.draftContent(), QStringLiteral("edited"));
        QCOMPARE(section.model.Skills().size(), 1u);
    }

    void busyWhileSaving() {
        Section section;
        section.Load({Skill("git", "commit", "override", "stored\n")});
        section.model.setDraftContent(QStringLiteral("edited"));
        QVERIFY(section.model.canSave());
        QVERIFY(section.model.canOpenFile());
        section.send.replies["project-role-skill-save"] =
            Skills({Skill("git", "commit", "override", "edited\n")});
        // A held verb is recorded as sent but not answered until Complete, which keeps the model
        // busy long enough to look at it.
        section.send.held.insert("project-role-skill-save");
        section.model.save();
        section.model.save();  // refused while the first runs
        QCOMPARE(section.send.Count("project-role-skill-save"), 1u);
        QVERIFY(section.model.isBusy());
        // The draft is still changed and the skill is still an override with a file, so it is the
        // busy state alone that turns these three off.
        QVERIFY(!section.model.canSave());
        QVERIFY(!section.model.canReset());
        QVERIFY(!section.model.canOpenFile());
        section.send.Complete();
        QVERIFY(!section.model.isBusy());
        // The draft equals the stored text by now, yet this call is sent. What refused the second
        // call above was the running operation, not the dirty test.
        section.model.save();
        QCOMPARE(section.send.Count("project-role-skill-save"), 2u);
    }

    // Opening needs three things: a skill with a full path, an open function from the shell, and
    // no operation running. This test covers the first two, busyWhileSaving the third.
    void openFile() {
        Section section;
        section.Load({Skill("git", "commit", "builtin"), Skill("git", "pr", "override")});
        QVERIFY(!section.model.canOpenFile());  // a built-in skill has no file
        section.model.openFile();
        QVERIFY(section.opened.empty());
        section.model.SelectSkill(section.At(1));
        QVERIFY(section.model.canOpenFile());
        section.model.openFile();
        QVERIFY(section.opened ==
                std::vector<std::string>{"/work/app/.agents/roles/git/pr/SKILL.md"});

        Section without(false);
        without.Load({Skill("git", "pr", "override")});
        QVERIFY(!without.model.canOpenFile());
    }

    void loadsOncePerRootAndAfterInvalidate() {
        Section section;
        section.send.replies["project-role-skills-list"] =
            Skills({Skill("git", "commit", "builtin")});
        // EnsureLoadedAsync reads the command policy along with the skills, so that verb needs an
        // answer too. The empty snapshot holds no policy of the project's own, which is why the
        // inherit banner shows at the end.
        section.send.replies["policy-get"] = [](const tov::TovCommand&) {
            tov::CommandReply reply;
            reply.command_policy = tov::CommandPolicySnapshot{};
            return Result<tov::CommandReply>(reply);
        };
        section.model.EnsureLoadedAsync({});
        section.model.EnsureLoadedAsync({});
        QCOMPARE(section.send.Count("project-role-skills-list"), 1u);
        QCOMPARE(section.send.Count("policy-get"), 1u);
        QVERIFY(section.model.IsLoaded());
        section.model.reload();  // always reads
        QCOMPARE(section.send.Count("project-role-skills-list"), 2u);
        // Changing the root is enough; the model asks for it on each call and sees that what it
        // loaded belongs to another project.
        section.send.project = "/work/other";
        section.model.EnsureLoadedAsync({});
        QCOMPARE(section.send.Count("project-role-skills-list"), 3u);
        QCOMPARE(section.send.sent.back().project, std::string("/work/other"));
        QSignalSpy project(&section.model, &ProjectSettingsViewModel::projectChanged);
        section.model.Invalidate();
        QCOMPARE(project.count(), 1);
        section.model.EnsureLoadedAsync({});
        // The four list reads are the first load, the reload, the other root and the read after
        // Invalidate. The policy is read three times, as reload() leaves it alone.
        QCOMPARE(section.send.Count("project-role-skills-list"), 4u);
        QCOMPARE(section.send.Count("policy-get"), 3u);  // the project's policy per root, and again
        QVERIFY(section.model.policy()->showInheritBanner());
    }
};

// Returns the number of failures, so zero means that all passed. A new test class must be added
// here with its own Run line, or it will compile but not run. The application object comes first
// and outlives the tests; it keeps a reference to argc, which lasts as long as this function.
int RunProjectSettingsTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<ProjectTrustTest>();
    tests.Run<ProjectSkillsTest>();
    return tests.Failures();
}

#include "project_settings_tests.moc"
