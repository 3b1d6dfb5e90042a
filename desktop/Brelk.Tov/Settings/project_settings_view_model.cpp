#include "project_settings_view_model.hpp"

#include <QPointer>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

void ProjectSettingsViewModelFinish(const ProjectSettingsViewModel::Done& done) {
    if (done) done();
}

bool ProjectSettingsViewModelBlank(const std::string& text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

bool LineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\f' || c == QChar(0x0085) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

}  // namespace

ProjectSettingsViewModel::ProjectSettingsViewModel(SendCancellableCommand send, Project project,
                                                   OpenFile openFile, QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      project_(std::move(project)),
      open_file_(std::move(openFile)),
      policy_(new CommandPolicyViewModel(send_, project_, true, this)),
      skills_(new ObservableList<RoleSkillItem*>(this)) {}

std::string ProjectSettingsViewModel::Root() const { return project_ ? project_() : std::string(); }

// The project --------------------------------------------------------------------------------

QString ProjectSettingsViewModel::projectRoot() const { return ToQString(Root()); }

bool ProjectSettingsViewModel::hasProject() const { return !ProjectSettingsViewModelBlank(Root()); }

QString ProjectSettingsViewModel::projectName() const {
    std::string root = Root();
    if (ProjectSettingsViewModelBlank(root)) return {};
    // The last segment, as a folder path with a closing separator names it too.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string name = std::filesystem::path(root).filename().string();
    return ToQString(name.empty() ? root : name);
}

void ProjectSettingsViewModel::NotifyProjectProperties() { emit projectChanged(); }

void ProjectSettingsViewModel::ApplyTrust(bool trusted) {
    if (trusted == trusted_) return;
    trusted_ = trusted;
    emit trustChanged();
}

QString ProjectSettingsViewModel::trustStatusLabel() const {
    return trusted_ ? TovText::Text(tov_keys::WorkspaceTrusted)
                    : TovText::Text(tov_keys::WorkspaceRestricted);
}

// Loading ------------------------------------------------------------------------------------

void ProjectSettingsViewModel::EnsureLoadedAsync(const common::CancellationToken& token,
                                                 Done done) {
    const std::string root = Root();
    NotifyProjectProperties();
    if (ProjectSettingsViewModelBlank(root)) {
        ClearSkills();
        return ProjectSettingsViewModelFinish(done);
    }
    policy_->EnsureLoadedAsync(token, [self = QPointer(this), root, token, done] {
        if (!self) return ProjectSettingsViewModelFinish(done);
        if (self->loaded_ && self->loaded_root_ == root)
            return ProjectSettingsViewModelFinish(done);
        self->RefreshAsync(token, done);
    });
}

void ProjectSettingsViewModel::RefreshAsync(const common::CancellationToken& token, Done done) {
    const std::string root = Root();
    NotifyProjectProperties();
    if (ProjectSettingsViewModelBlank(root)) {
        ClearSkills();
        return ProjectSettingsViewModelFinish(done);
    }
    Run(
        tov::TovCommand::For(root, tov::verbs::project_role_skills_list), token, true,
        [this, root](const tov::CommandReply& reply) {
            const std::string role = selected_ ? selected_->Skill().role : std::string();
            const std::string name = selected_ ? selected_->Skill().name : std::string();
            ApplySkills(reply.role_skills.value_or(std::vector<tov::RoleSkillView>{}), role, name);
            loaded_ = true;
            loaded_root_ = root;
        },
        std::move(done));
}

void ProjectSettingsViewModel::Invalidate() {
    loaded_ = false;
    loaded_root_.clear();
    policy_->Invalidate();
    NotifyProjectProperties();
}

// Actions ------------------------------------------------------------------------------------

void ProjectSettingsViewModel::Run(tov::TovCommand command, const common::CancellationToken& token,
                                   bool clearStatus,
                                   std::function<void(const tov::CommandReply&)> apply, Done done) {
    setBusy(true);
    setFault({});
    if (clearStatus) setStatus({});
    send_(command, token,
          [self = QPointer(this), apply = std::move(apply),
           done = std::move(done)](Result<tov::CommandReply> reply) {
              if (self) {
                  if (!reply) {
                      self->setFault(ToQString(reply.error().message));
                  } else if (reply->error && !reply->error->empty()) {
                      self->setFault(ToQString(*reply->error));
                  } else {
                      apply(*reply);
                  }
                  self->setBusy(false);
              }
              ProjectSettingsViewModelFinish(done);
          });
}

void ProjectSettingsViewModel::SaveAsync(Done done) {
    const std::string root = Root();
    if (!selected_ || ProjectSettingsViewModelBlank(root))
        return ProjectSettingsViewModelFinish(done);
    const tov::RoleSkillView& skill = selected_->Skill();
    auto command = tov::TovCommand::For(root, tov::verbs::project_role_skill_save);
    command.role_skill_write = tov::RoleSkillWriteRequest{
        .role = skill.role, .name = skill.name, .content = draft_.toStdString()};
    Run(
        std::move(command), {}, true,
        [this, role = skill.role, name = skill.name](const tov::CommandReply& reply) {
            ApplySkills(reply.role_skills.value_or(std::vector<tov::RoleSkillView>{}), role, name);
            setStatus(TovText::Text(tov_keys::SkillSaved));
        },
        std::move(done));
}

void ProjectSettingsViewModel::ResetAsync(Done done) {
    const std::string root = Root();
    if (!selected_ || !selected_->isOverride() || ProjectSettingsViewModelBlank(root))
        return ProjectSettingsViewModelFinish(done);
    const tov::RoleSkillView& skill = selected_->Skill();
    auto command = tov::TovCommand::For(root, tov::verbs::project_role_skill_reset);
    command.role_skill_reset = tov::RoleSkillResetRequest{.role = skill.role, .name = skill.name};
    Run(
        std::move(command), {}, true,
        [this, role = skill.role, name = skill.name](const tov::CommandReply& reply) {
            ApplySkills(reply.role_skills.value_or(std::vector<tov::RoleSkillView>{}), role, name);
            setStatus(TovText::Text(tov_keys::SkillReset));
        },
        std::move(done));
}

void ProjectSettingsViewModel::SetTrustAsync(bool trusted, Done done) {
    const std::string root = Root();
    if (ProjectSettingsViewModelBlank(root)) return ProjectSettingsViewModelFinish(done);
    auto command = tov::TovCommand::For(root, tov::verbs::workspace_trust_set);
    command.enabled = trusted;
    Run(
        std::move(command), {}, false,
        [this, trusted](const tov::CommandReply& reply) {
            ApplyTrust(reply.view ? reply.view->project_trusted : trusted);
        },
        std::move(done));
}

void ProjectSettingsViewModel::OpenSelectedFileAsync(Done done) {
    if (!selected_ || !open_file_) return ProjectSettingsViewModelFinish(done);
    const std::string path = selected_->Skill().full_path.value_or(std::string());
    if (path.empty()) return ProjectSettingsViewModelFinish(done);
    open_file_(path, std::move(done));
}

void ProjectSettingsViewModel::Gate(Command command, const std::function<void(Done)>& action) {
    const auto at = std::size_t(command);
    if (running_[at]) return;
    running_[at] = true;
    action([self = QPointer(this), at] {
        if (self) self->running_[at] = false;
    });
}

void ProjectSettingsViewModel::trustProject() {
    Gate(Command::Trust, [this](Done done) { SetTrustAsync(true, std::move(done)); });
}
void ProjectSettingsViewModel::restrictProject() {
    Gate(Command::Restrict, [this](Done done) { SetTrustAsync(false, std::move(done)); });
}
void ProjectSettingsViewModel::reload() {
    Gate(Command::Reload, [this](Done done) { RefreshAsync({}, std::move(done)); });
}
void ProjectSettingsViewModel::save() {
    Gate(Command::Save, [this](Done done) { SaveAsync(std::move(done)); });
}
void ProjectSettingsViewModel::reset() {
    Gate(Command::Reset, [this](Done done) { ResetAsync(std::move(done)); });
}
void ProjectSettingsViewModel::openFile() {
    Gate(Command::OpenFile, [this](Done done) { OpenSelectedFileAsync(std::move(done)); });
}

// The list and the editor --------------------------------------------------------------------

void ProjectSettingsViewModel::ReplaceSkills(std::vector<RoleSkillItem*> items) {
    std::vector<RoleSkillItem*> old(skills_->items().begin(), skills_->items().end());
    CollectionItems::Update(*skills_, std::span<RoleSkillItem* const>(items));
    for (RoleSkillItem* item : old) item->deleteLater();
    emit hasSkillsChanged();
}

void ProjectSettingsViewModel::ApplySkills(const std::vector<tov::RoleSkillView>& skills,
                                           const std::string& role, const std::string& name) {
    std::vector<RoleSkillItem*> items;
    items.reserve(skills.size());
    for (const auto& skill : skills) items.push_back(new RoleSkillItem(skill, this));
    ReplaceSkills(items);
    RoleSkillItem* chosen = nullptr;
    const auto found = std::ranges::find_if(items, [&](const RoleSkillItem* item) {
        return item->Skill().role == role && item->Skill().name == name;
    });
    if (found != items.end())
        chosen = *found;
    else if (!items.empty())
        chosen = items.front();
    for (RoleSkillItem* item : items) item->setSelected(item == chosen);
    selected_ = chosen;
    draft_ = chosen ? ToQString(chosen->Skill().content) : QString();
    emit selectedSkillChanged();
    emit draftContentChanged();
    emit editorStateChanged();
}

void ProjectSettingsViewModel::ClearSkills() {
    ReplaceSkills({});
    selected_ = nullptr;
    draft_.clear();
    loaded_ = false;
    loaded_root_.clear();
    emit selectedSkillChanged();
    emit draftContentChanged();
    emit editorStateChanged();
}

void ProjectSettingsViewModel::SelectSkill(RoleSkillItem* item) {
    if (!item) return;
    for (RoleSkillItem* each : skills_->items()) each->setSelected(each == item);
    setSelectedSkill(item);
    setDraftContent(ToQString(item->Skill().content));
    setStatus({});
    setFault({});
}

QString ProjectSettingsViewModel::Normalize(const QString& text) {
    QString normalized;
    normalized.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!LineBreak(c)) {
            normalized.append(c);
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        normalized.append(u'\n');
    }
    qsizetype end = normalized.size();
    while (end > 0 && normalized.at(end - 1).isSpace()) --end;
    normalized.truncate(end);
    return normalized;
}

