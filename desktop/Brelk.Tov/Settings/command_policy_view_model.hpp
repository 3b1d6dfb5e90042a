#pragma once

// The command-policy editor: which commands an agent may run, which paths it may touch,
// whether it may write outside the project, which environment variables its shells never see.
// One instance edits the global policy, another the open project's own; the host stores the
// document and the agents apply it, the editor only turns it into rows and back.
//
//     CommandPolicyViewModel policy(send, [&] { return shell.Root(); }, /*projectScope=*/false);
//     policy.EnsureLoadedAsync(token);   // "policy-get" once, until Invalidate
//     policy.AddCommandRule(); ...; policy.SaveAsync();   // validated, then "policy-save-global"
//
// Nothing edited reaches the host before a save. Interface thread only: the send function
// answers there.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "command_policy_rows.hpp"
#include "observable_list.hpp"
#include "send_command.hpp"

namespace brelk::desktop {

class CommandPolicyViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool policyEnabled READ policyEnabled WRITE setPolicyEnabled NOTIFY
                   policyEnabledChanged FINAL)
    Q_PROPERTY(brelk::desktop::PolicyChoice writeOutside READ writeOutside WRITE setWriteOutside
                   NOTIFY writeOutsideChanged FINAL)
    Q_PROPERTY(
        bool windowsLowIntegrityWriteSandbox READ windowsLowIntegrityWriteSandbox WRITE
            setWindowsLowIntegrityWriteSandbox NOTIFY windowsLowIntegrityWriteSandboxChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* commands READ commands CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* paths READ paths CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* hiddenEnv READ hiddenEnv CONSTANT FINAL)
    Q_PROPERTY(QVariantList actionChoices READ actionChoices CONSTANT FINAL)
    Q_PROPERTY(QVariantList scopeChoices READ scopeChoices CONSTANT FINAL)
    Q_PROPERTY(QVariantList accessChoices READ accessChoices CONSTANT FINAL)
    Q_PROPERTY(bool isBusy READ isBusy WRITE SetBusy NOTIFY isBusyChanged FINAL)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY hasStatusChanged FINAL)
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(bool hasFault READ hasFault NOTIFY hasFaultChanged FINAL)
    Q_PROPERTY(QString platformEnforcementNote READ platformEnforcementNote NOTIFY
                   enforcementChanged FINAL)
    Q_PROPERTY(bool showWindowsWriteSandboxOption READ showWindowsWriteSandboxOption NOTIFY
                   enforcementChanged FINAL)
    Q_PROPERTY(bool showInheritBanner READ showInheritBanner NOTIFY scopeStateChanged FINAL)
    Q_PROPERTY(bool showEditor READ showEditor NOTIFY scopeStateChanged FINAL)
    Q_PROPERTY(bool showResetGlobal READ showResetGlobal CONSTANT FINAL)
    Q_PROPERTY(bool showResetProject READ showResetProject NOTIFY scopeStateChanged FINAL)

  public:
    using Done = std::function<void()>;
    // The open project's root, or the empty text.
    using Project = std::function<std::string()>;

    CommandPolicyViewModel(SendCancellableCommand send, Project project, bool projectScope,
                           QObject* parent = nullptr);

    // Loads unless loaded already: the global editor once (until Invalidate), the project editor
    // again whenever the open project's root differs from the loaded one.
    void EnsureLoadedAsync(const common::CancellationToken& token, Done done = {});
    void RefreshAsync(const common::CancellationToken& token, Done done = {});
    // Validates what the rows describe and stores it on the host.
    void SaveAsync(Done done = {});
    void ResetAsync(Done done = {});
    // Starts a project policy from the global one (or the built-in one before any load); local.
    void CustomizeForProject();
    tov::CommandPolicyConfig BuildConfig() const;
    void ApplySnapshot(const tov::CommandPolicySnapshot& snapshot);
    void ApplyConfig(const tov::CommandPolicyConfig& config);
    // Forgets the load; what the editor shows stays.
    void Invalidate();

    // The rows.
    void AddCommandRule();
    void RemoveCommandRule(CommandRuleRow* row);
    void AddPathRule();
    void RemovePathRule(PathRuleRow* row);
    void AddEnvRule();
    void RemoveEnvRule(EnvRuleRow* row);
    const ObservableList<CommandRuleRow*>& Commands() const noexcept { return *commands_; }
    const ObservableList<PathRuleRow*>& Paths() const noexcept { return *paths_; }
    const ObservableList<EnvRuleRow*>& HiddenEnv() const noexcept { return *hidden_env_; }

    // The views' calls.
    Q_INVOKABLE void ensureLoaded() { EnsureLoadedAsync(common::CancellationToken{}); }
    Q_INVOKABLE void save() { SaveAsync(); }
    Q_INVOKABLE void reset() { ResetAsync(); }
    Q_INVOKABLE void customizeProject() { CustomizeForProject(); }
    Q_INVOKABLE void addCommandRule() { AddCommandRule(); }
    Q_INVOKABLE void removeCommandRule(brelk::desktop::CommandRuleRow* row) {
        RemoveCommandRule(row);
    }
    Q_INVOKABLE void addPathRule() { AddPathRule(); }
    Q_INVOKABLE void removePathRule(brelk::desktop::PathRuleRow* row) { RemovePathRule(row); }
    Q_INVOKABLE void addEnvRule() { AddEnvRule(); }
    Q_INVOKABLE void removeEnvRule(brelk::desktop::EnvRuleRow* row) { RemoveEnvRule(row); }

    static constexpr std::size_t kAsk = 1;
    const std::array<PolicyChoice, 3>& ActionChoices() const noexcept { return actions_; }
    const std::array<PolicyChoice, 2>& ScopeChoices() const noexcept { return scopes_; }
    const std::array<PolicyChoice, 2>& AccessChoices() const noexcept { return accesses_; }
    QVariantList actionChoices() const;
    QVariantList scopeChoices() const;
    QVariantList accessChoices() const;

    bool policyEnabled() const noexcept { return enabled_; }
    void setPolicyEnabled(bool enabled);
    const PolicyChoice& writeOutside() const noexcept { return write_outside_; }
    void setWriteOutside(const PolicyChoice& choice);
    bool windowsLowIntegrityWriteSandbox() const noexcept { return sandbox_; }
    void setWindowsLowIntegrityWriteSandbox(bool sandbox);
    ListModelBase* commands() const noexcept { return commands_; }
    ListModelBase* paths() const noexcept { return paths_; }
    ListModelBase* hiddenEnv() const noexcept { return hidden_env_; }
    bool isBusy() const noexcept { return busy_; }
    const QString& status() const noexcept { return status_; }
    void setStatus(const QString& status);
    bool hasStatus() const noexcept { return !status_.isEmpty(); }
    const QString& fault() const noexcept { return fault_; }
    void setFault(const QString& fault);
    bool hasFault() const noexcept { return !fault_.isEmpty(); }
    QString platformEnforcementNote() const;
    bool showWindowsWriteSandboxOption() const;
    bool showInheritBanner() const noexcept { return project_scope_ && !project_override_; }
    bool showEditor() const noexcept { return !project_scope_ || project_override_; }
    bool showResetGlobal() const noexcept { return !project_scope_; }
    bool showResetProject() const noexcept { return project_scope_ && project_override_; }
    bool IsLoaded() const noexcept { return loaded_; }

  signals:
    void policyEnabledChanged();
    void writeOutsideChanged();
    void windowsLowIntegrityWriteSandboxChanged();
    void isBusyChanged();
    void statusChanged();
    void hasStatusChanged();
    void faultChanged();
    void hasFaultChanged();
    void enforcementChanged();
    void scopeStateChanged();

  private:
    // The project of a command; none in project scope without an open project.
    std::optional<std::string> Target() const;
    void SetBusy(bool busy);
    void Begin();
    // Sends a save or reset and applies its reply; `done` after.
    void Store(tov::TovCommand command, const QString& success, Done done);

    SendCancellableCommand send_;
    Project project_;
    bool project_scope_;
    std::array<PolicyChoice, 3> actions_;
    std::array<PolicyChoice, 2> scopes_;
    std::array<PolicyChoice, 2> accesses_;
    ObservableList<CommandRuleRow*>* commands_;  // children of this model, as are their rows
    ObservableList<PathRuleRow*>* paths_;
    ObservableList<EnvRuleRow*>* hidden_env_;

    bool loaded_ = false;
    std::string loaded_project_;
    std::string enforcement_;
    std::optional<tov::CommandPolicyConfig> global_;
    bool project_override_ = false;
    bool enabled_ = true;
    PolicyChoice write_outside_;
    bool sandbox_ = false;
    bool busy_ = false;
    QString status_;
    QString fault_;
};

}  // namespace brelk::desktop
