/*
 * Backs the settings tab: it holds the edited preferences, owns the models of the provider, usage,
 * policy and project sections, and reaches the host through the shell. Choosing or activating a
 * section loads its data on demand, while preference edits stay in memory until ApplyAsync sends
 * the context cap and, once a reply is in, stores the rest locally. Storage figures, update states
 * and reset requests each have their own path, and results end in status texts that signal on
 * change. Replies arrive later through callbacks, so state is rechecked where the tab may have
 * been left or disposed meanwhile. Dispose ends the update subscription and runs at the latest
 * from the destructor.
 */
#include "settings_view_model.hpp"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "brelk/desktop/byte_size_format.hpp"
#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/local_json_context.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {

QString Size(std::int64_t bytes) { return ToQString(ByteSizeFormat::Format(bytes)); }

// True for a missing text, an empty one, and one made of spaces and the control characters from
// tab to carriage return. So " \n" is blank, and SaveLocally then reports success instead of
// showing an invisible error.
bool Blank(const std::optional<std::string>& text) {
    return !text || std::ranges::all_of(*text, [](unsigned char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    });
}

// Callers may leave the callback out, and calling an empty std::function throws, so the exits of
// this class that end an operation go through here.
void SettingsViewModelFinish(const std::function<void()>& done) {
    if (done) done();
}

}  // namespace

// The shell is kept by reference and its address is captured by the callbacks below, so it has to
// outlive this model. The section models take this object as their parent, which leaves their
// deletion to Qt.
SettingsViewModel::SettingsViewModel(ShellViewModel& shell, DesktopPolicy policy, QObject* parent)
    : TabViewModel({"settings", "settings"}, TovText::Text(tov_keys::Settings), parent),
      shell_(shell),
      policy_(std::move(policy)),
      rounds_(new ObservableList<HostRound>(this)) {
    // One send function serves all four section models. Commands therefore leave through the
    // shell's ProviderCommand, and the caller's token goes along so that a request can be
    // cancelled.
    auto send = [shell = &shell_](const tov::TovCommand& command,
                                  const common::CancellationToken& token,
                                  std::function<void(Result<tov::CommandReply>)> done) {
        shell->ProviderCommand(command, token, std::move(done));
    };
    providers_ = new ProviderSettingsViewModel(send, static_cast<int>(shell_.Paths().Mode), this);
    // The root is handed over as a function, so the model asks the shell for it when needed and
    // does not keep the value from construction.
    usage_ = new UsageStatsViewModel(
        send, [shell = &shell_] { return shell->Root(); }, this);
    policy_settings_ = new CommandPolicyViewModel(
        send, [shell = &shell_] { return shell->Root(); }, false, this);
    // Besides sending, this model gets a way to open a file by path in the shell.
    project_settings_ = new ProjectSettingsViewModel(
        send, [shell = &shell_] { return shell->Root(); },
        [shell = &shell_](const std::string& path, std::function<void()> done) {
            shell->OpenFileAsync(path, {}, std::move(done));
        },
        this);

    const WorkspaceTabs& workspace = shell_.Workspace();
    language_ = TovLanguage::Resolve(workspace.Language);
    autostart_ = workspace.Autostart;
    stop_on_exit_ = workspace.StopOnExit;
    retention_ = {SessionRetention::Load(shell_.Paths().Root).days};
    // The default cap stands until a snapshot with provider state supplies its own. A cap without
    // a value shows as an empty field, not as 0.
    std::optional<std::int32_t> cap = tov::ProviderState::kDefaultContextCap;
    if (const auto& snapshot = shell_.Snapshot(); snapshot && snapshot->providers)
        cap = snapshot->providers->context_cap;
    context_window_ = cap ? QString::number(*cap) : QString();
    // Without a snapshot the project counts as trusted; ApplyTrust brings later values.
    project_settings_->ApplyTrust(!shell_.Snapshot() || shell_.Snapshot()->project_trusted);

    // canStopHost and canConnectHost are read straight from the shell, so its change signals are
    // passed on; otherwise bound views would keep the old value.
    connect(&shell_, &ShellViewModel::canStopHostChanged, this,
            &SettingsViewModel::canStopHostChanged);
    connect(&shell_, &ShellViewModel::canConnectHostChanged, this,
            &SettingsViewModel::canConnectHostChanged);

    // The update service may publish from any thread: its states come here queued.
    updates_ = shell_.Updates();
    if (updates_) {
        update_subscription_ =
            updates_->Subscribe([self = QPointer<SettingsViewModel>(this)](ShellUpdateState state) {
                QMetaObject::invokeMethod(self, HandOver([self, state = std::move(state)] {
                                              if (self) self->ApplyUpdate(state);
                                          }),
                                          Qt::QueuedConnection);
            });
        // Read after subscribing: in the opposite order, a state published between the two calls
        // would be missed.
        update_ = updates_->Current();
    }
}

