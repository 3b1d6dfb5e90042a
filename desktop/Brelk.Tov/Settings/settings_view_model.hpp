#pragma once

// The settings tab: five sections, one shown at a time (General 0, Project 1, Permissions 2,
// Providers 3, Usage 4; a new tab opens on Providers), the section models it owns, and the
// General section itself: language, start at sign-in, stopping the host on exit, the agents'
// context window limit, session-history retention, the host's rounds, updates, storage
// statistics and compaction, diagnostics and resets scheduled for the next start.
//
//     auto settings = std::make_unique<SettingsViewModel>(
//         shell, DesktopPolicy(shell.Workspace(), autostart, !shell.Paths().Portable()));
//     settings->SetSection(0);       // loads the host's storage statistics, once per tab
//     settings->ApplyAsync();        // "provider-context-cap", then window.json and retention.json
//
// Host verbs go through the shell's ProviderCommand, which answers at once with the
// connection text while the link is down. Nothing is sent during construction. Interface
// thread only; every continuation checks that the model still lives.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/desktop/desktop_policy.hpp"
#include "brelk/desktop/state_reset.hpp"
#include "brelk/desktop/tov_language.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "command_policy_view_model.hpp"
#include "general_settings_items.hpp"
#include "observable_list.hpp"
#include "project_settings_view_model.hpp"
#include "provider_settings_view_model.hpp"
#include "shell_roles.hpp"
#include "tab_view_model.hpp"
#include "usage_stats_view_model.hpp"