bool ProjectSettingsViewModel::isDirty() const {
    return selected_ && Normalize(draft_) != Normalize(ToQString(selected_->Skill().content));
}

bool ProjectSettingsViewModel::canSave() const {
    return selected_ && !busy_ && !draft_.trimmed().isEmpty() &&
           (isDirty() || selected_->isBuiltIn());
}

bool ProjectSettingsViewModel::canReset() const {
    return selected_ && selected_->isOverride() && !busy_;
}

bool ProjectSettingsViewModel::canOpenFile() const {
    return selected_ && !selected_->Skill().full_path.value_or(std::string()).empty() && !busy_ &&
           open_file_;
}

// Properties ---------------------------------------------------------------------------------

void ProjectSettingsViewModel::setSelectedSkill(RoleSkillItem* item) {
    if (item == selected_) return;
    selected_ = item;
    emit selectedSkillChanged();
    emit editorStateChanged();
}

void ProjectSettingsViewModel::setDraftContent(const QString& text) {
    if (text == draft_) return;
    draft_ = text;
    emit draftContentChanged();
    emit editorStateChanged();
}

void ProjectSettingsViewModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit isBusyChanged();
    emit editorStateChanged();
}

void ProjectSettingsViewModel::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged();
}

void ProjectSettingsViewModel::setFault(const QString& fault) {
    if (fault == fault_) return;
    fault_ = fault;
    emit faultChanged();
}

}  // namespace brelk::desktop