SettingsViewModel::~SettingsViewModel() { Dispose(); }

// Sections -----------------------------------------------------------------------------------

void SettingsViewModel::setSection(int section) {
    // An index outside General to Usage is ignored, as is the section already shown, so choosing
    // it again neither signals nor loads.
    if (section == section_ || section < General || section > Usage) return;
    section_ = section;
    emit sectionChanged();
    emit showGeneralChanged();
    emit showProjectChanged();
    emit showPermissionsChanged();
    emit showProvidersChanged();
    emit showUsageChanged();
    // Data loads when its section is first shown. Providers has no line here because its catalogue
    // is loaded by ActivateAsync. Usage is asked for only while it has nothing loaded, unlike in
    // LoadSection.
    if (section_ == General) EnsureStorageLoadedAsync({});
    if (section_ == Project) project_settings_->EnsureLoadedAsync({});
    if (section_ == Permissions) policy_settings_->EnsureLoadedAsync({});
    if (section_ == Usage && !usage_->IsLoaded()) usage_->RefreshAsync();
}

// Loads the provider catalogue first, whatever the section, and then the data of the section shown
// at that moment, which may differ from the one at the call.
void SettingsViewModel::ActivateAsync(const common::CancellationToken& token, Done done) {
    providers_->LoadCatalogAsync(Guarded(this, [this, token, done] {
        // The catalogue reply may come after the tab was left or disposed. No section is loaded
        // then, but the caller's callback still runs.
        if (token.is_cancelled() || disposed_) return SettingsViewModelFinish(done);
        LoadSection(token, done);
    }));
}

// Switches the section before navigating. Passing no form closes an open access form, so the page
// shows the given connection, or the catalogue when there is none.
void SettingsViewModel::ShowProviders(const std::optional<std::string>& connection) {
    setSection(Providers);
    providers_->Navigate(connection, nullptr);
}

// Each branch hands `done` on, so it runs once the section's own load has finished. Usage is
// refreshed on every activation, while the other loads go through their Ensure methods. Providers
// falls to the default, since its catalogue came first.
void SettingsViewModel::LoadSection(const common::CancellationToken& token, Done done) {
    switch (section_) {
        case General:
            return EnsureStorageLoadedAsync(token, std::move(done));
        case Project:
            return project_settings_->EnsureLoadedAsync(token, std::move(done));
        case Permissions:
            return policy_settings_->EnsureLoadedAsync(token, std::move(done));
        case Usage:
            return usage_->RefreshAsync(std::move(done));
        default:
            return SettingsViewModelFinish(done);
    }
}

// Preferences --------------------------------------------------------------------------------

QStringList SettingsViewModel::languages() const {
    QStringList names;
    for (const auto& language : TovLanguage::All()) names.append(ToQString(language.NativeName));
    return names;
}

// Gives -1 when the current language is not in the list, which setLanguageIndex in turn ignores.
int SettingsViewModel::languageIndex() const {
    const auto all = TovLanguage::All();
    const auto found = std::ranges::find(all, language_);
    return found == all.end() ? -1 : int(found - all.begin());
}

void SettingsViewModel::setLanguageIndex(int index) {
    const auto all = TovLanguage::All();
    if (index < 0 || std::size_t(index) >= all.size()) return;
    SetLanguage(all[std::size_t(index)]);
}