namespace brelk::desktop {

class ShellViewModel;

class SettingsViewModel final : public brelk::desktop::TabViewModel, public SettingsTabRole {
    Q_OBJECT
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged FINAL)
    Q_PROPERTY(bool showGeneral READ showGeneral NOTIFY showGeneralChanged FINAL)
    Q_PROPERTY(bool showProject READ showProject NOTIFY showProjectChanged FINAL)
    Q_PROPERTY(bool showPermissions READ showPermissions NOTIFY showPermissionsChanged FINAL)
    Q_PROPERTY(bool showProviders READ showProviders WRITE setShowProviders NOTIFY
                   showProvidersChanged FINAL)
    Q_PROPERTY(bool showUsage READ showUsage NOTIFY showUsageChanged FINAL)
    Q_PROPERTY(brelk::desktop::ProviderSettingsViewModel* providerSettings READ providerSettings
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UsageStatsViewModel* usageStats READ usageStats CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::CommandPolicyViewModel* policySettings READ policySettings CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ProjectSettingsViewModel* projectSettings READ projectSettings
                   CONSTANT FINAL)
    // The language box: the languages' own names in the table's order; the chosen one's index.
    Q_PROPERTY(QStringList languages READ languages CONSTANT FINAL)
    Q_PROPERTY(
        int languageIndex READ languageIndex WRITE setLanguageIndex NOTIFY languageChanged FINAL)
    Q_PROPERTY(bool autostart READ autostart WRITE setAutostart NOTIFY autostartChanged FINAL)
    Q_PROPERTY(bool showAutostart READ showAutostart CONSTANT FINAL)
    Q_PROPERTY(bool stopOnExit READ stopOnExit WRITE setStopOnExit NOTIFY stopOnExitChanged FINAL)
    Q_PROPERTY(QString contextWindow READ contextWindow WRITE setContextWindow NOTIFY
                   contextWindowChanged FINAL)
    // The retention box: the choices' labels in order; the chosen one's index.
    Q_PROPERTY(QStringList retentionChoices READ retentionChoices CONSTANT FINAL)
    Q_PROPERTY(int retentionIndex READ retentionIndex WRITE setRetentionIndex NOTIFY
                   retentionChanged FINAL)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* rounds READ rounds CONSTANT FINAL)
    Q_PROPERTY(QObject* shell READ shell CONSTANT FINAL)
    // The shell's host commands' states, as the host card shows them.
    Q_PROPERTY(bool canStopHost READ canStopHost NOTIFY canStopHostChanged FINAL)
    Q_PROPERTY(bool canConnectHost READ canConnectHost NOTIFY canConnectHostChanged FINAL)
    Q_PROPERTY(bool showExit READ showExit CONSTANT FINAL)
    Q_PROPERTY(bool showUpdates READ showUpdates CONSTANT FINAL)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY updateStatusTextChanged FINAL)
    Q_PROPERTY(bool canCheckUpdates READ canCheckUpdates NOTIFY canCheckUpdatesChanged FINAL)
    Q_PROPERTY(
        bool showRestartToUpdate READ showRestartToUpdate NOTIFY showRestartToUpdateChanged FINAL)
    Q_PROPERTY(
        QString storageSummaryText READ storageSummaryText NOTIFY storageSummaryTextChanged FINAL)
    Q_PROPERTY(QString storageBreakdownText READ storageBreakdownText NOTIFY
                   storageBreakdownTextChanged FINAL)
    Q_PROPERTY(
        bool isCompactingStorage READ isCompactingStorage NOTIFY isCompactingStorageChanged FINAL)
    Q_PROPERTY(QString storageStatus READ storageStatus NOTIFY storageStatusChanged FINAL)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT FINAL)
    Q_PROPERTY(QString hostVersion READ hostVersion NOTIFY hostVersionChanged FINAL)
    Q_PROPERTY(QString agentVersion READ agentVersion NOTIFY agentVersionChanged FINAL)
    Q_PROPERTY(QString logsDirectory READ logsDirectory CONSTANT FINAL)
    Q_PROPERTY(
        QString diagnosticsStatus READ diagnosticsStatus NOTIFY diagnosticsStatusChanged FINAL)
    // The reset waiting for confirmation: -1 none, else its ResetScope.
    Q_PROPERTY(int pendingResetScope READ pendingResetScope NOTIFY pendingResetScopeChanged FINAL)
    Q_PROPERTY(bool showResetActions READ showResetActions NOTIFY showResetActionsChanged FINAL)
    Q_PROPERTY(bool showResetConfirmation READ showResetConfirmation NOTIFY
                   showResetConfirmationChanged FINAL)
    Q_PROPERTY(
        QString resetConfirmation READ resetConfirmation NOTIFY resetConfirmationChanged FINAL)

  public:
    enum Section { General = 0, Project = 1, Permissions = 2, Providers = 3, Usage = 4 };
    Q_ENUM(Section)

    // `policy` works on the shell's workspace record; both outlive the model.
    SettingsViewModel(ShellViewModel& shell, DesktopPolicy policy, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // Sections. Opening one loads its data without waiting: the storage statistics once for
    // General, the project's skills and policy for Project, the global policy once for Permissions,
    // fresh usage statistics for Usage unless they are current.
    int section() const noexcept { return section_; }
    void setSection(int section);
    bool showGeneral() const noexcept { return section_ == General; }
    bool showProject() const noexcept { return section_ == Project; }
    bool showPermissions() const noexcept { return section_ == Permissions; }
    bool showProviders() const noexcept { return section_ == Providers; }
    void setShowProviders(bool show) { setSection(show ? Providers : General); }
    bool showUsage() const noexcept { return section_ == Usage; }
    Q_INVOKABLE void generalSection() { setSection(General); }
    Q_INVOKABLE void projectSection() { setSection(Project); }
    Q_INVOKABLE void permissionsSection() { setSection(Permissions); }
    Q_INVOKABLE void providersSection() { setSection(Providers); }
    Q_INVOKABLE void usageSection() { setSection(Usage); }

    ProviderSettingsViewModel* providerSettings() const noexcept { return providers_; }
    UsageStatsViewModel* usageStats() const noexcept { return usage_; }
    CommandPolicyViewModel* policySettings() const noexcept { return policy_settings_; }
    CommandPolicyViewModel& PolicySettings() { return *policy_settings_; }
    ProjectSettingsViewModel* projectSettings() const noexcept { return project_settings_; }
    ProjectSettingsViewModel& ProjectSettings() { return *project_settings_; }
    ProviderSettingsViewModel& ProviderSettings() { return *providers_; }
    UsageStatsViewModel& UsageStats() { return *usage_; }

    // Preferences, stored only by Apply.
    QStringList languages() const;
    int languageIndex() const;
    void setLanguageIndex(int index);
    const TovLanguage& Language() const noexcept { return language_; }
    void SetLanguage(const TovLanguage& language);
    bool autostart() const noexcept { return autostart_; }
    void setAutostart(bool autostart);
    bool showAutostart() const noexcept { return policy_.AutostartAvailable(); }
    bool stopOnExit() const noexcept { return stop_on_exit_; }
    void setStopOnExit(bool stopOnExit);
    const QString& contextWindow() const noexcept { return context_window_; }
    void setContextWindow(const QString& text);
    static const std::vector<RetentionChoice>& RetentionChoices();
    QStringList retentionChoices() const;
    int retentionIndex() const;
    void setRetentionIndex(int index);
    RetentionChoice Retention() const noexcept { return retention_; }
    void SetRetention(RetentionChoice choice);

    // Saves: the cap to the host ("provider-context-cap"), then, whatever the host answered,
    // autostart and stop on exit, the language (window.json) and the retention
    // (retention.json). `done` runs once the save is over.
    void ApplyAsync(std::function<void()> done = {});
    Q_INVOKABLE void apply() { ApplyAsync(); }
    const QString& status() const noexcept { return status_; }

    // The host card.
    ListModelBase* rounds() const noexcept { return rounds_; }
    const ObservableList<HostRound>& Rounds() const noexcept { return *rounds_; }
    QObject* shell() const;
    bool canStopHost() const;
    bool canConnectHost() const;
    Q_INVOKABLE void stopHost();
    Q_INVOKABLE void startHost();
    Q_INVOKABLE void restartToUpdate();
    bool showExit() const noexcept { return false; }

    // Updates.
    bool showUpdates() const noexcept;
    QString updateStatusText() const;
    // The update client of this edition cannot check on request.
    bool canCheckUpdates() const noexcept { return false; }
    bool showRestartToUpdate() const noexcept { return update_.Status == ShellUpdateState::kReady; }
    // Does nothing while no check can be made (canCheckUpdates).
    Q_INVOKABLE void checkForUpdates() {}
    void ApplyUpdate(const ShellUpdateState& snapshot);

    // Storage.
    void EnsureStorageLoadedAsync(const common::CancellationToken& token,
                                  std::function<void()> done = {});
    void RefreshStorageAsync(const common::CancellationToken& token,
                             std::function<void()> done = {});
    void CompactStorageAsync(std::function<void()> done = {});
    Q_INVOKABLE void compactStorage() { CompactStorageAsync(); }
    void ApplyStorage(const tov::StorageSummary& summary);
    const QString& storageSummaryText() const noexcept { return storage_summary_; }
    const QString& storageBreakdownText() const noexcept { return storage_breakdown_; }
    bool isCompactingStorage() const noexcept { return compacting_; }
    const QString& storageStatus() const noexcept { return storage_status_; }

    // Diagnostics.
    QString appVersion() const;
    QString hostVersion() const;
    QString agentVersion() const;
    QString logsDirectory() const;
    void OpenLogsFolderAsync(std::function<void()> done = {});
    void CopyDiagnosticsAsync(std::function<void()> done = {});
    Q_INVOKABLE void openLogsFolder() { OpenLogsFolderAsync(); }
    Q_INVOKABLE void copyDiagnostics() { CopyDiagnosticsAsync(); }
    const QString& diagnosticsStatus() const noexcept { return diagnostics_status_; }

    // Resets, scheduled for the next start.
    std::optional<ResetScope> PendingResetScope() const noexcept { return pending_reset_; }
    int pendingResetScope() const noexcept { return pending_reset_ ? int(*pending_reset_) : -1; }
    bool showResetActions() const noexcept { return !pending_reset_; }
    bool showResetConfirmation() const noexcept { return pending_reset_.has_value(); }
    QString resetConfirmation() const;
    Q_INVOKABLE void requestSettingsReset() { SetPendingReset(ResetScope::Settings); }
    Q_INVOKABLE void requestHistoryReset() { SetPendingReset(ResetScope::History); }
    Q_INVOKABLE void requestFullReset() { SetPendingReset(ResetScope::Everything); }
    Q_INVOKABLE void cancelReset() { SetPendingReset(std::nullopt); }
    Q_INVOKABLE void confirmReset();

    // What the shell calls.
    void ResetAfterReconnect() override;
    void UpdateRounds(const std::vector<std::string>& lines) override;
    void RefreshVersions() override;
    void ApplyTrust(bool trusted) override;
    void ApplyProviders(const tov::ProviderState& providers) override;
    bool ShowsUsage() const override { return showUsage(); }
    void OnUsageRevision(std::int64_t revision, bool visible) override;
    void ActivateAsync(const common::CancellationToken& token, Done done) override;
    void ShowProviders(const std::optional<std::string>& connection) override;
    void Dispose() override;

  signals:
    void sectionChanged();
    void showGeneralChanged();
    void showProjectChanged();
    void showPermissionsChanged();
    void showProvidersChanged();
    void showUsageChanged();
    void languageChanged();
    void autostartChanged();
    void stopOnExitChanged();
    void contextWindowChanged();
    void retentionChanged();
    void statusChanged();
    void canStopHostChanged();
    void canConnectHostChanged();
    void updateStatusTextChanged();
    void canCheckUpdatesChanged();
    void showRestartToUpdateChanged();
    void storageSummaryTextChanged();
    void storageBreakdownTextChanged();
    void isCompactingStorageChanged();
    void storageStatusChanged();
    void hostVersionChanged();
    void agentVersionChanged();
    void diagnosticsStatusChanged();
    void pendingResetScopeChanged();
    void showResetActionsChanged();
    void showResetConfirmationChanged();
    void resetConfirmationChanged();

  private:
    void SetStatus(const QString& text);
    void SetStorageStatus(const QString& text);
    void SetCompacting(bool compacting);
    void SetDiagnosticsStatus(const QString& text);
    void SetPendingReset(std::optional<ResetScope> scope);
    void SaveLocally(const tov::CommandReply& reply);
    void LoadSection(const common::CancellationToken& token, Done done);

    ShellViewModel& shell_;
    DesktopPolicy policy_;
    ProviderSettingsViewModel* providers_;  // children of this model
    CommandPolicyViewModel* policy_settings_;
    ProjectSettingsViewModel* project_settings_;
    UsageStatsViewModel* usage_;
    ObservableList<HostRound>* rounds_;

    int section_ = Providers;
    TovLanguage language_;
    bool autostart_ = false;
    bool stop_on_exit_ = false;
    QString context_window_;
    RetentionChoice retention_;
    QString status_;

    ShellUpdateState update_;
    ShellUpdates* updates_ = nullptr;
    int update_subscription_ = 0;

    bool storage_requested_ = false;
    bool compacting_ = false;
    QString storage_summary_;
    QString storage_breakdown_;
    QString storage_status_;
    QString diagnostics_status_;
    std::optional<ResetScope> pending_reset_;
    bool disposed_ = false;
};

}  // namespace brelk::desktop
