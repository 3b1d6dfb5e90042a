#include "command_policy_view_model.hpp"

#include <QPointer>
#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "brelk/desktop/command_policy.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

void Finish(const CommandPolicyViewModel::Done& done) {
    if (done) done();
}

bool Blank(const std::string& text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

template <class Row>
void Fill(ObservableList<Row*>& list, std::vector<Row*> rows) {
    std::vector<Row*> old(list.items().begin(), list.items().end());
    CollectionItems::Update(list, std::span<Row* const>(rows));
    for (Row* row : old)
        if (std::ranges::find(rows, row) == rows.end()) row->deleteLater();
}

template <class Row>
void Remove(ObservableList<Row*>& list, Row* row) {
    std::vector<Row*> rows(list.items().begin(), list.items().end());
    if (std::erase(rows, row) == 0) return;
    Fill(list, std::move(rows));
}

template <std::size_t N>
QVariantList Variants(const std::array<PolicyChoice, N>& choices) {
    QVariantList list;
    for (const auto& choice : choices) list.append(QVariant::fromValue(choice));
    return list;
}

}  // namespace

CommandPolicyViewModel::CommandPolicyViewModel(SendCancellableCommand send, Project project,
                                               bool projectScope, QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      project_(std::move(project)),
      project_scope_(projectScope),
      actions_{PolicyChoice{"allow", TovText::Text(tov_keys::PolicyActionAllow)},
               PolicyChoice{"ask", TovText::Text(tov_keys::PolicyActionAsk)},
               PolicyChoice{"deny", TovText::Text(tov_keys::PolicyActionDeny)}},
      scopes_{
          PolicyChoice{"any", TovText::Text(tov_keys::PolicyScopeAny)},
          PolicyChoice{"outside_workspace", TovText::Text(tov_keys::PolicyScopeOutsideWorkspace)}},
      accesses_{PolicyChoice{"read_write", TovText::Text(tov_keys::PolicyAccessReadWrite)},
                PolicyChoice{"write_only", TovText::Text(tov_keys::PolicyAccessWriteOnly)}},
      commands_(new ObservableList<CommandRuleRow*>(this)),
      paths_(new ObservableList<PathRuleRow*>(this)),
      hidden_env_(new ObservableList<EnvRuleRow*>(this)),
      enforcement_(PolicyEnforcementLevels::Current),
      write_outside_(actions_[kAsk]) {}

QVariantList CommandPolicyViewModel::actionChoices() const { return Variants(actions_); }
QVariantList CommandPolicyViewModel::scopeChoices() const { return Variants(scopes_); }
QVariantList CommandPolicyViewModel::accessChoices() const { return Variants(accesses_); }

std::optional<std::string> CommandPolicyViewModel::Target() const {
    std::string project = project_ ? project_() : std::string();
    if (project_scope_ && Blank(project)) return std::nullopt;
    return project;
}

// Loading ------------------------------------------------------------------------------------

void CommandPolicyViewModel::EnsureLoadedAsync(const common::CancellationToken& token, Done done) {
    const auto project = Target();
    if (!project) return Finish(done);
    if (loaded_ && (!project_scope_ || loaded_project_ == *project)) return Finish(done);
    RefreshAsync(token, std::move(done));
}

void CommandPolicyViewModel::RefreshAsync(const common::CancellationToken& token, Done done) {
    const auto project = Target();
    if (!project) return Finish(done);
    Begin();
    send_(tov::TovCommand::For(*project, tov::verbs::policy_get), token,
          [self = QPointer(this), project = *project, done](Result<tov::CommandReply> reply) {
              if (self) {
                  if (!reply) {
                      self->setFault(QString::fromStdString(reply.error().message));
                  } else if (reply->error && !reply->error->empty()) {
                      self->setFault(QString::fromStdString(*reply->error));
                  } else if (reply->command_policy) {
                      self->ApplySnapshot(*reply->command_policy);
                      self->loaded_ = true;
                      self->loaded_project_ = project;
                  }
                  self->SetBusy(false);
              }
              Finish(done);
          });
}

void CommandPolicyViewModel::Invalidate() {
    loaded_ = false;
    loaded_project_.clear();
}

// Saving -------------------------------------------------------------------------------------

void CommandPolicyViewModel::SaveAsync(Done done) {
    const auto project = Target();
    if (!project) return Finish(done);
    Begin();
    auto config = NormalizeAndValidate(BuildConfig());
    if (!config) {
        setFault(QString::fromStdString(config.error().message));
        SetBusy(false);
        return Finish(done);
    }
    auto command = tov::TovCommand::For(*project, project_scope_ ? tov::verbs::policy_save_project
                                                                 : tov::verbs::policy_save_global);
    command.command_policy = std::move(*config);
    Store(std::move(command), TovText::Text(tov_keys::PolicySaved), std::move(done));
}

void CommandPolicyViewModel::ResetAsync(Done done) {
    const auto project = Target();
    if (!project) return Finish(done);
    Begin();
    Store(tov::TovCommand::For(*project, project_scope_ ? tov::verbs::policy_reset_project
                                                        : tov::verbs::policy_reset_global),
          TovText::Text(tov_keys::PolicyResetDone), std::move(done));
}

void CommandPolicyViewModel::Store(tov::TovCommand command, const QString& success, Done done) {
    send_(command, common::CancellationToken(),
          [self = QPointer(this), success, done](Result<tov::CommandReply> reply) {
              if (self) {
                  if (!reply) {
                      self->setFault(QString::fromStdString(reply.error().message));
                  } else if (reply->error && !reply->error->empty()) {
                      self->setFault(QString::fromStdString(*reply->error));
                  } else {
                      if (reply->command_policy) self->ApplySnapshot(*reply->command_policy);
                      self->setStatus(success);
                  }
                  self->SetBusy(false);
              }
              Finish(done);
          });
}

void CommandPolicyViewModel::Begin() {
    SetBusy(true);
    setFault({});
    setStatus({});
}

void CommandPolicyViewModel::CustomizeForProject() {
    project_override_ = true;
    ApplyConfig(global_ ? *global_ : DefaultCommandPolicy::Create());
    emit scopeStateChanged();
}

// Documents and rows -------------------------------------------------------------------------

tov::CommandPolicyConfig CommandPolicyViewModel::BuildConfig() const {
    tov::CommandPolicyConfig config;
    config.schema_version = 1;
    config.enabled = enabled_;
    config.write_outside_workspace = write_outside_.Value;
    config.windows_low_integrity_write_sandbox = sandbox_;
    for (const CommandRuleRow* row : commands_->items())
        if (!row->pattern().trimmed().isEmpty()) config.commands.push_back(row->ToRule());
    for (const PathRuleRow* row : paths_->items())
        if (!row->pattern().trimmed().isEmpty()) config.paths.push_back(row->ToRule());
    for (const EnvRuleRow* row : hidden_env_->items()) {
        const std::string name = row->pattern().trimmed().toStdString();
        if (name.empty()) continue;
        if (std::ranges::any_of(config.hidden_env, [&](const std::string& kept) {
                return EqualIgnoringCase(kept, name);
            }))
            continue;
        config.hidden_env.push_back(name);
    }
    return config;
}

void CommandPolicyViewModel::ApplySnapshot(const tov::CommandPolicySnapshot& snapshot) {
    global_ = snapshot.global;
    enforcement_ = snapshot.platform_enforcement;
    emit enforcementChanged();
    project_override_ = project_scope_ && snapshot.project.has_value();
    ApplyConfig(project_override_ ? *snapshot.project : snapshot.global);
    emit scopeStateChanged();
}

void CommandPolicyViewModel::ApplyConfig(const tov::CommandPolicyConfig& config) {
    setPolicyEnabled(config.enabled);
    setWindowsLowIntegrityWriteSandbox(config.windows_low_integrity_write_sandbox);
    setWriteOutside(PolicyChoice::Find(actions_, config.write_outside_workspace, kAsk));
    std::vector<CommandRuleRow*> commands;
    for (const auto& rule : config.commands)
        commands.push_back(new CommandRuleRow(rule, actions_, scopes_, this));
    std::vector<PathRuleRow*> paths;
    for (const auto& rule : config.paths)
        paths.push_back(new PathRuleRow(rule, accesses_, actions_, this));
    std::vector<EnvRuleRow*> names;
    for (const auto& name : config.hidden_env)
        names.push_back(new EnvRuleRow(QString::fromStdString(name), this));
    Fill(*commands_, std::move(commands));
    Fill(*paths_, std::move(paths));
    Fill(*hidden_env_, std::move(names));
}

void CommandPolicyViewModel::AddCommandRule() {
    tov::CommandRule rule;
    rule.action = "ask";
    rule.scope = "any";
    commands_->append(new CommandRuleRow(rule, actions_, scopes_, this));
}

void CommandPolicyViewModel::RemoveCommandRule(CommandRuleRow* row) { Remove(*commands_, row); }

void CommandPolicyViewModel::AddPathRule() {
    tov::PathRule rule;
    rule.access = "read_write";
    rule.action = "ask";
    paths_->append(new PathRuleRow(rule, accesses_, actions_, this));
}

void CommandPolicyViewModel::RemovePathRule(PathRuleRow* row) { Remove(*paths_, row); }

void CommandPolicyViewModel::AddEnvRule() {
    hidden_env_->append(new EnvRuleRow(QString(""), this));
}

void CommandPolicyViewModel::RemoveEnvRule(EnvRuleRow* row) { Remove(*hidden_env_, row); }

// Properties ---------------------------------------------------------------------------------

void CommandPolicyViewModel::setPolicyEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit policyEnabledChanged();
}