// Like the setters below, this changes just the value shown. Nothing is written until SaveLocally
// runs, and an unchanged value emits no signal, which keeps two-way bindings from looping.
void SettingsViewModel::SetLanguage(const TovLanguage& language) {
    if (language == language_) return;
    language_ = language;
    emit languageChanged();
}

void SettingsViewModel::setAutostart(bool autostart) {
    if (autostart == autostart_) return;
    autostart_ = autostart;
    emit autostartChanged();
}

void SettingsViewModel::setStopOnExit(bool stopOnExit) {
    if (stopOnExit == stop_on_exit_) return;
    stop_on_exit_ = stopOnExit;
    emit stopOnExitChanged();
}

// Keeps the text exactly as typed, even when it is no valid number. ApplyAsync parses it, so
// half-typed input raises no error.
void SettingsViewModel::setContextWindow(const QString& text) {
    if (text == context_window_) return;
    context_window_ = text;
    emit contextWindowChanged();
}

// Built once, in the order of SessionRetention::kAllowed, and kept for the life of the program.
// The labels and both index methods rely on this one order: index 2 means the third label and the
// third entry here.
const std::vector<RetentionChoice>& SettingsViewModel::RetentionChoices() {
    static const std::vector<RetentionChoice> choices = [] {
        std::vector<RetentionChoice> all;
        for (const std::int32_t days : SessionRetention::kAllowed) all.push_back({days});
        return all;
    }();
    return choices;
}

QStringList SettingsViewModel::retentionChoices() const {
    QStringList labels;
    for (const auto& choice : RetentionChoices()) labels.append(choice.Label());
    return labels;
}

// A stored number of days that is not among the allowed ones gives -1, so no choice appears
// selected.
int SettingsViewModel::retentionIndex() const {
    const auto& all = RetentionChoices();
    const auto found = std::ranges::find(all, retention_);
    return found == all.end() ? -1 : int(found - all.begin());
}

void SettingsViewModel::setRetentionIndex(int index) {
    const auto& all = RetentionChoices();
    if (index < 0 || std::size_t(index) >= all.size()) return;
    SetRetention(all[std::size_t(index)]);
}

void SettingsViewModel::SetRetention(RetentionChoice choice) {
    if (choice == retention_) return;
    retention_ = choice;
    emit retentionChanged();
}

// Saves in two stages: the context cap goes to the host, then the reply triggers SaveLocally.
// `done` runs on every path shown here, so the caller has to read the outcome from the status
// text.
void SettingsViewModel::ApplyAsync(std::function<void()> done) {
    // Parsed before anything is sent or stored, so a bad number leaves all preferences unsaved and
    // shows the parser's message.
    const auto cap = ContextWindowInput::Parse(context_window_);
    if (!cap) {
        SetStatus(ToQString(cap.error().message));
        return SettingsViewModelFinish(done);
    }
    auto command = tov::TovCommand::For({}, tov::verbs::provider_context_cap);
    command.context = *cap;
    shell_.ProviderCommand(command, {},
                           Guarded(this, [this, done](Result<tov::CommandReply> reply) {
                               // A failed result means there is no reply, and the local part is
                               // skipped. A reply that carries an error still counts as a reply:
                               // the local preferences are saved and the error is shown at the
                               // end.
                               if (!reply) {
                                   SetStatus(ToQString(reply.error().message));
                                   return SettingsViewModelFinish(done);
                               }
                               SaveLocally(*reply);
                               SettingsViewModelFinish(done);
                           }));
}

// The desktop's part of a save: runs whether or not the host took the cap.
void SettingsViewModel::SaveLocally(const tov::CommandReply& reply) {
    // The steps run in order: policy, workspace with the language, retention. The first failure
    // shows its message and ends the save, and what earlier steps stored stays stored. If the
    // workspace cannot be saved, for example, the policy is already configured but the retention
    // is not written.
    if (auto configured = policy_.Configure(autostart_, stop_on_exit_); !configured) {
        SetStatus(ToQString(configured.error().message));
        return;
    }
    shell_.Workspace().Language = language_.Code;
    if (auto fault = shell_.TrySaveWorkspace()) {
        SetStatus(*fault);
        return;
    }
    if (auto saved = SessionRetention::Save(shell_.Paths().Root, {retention_.Days}); !saved) {
        SetStatus(ToQString(saved.error().message));
        return;
    }
    // Reached when every local step succeeded. A host error from the reply takes the place of the
    // saved text, so a refused cap does not pass for a full success.
    SetStatus(Blank(reply.error) ? TovText::Text(tov_keys::SettingsSaved)
                                 : ToQString(*reply.error));
}

