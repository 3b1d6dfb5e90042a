#pragma once

// The Project section of the settings tab: the open project's folder trust, the role skills of
// its agents (one SKILL.md text per role and skill, listed and edited), and its own command
// policy through an embedded project-scope policy editor. Everything comes from the host and
// every change is a host verb; nothing here reads or writes the project's files.
//
//     ProjectSettingsViewModel project(send, [&] { return shell.Root(); }, openFile);
//     project.EnsureLoadedAsync(token);     // the project's policy, then
//     "project-role-skills-list" project.setDraftContent("...");       // the selected skill's text
//     project.SaveAsync();                  // "project-role-skill-save"; the list comes back
//
// Interface thread only: the send function answers there.

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "command_policy_view_model.hpp"
#include "observable_list.hpp"
#include "role_skill_item.hpp"
#include "send_command.hpp"

namespace brelk::desktop {

class ProjectSettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectRoot READ projectRoot NOTIFY projectChanged FINAL)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY projectChanged FINAL)
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectChanged FINAL)
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY trustChanged FINAL)
    Q_PROPERTY(bool isRestricted READ isRestricted NOTIFY trustChanged FINAL)
    Q_PROPERTY(QString trustStatusLabel READ trustStatusLabel NOTIFY trustChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* skills READ skills CONSTANT FINAL)
    Q_PROPERTY(bool hasSkills READ hasSkills NOTIFY hasSkillsChanged FINAL)
    Q_PROPERTY(brelk::desktop::RoleSkillItem* selectedSkill READ selectedSkill WRITE
                   setSelectedSkill NOTIFY selectedSkillChanged FINAL)
    Q_PROPERTY(QString draftContent READ draftContent WRITE setDraftContent NOTIFY
                   draftContentChanged FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY editorStateChanged FINAL)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY editorStateChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY editorStateChanged FINAL)
    Q_PROPERTY(bool canReset READ canReset NOTIFY editorStateChanged FINAL)
    Q_PROPERTY(bool canOpenFile READ canOpenFile NOTIFY editorStateChanged FINAL)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setBusy NOTIFY isBusyChanged FINAL)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(bool hasFault READ hasFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(brelk::desktop::CommandPolicyViewModel* policy READ policy CONSTANT FINAL)

  public:
    using Done = std::function<void()>;
    using Project = CommandPolicyViewModel::Project;
    // Opens a file in a tab of the shell; `done` once it is shown (or refused).
    using OpenFile = std::function<void(const std::string& path, Done done)>;

    // `openFile` may be empty: the section then offers no "Open file".
    ProjectSettingsViewModel(SendCancellableCommand send, Project project, OpenFile openFile,
                             QObject* parent = nullptr);

    // The trust of the latest project snapshot (true without one).
    void ApplyTrust(bool trusted);
    // Loads the project's policy and, unless read already for this root, its role skills.
    void EnsureLoadedAsync(const common::CancellationToken& token, Done done = {});
    // Reads the role skills again.
    void RefreshAsync(const common::CancellationToken& token, Done done = {});
    // Forgets what was loaded, here and in the policy editor; the next load reads again.
    void Invalidate();
    void SelectSkill(RoleSkillItem* item);
    // Stores the editor text as the selected skill's text in the project.
    void SaveAsync(Done done = {});
    // Removes the project's own text of an overridden built-in skill.
    void ResetAsync(Done done = {});
    void SetTrustAsync(bool trusted, Done done = {});
    void OpenSelectedFileAsync(Done done = {});
    void NotifyProjectProperties();
    // The text as the dirty test compares it: every line break one line feed, no white space at
    // the end.
    static QString Normalize(const QString& text);

    const ObservableList<RoleSkillItem*>& Skills() const noexcept { return *skills_; }
    CommandPolicyViewModel& Policy() noexcept { return *policy_; }
    bool IsLoaded() const noexcept { return loaded_; }

    // The view's calls; each refuses to start again while its previous run goes on.
    Q_INVOKABLE void trustProject();
    Q_INVOKABLE void restrictProject();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void selectSkill(brelk::desktop::RoleSkillItem* item) { SelectSkill(item); }
    Q_INVOKABLE void save();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void openFile();
    Q_INVOKABLE void ensureLoaded() { EnsureLoadedAsync(common::CancellationToken{}); }

    QString projectRoot() const;
    bool hasProject() const;
    QString projectName() const;
    bool isTrusted() const noexcept { return trusted_; }
    bool isRestricted() const noexcept { return !trusted_; }
    QString trustStatusLabel() const;
    ListModelBase* skills() const noexcept { return skills_; }
    bool hasSkills() const noexcept { return skills_->size() > 0; }
    RoleSkillItem* selectedSkill() const noexcept { return selected_; }
    void setSelectedSkill(RoleSkillItem* item);
    const QString& draftContent() const noexcept { return draft_; }
    void setDraftContent(const QString& text);
    bool hasSelection() const noexcept { return selected_ != nullptr; }
    bool isDirty() const;
    bool canSave() const;
    bool canReset() const;
    bool canOpenFile() const;
    bool isBusy() const noexcept { return busy_; }
    void setBusy(bool busy);
    const QString& status() const noexcept { return status_; }
    void setStatus(const QString& status);
    bool hasStatus() const noexcept { return !status_.isEmpty(); }
    const QString& fault() const noexcept { return fault_; }
    void setFault(const QString& fault);
    bool hasFault() const noexcept { return !fault_.isEmpty(); }
    CommandPolicyViewModel* policy() const noexcept { return policy_; }

  signals:
    void projectChanged();
    void trustChanged();
    void hasSkillsChanged();
    void selectedSkillChanged();
    void draftContentChanged();
    void editorStateChanged();
    void isBusyChanged();
    void statusChanged();
    void faultChanged();

  private:
    enum class Command { Trust, Restrict, Reload, Save, Reset, OpenFile };
    // Runs `action` unless the command's previous run is still going.
    void Gate(Command command, const std::function<void(Done)>& action);
    std::string Root() const;
    // The action frame: busy, the fault (and the status when asked) cleared, one verb sent, a
    // failure shown, `apply` given a successful reply, busy cleared whatever happened.
    void Run(tov::TovCommand command, const common::CancellationToken& token, bool clearStatus,
             std::function<void(const tov::CommandReply&)> apply, Done done);
    // Rebuilds the list from the host's records, selecting the skill of this role and name, or
    // else the first.
    void ApplySkills(const std::vector<tov::RoleSkillView>& skills, const std::string& role,
                     const std::string& name);
    void ClearSkills();
    void ReplaceSkills(std::vector<RoleSkillItem*> items);

    SendCancellableCommand send_;
    Project project_;
    OpenFile open_file_;
    CommandPolicyViewModel* policy_;  // children of this model, as are the items
    ObservableList<RoleSkillItem*>* skills_;
    RoleSkillItem* selected_ = nullptr;

    bool loaded_ = false;
    std::string loaded_root_;
    bool trusted_ = true;
    QString draft_;
    QString status_;
    QString fault_;
    bool busy_ = false;
    std::array<bool, 6> running_{};
};

}  // namespace brelk::desktop