void CommandPolicyViewModel::setWriteOutside(const PolicyChoice& choice) {
    if (choice == write_outside_) return;
    write_outside_ = choice;
    emit writeOutsideChanged();
}

void CommandPolicyViewModel::setWindowsLowIntegrityWriteSandbox(bool sandbox) {
    if (sandbox == sandbox_) return;
    sandbox_ = sandbox;
    emit windowsLowIntegrityWriteSandboxChanged();
}

void CommandPolicyViewModel::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit isBusyChanged();
}

void CommandPolicyViewModel::setStatus(const QString& status) {
    const bool changed = status != status_;
    status_ = status;
    if (changed) emit statusChanged();
    emit hasStatusChanged();
}

void CommandPolicyViewModel::setFault(const QString& fault) {
    const bool changed = fault != fault_;
    fault_ = fault;
    if (changed) emit faultChanged();
    emit hasFaultChanged();
}

QString CommandPolicyViewModel::platformEnforcementNote() const {
    if (enforcement_ == PolicyEnforcementLevels::MacosSandbox)
        return TovText::Text(tov_keys::PolicyEnforcementMacOs);
    if (enforcement_ == PolicyEnforcementLevels::LinuxLandlock)
        return TovText::Text(tov_keys::PolicyEnforcementLinux);
    return TovText::Text(tov_keys::PolicyEnforcementWindows);
}

// The switch is offered where the host's platform has a write sandbox for commands:
// the low-integrity token on Windows, the kernel's Landlock on Linux.
bool CommandPolicyViewModel::showWindowsWriteSandboxOption() const {
    return enforcement_ == PolicyEnforcementLevels::WindowsGuardrail ||
           enforcement_ == PolicyEnforcementLevels::LinuxLandlock;
}

}  // namespace brelk::desktop