void SettingsViewModel::SetStatus(const QString& text) {
    if (text == status_) return;
    status_ = text;
    emit statusChanged();
}

// Host card ----------------------------------------------------------------------------------

QObject* SettingsViewModel::shell() const { return &shell_; }
bool SettingsViewModel::canStopHost() const { return shell_.canStopHost(); }
bool SettingsViewModel::canConnectHost() const { return shell_.canConnectHost(); }
void SettingsViewModel::stopHost() { shell_.stopHost(); }
void SettingsViewModel::startHost() { shell_.startHost(); }
void SettingsViewModel::restartToUpdate() { shell_.restartToUpdate(); }

// Parses every line anew but updates the existing list object, so views stay bound to the same
// model.
void SettingsViewModel::UpdateRounds(const std::vector<std::string>& lines) {
    std::vector<HostRound> rounds;
    rounds.reserve(lines.size());
    for (const auto& line : lines) rounds.push_back(HostRound::Read(line));
    CollectionItems::Update(*rounds_, std::span<const HostRound>(rounds));
}

// Updates ------------------------------------------------------------------------------------

bool SettingsViewModel::showUpdates() const noexcept { return !shell_.Paths().Portable(); }

// The version is formatted as empty text when the state has none. With version "2.1" and progress
// 40, status 3 puts both into the downloading text, while status 4 uses the version alone. Status
// 1 and any value not listed give the idle text.
QString SettingsViewModel::updateStatusText() const {
    const QString version = ToQString(update_.Version.value_or(""));
    switch (update_.Status) {
        case 0:
            return TovText::Text(tov_keys::UpdatesUnavailable);
        case 2:
            return TovText::Text(tov_keys::UpdateChecking);
        case 3:
            return TovText::Format(tov_keys::UpdateDownloading, version, update_.Progress);
        case 4:
            return TovText::Format(tov_keys::UpdateReadyStatus, version);
        case 5:
            return TovText::Text(tov_keys::UpdateUpToDate);
        case 6:
            // The service's own message wins; a missing or empty one falls back to the general
            // failure text.
            return update_.Error && !update_.Error->empty()
                       ? ToQString(*update_.Error)
                       : TovText::Text(tov_keys::UpdateCheckFailed);
        default:
            return TovText::Text(tov_keys::UpdateIdle);
    }
}

void SettingsViewModel::ApplyUpdate(const ShellUpdateState& snapshot) {
    // A state queued before Dispose unsubscribed can still be delivered afterwards, and it is
    // dropped here.
    if (disposed_) return;
    update_ = snapshot;
    emit canCheckUpdatesChanged();
    emit showRestartToUpdateChanged();
    emit updateStatusTextChanged();
}

// Storage ------------------------------------------------------------------------------------

void SettingsViewModel::EnsureStorageLoadedAsync(const common::CancellationToken& token,
                                                 std::function<void()> done) {
    // The flag is set before the request goes out, so showing the section again while the reply is
    // pending sends no second request. RefreshStorageAsync does not look at the flag and can be
    // called for new figures at any time.
    if (storage_requested_) return SettingsViewModelFinish(done);
    storage_requested_ = true;
    RefreshStorageAsync(token, std::move(done));
}

// A failed result and a reply with an error both end in the storage status, while figures go to
// ApplyStorage. When a reply has both figures and an error, the figures win here;
// CompactStorageAsync decides the other way round.
void SettingsViewModel::RefreshStorageAsync(const common::CancellationToken& token,
                                            std::function<void()> done) {
    shell_.ProviderCommand(tov::TovCommand::For({}, tov::verbs::storage_stats), token,
                           Guarded(this, [this, token, done](Result<tov::CommandReply> reply) {
                               if (!reply) {
                                   // A cancelled request was given up on purpose, so its failure
                                   // is not shown. `done` still runs.
                                   if (!token.is_cancelled())
                                       SetStorageStatus(ToQString(reply.error().message));
                               } else if (reply->storage) {
                                   ApplyStorage(*reply->storage);
                               } else if (reply->error && !reply->error->empty()) {
                                   SetStorageStatus(ToQString(*reply->error));
                               }
                               SettingsViewModelFinish(done);
                           }));
}

// Shared by the refresh and the compaction, so both show sizes in the same way: the total alone,
// and a breakdown into databases, sessions and temporary data.
void SettingsViewModel::ApplyStorage(const tov::StorageSummary& summary) {
    storage_summary_ = Size(summary.total_bytes);
    storage_breakdown_ = TovText::Format(tov_keys::StorageBreakdown, Size(summary.databases_bytes),
                                         Size(summary.sessions_bytes), Size(summary.temp_bytes));
    emit storageSummaryTextChanged();
    emit storageBreakdownTextChanged();
}

// One compaction runs at a time: a call made meanwhile finishes at once without sending anything.
// The old status is cleared first so that it cannot be taken for the result of this run.
void SettingsViewModel::CompactStorageAsync(std::function<void()> done) {
    if (compacting_) return SettingsViewModelFinish(done);
    SetCompacting(true);
    SetStorageStatus({});
    shell_.PruneExpiredDrafts();
    shell_.ProviderCommand(
        tov::TovCommand::For({}, tov::verbs::storage_compact), {},
        Guarded(this, [this, done](Result<tov::CommandReply> reply) {
            if (!reply) {
                SetStorageStatus(ToQString(reply.error().message));
            } else if (reply->error && !reply->error->empty()) {
                // The error is tested before the figures, so a reply with both shows the error and
                // leaves the displayed sizes alone.
                SetStorageStatus(ToQString(*reply->error));
            } else if (reply->storage) {
                // The reply brings the sizes along, so no separate storage request is needed.
                ApplyStorage(*reply->storage);
                const std::int64_t reclaimed = reply->storage->reclaimed_bytes;
                // With 0 bytes reclaimed, or a negative count, the text says the storage is
                // already compact; from 1 byte on it names the size.
                SetStorageStatus(
                    reclaimed < 1 ? TovText::Text(tov_keys::StorageAlreadyCompact)
                                  : TovText::Format(tov_keys::StorageCompacted, Size(reclaimed)));
            }
            // Placed after all branches, so a failed run also frees the flag. It is cleared before
            // `done`, which lets the callback start another compaction.
            SetCompacting(false);
            SettingsViewModelFinish(done);
        }));
}

void SettingsViewModel::SetStorageStatus(const QString& text) {
    if (text == storage_status_) return;
    storage_status_ = text;
    emit storageStatusChanged();
}

void SettingsViewModel::SetCompacting(bool compacting) {
    if (compacting == compacting_) return;
    compacting_ = compacting;
    emit isCompactingStorageChanged();
}

// Diagnostics --------------------------------------------------------------------------------

QString SettingsViewModel::appVersion() const {
    return ToQString(DesktopDiagnostics::AppVersion());
}
QString SettingsViewModel::hostVersion() const { return shell_.hostVersion(); }
QString SettingsViewModel::agentVersion() const { return shell_.agentVersion(); }
// The desktop log is written into the data folder itself.
QString SettingsViewModel::logsDirectory() const { return ToQString(shell_.Paths().Root); }

// The versions are not stored here but read from the shell on each access. These signals make the
// views read them again.
void SettingsViewModel::RefreshVersions() {
    emit hostVersionChanged();
    emit agentVersionChanged();
}

void SettingsViewModel::OpenLogsFolderAsync(std::function<void()> done) {
    shell_.OpenLogsFolderAsync(Guarded(this, [this, done] {
        // Clears an earlier text, such as the note that the diagnostics were copied.
        SetDiagnosticsStatus({});
        SettingsViewModelFinish(done);
    }));
}

void SettingsViewModel::CopyDiagnosticsAsync(std::function<void()> done) {
    shell_.CopyDiagnosticsAsync(Guarded(this, [this, done] {
        SetDiagnosticsStatus(TovText::Text(tov_keys::DiagnosticsCopied));
        SettingsViewModelFinish(done);
    }));
}

void SettingsViewModel::SetDiagnosticsStatus(const QString& text) {
    if (text == diagnostics_status_) return;
    diagnostics_status_ = text;
    emit diagnosticsStatusChanged();
}

// Resets -------------------------------------------------------------------------------------

QString SettingsViewModel::resetConfirmation() const {
    // The settings text is also what comes back while no reset is pending.
    if (pending_reset_ == ResetScope::History) return TovText::Text(tov_keys::ResetHistoryConfirm);
    if (pending_reset_ == ResetScope::Everything) return TovText::Text(tov_keys::FullResetConfirm);
    return TovText::Text(tov_keys::ResetSettingsConfirm);
}

// Holds the reset awaiting confirmation, or none. What the views show depends on this one value,
// so all four signals go out together.
void SettingsViewModel::SetPendingReset(std::optional<ResetScope> scope) {
    if (scope == pending_reset_) return;
    pending_reset_ = scope;
    emit pendingResetScopeChanged();
    emit showResetActionsChanged();
    emit showResetConfirmationChanged();
    emit resetConfirmationChanged();
}

// Carries out the confirmation step: it restores the default policy where the scope includes
// settings, then files the reset request. Without a pending scope it does nothing.
void SettingsViewModel::confirmReset() {
    if (!pending_reset_) return;
    const ResetScope scope = *pending_reset_;
    // The scope is copied first because this call clears it. Clearing before the work closes the
    // confirmation even if a later step fails, and a second confirmation finds nothing pending.
    SetPendingReset(std::nullopt);
    // A history reset leaves the preferences alone; the other scopes put the policy back to its
    // defaults first. If that fails, no reset is requested.
    if (scope != ResetScope::History) {
        // The defaults: no start at sign-in; stopping the host on exit only where the data
        // lies beside the program.
        if (auto configured = policy_.Configure(false, shell_.Paths().Portable()); !configured) {
            SetStatus(ToQString(configured.error().message));
            return;
        }
        // The boxes show what is now stored.
        setAutostart(shell_.Workspace().Autostart);
        setStopOnExit(shell_.Workspace().StopOnExit);
    }
    // This method only records the request for the data folder, hence a status that says
    // scheduled, not done. If the request fails, policy defaults already applied stay in force.
    if (auto requested = PendingReset::Request(shell_.Paths().Root, scope); !requested) {
        SetStatus(ToQString(requested.error().message));
        return;
    }
    SetStatus(TovText::Text(tov_keys::ResetScheduled));
}

// Shell --------------------------------------------------------------------------------------

void SettingsViewModel::ResetAfterReconnect() {
    // Both policies and the project's skills load again on their next showing. The General and
    // Usage sections reload on their own terms.
    policy_settings_->Invalidate();
    project_settings_->Invalidate();
}

void SettingsViewModel::ApplyTrust(bool trusted) { project_settings_->ApplyTrust(trusted); }

void SettingsViewModel::ApplyProviders(const tov::ProviderState& providers) {
    providers_->Apply(providers);
}

void SettingsViewModel::OnUsageRevision(std::int64_t revision, bool visible) {
    usage_->OnUsageRevision(revision, visible);
}

// The flag goes up first, so a repeated call, such as the destructor's after an explicit one,
// returns at once and late callbacks that test it do nothing.
void SettingsViewModel::Dispose() {
    if (disposed_) return;
    disposed_ = true;
    // The pointer is empty when the shell offers no update service; in that case nothing was
    // subscribed.
    if (updates_) updates_->Unsubscribe(update_subscription_);
    updates_ = nullptr;
    // The section models are children and are deleted by the QObject base destructor, which runs
    // after this one, so they still exist when the destructor calls here.
    providers_->Dispose();
    usage_->Dispose();
}

}  // namespace brelk::desktop
