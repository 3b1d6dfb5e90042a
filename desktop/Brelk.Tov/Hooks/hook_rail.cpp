#include "hook_rail.hpp"

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

tov::TovCommand ToggleCommand(const tov::SessionHookView& hook) {
    auto command = tov::TovCommand::For(hook.project, "hook-toggle");
    command.hook_id = hook.id;
    command.enabled = !hook.enabled;
    return command;
}

tov::TovCommand DeleteCommand(const tov::SessionHookView& hook) {
    auto command = tov::TovCommand::For(hook.project, "hook-delete");
    command.hook_id = hook.id;
    return command;
}

}  // namespace

// ---- HookRailItem ----

QString HookRailItem::title() const { return ToQString(Hook.name); }

QString HookRailItem::targetSummary() const {
    if (!isAgent()) return ToQString(std::filesystem::path(Hook.flow_path).stem().string());
    if (!Hook.model) return TovText::Text(tov_keys::FlowAgentTab);
    QString text = ToQString(Hook.model->model);
    if (Hook.model->effort && !Hook.model->effort->empty()) text += QStringLiteral(" · ") + ToQString(*Hook.model->effort);
    return text;
}

QString HookRailItem::filterSummary() const {
    const QString filter = ToQString(Hook.model_filter);
    return Blank(filter) ? QString() : filter + QStringLiteral(" → ");
}

QString HookRailItem::outcomeLabel() const {
    const std::string outcome = Hook.last_outcome.value_or(std::string());
    if (outcome == "pass") return TovText::Text(tov_keys::HookOutcomePass);
    if (outcome == "feedback") return TovText::Text(tov_keys::HookOutcomeFeedback);
    if (outcome == "failed") return TovText::Text(tov_keys::HookOutcomeFailed);
    if (outcome == "cancelled") return TovText::Text(tov_keys::HookOutcomeCancelled);
    return {};
}

QString HookRailItem::summary() const {
    if (!Hook.enabled) return TovText::Text(tov_keys::HookPaused);
    const QString outcome = outcomeLabel();
    QString text = filterSummary() + targetSummary();
    if (!outcome.isEmpty()) text += QStringLiteral(" · ") + outcome;
    return text;
}

QString HookRailItem::tip() const {
    QString text = title() + u'\n' + filterSummary() + targetSummary() + QStringLiteral(" · max ") +
                   QString::number(Hook.max_iterations) + u'\n' + summary();
    const QString error = ToQString(Hook.last_error.value_or(std::string()));
    if (!Blank(error)) text += u'\n' + error;
    return text;
}

QString HookRailItem::toggleLabel() const {
    return TovText::Text(Hook.enabled ? tov_keys::TriggerPause : tov_keys::TriggerEnable);
}

QObject* HookRailItem::actions() const { return Actions; }

void HookRailItem::setActions(QObject* rail) { Actions = qobject_cast<HookRail*>(rail); }

// ---- HookRail ----

HookRail::HookRail(Open open, SendCommand send, ShowFault showFault, QObject* parent)
    : QObject(parent),
      open_(std::move(open)),
      send_(std::move(send)),
      show_fault_(std::move(showFault)),
      items_(this) {
    new_ = new NavigationCommand<void>([this](NavigationDone done) { NewAsync(std::move(done)); },
                                       [this](const Error& error) { OnError(error); }, this);
    edit_ = RowCommand(&HookRail::EditAsync);
    toggle_ = RowCommand(&HookRail::ToggleAsync);
    delete_ = RowCommand(&HookRail::DeleteAsync);
}

NavigationCommand<HookRailItem>* HookRail::RowCommand(void (HookRail::*action)(const HookRailItem&, NavigationDone)) {
    return new NavigationCommand<HookRailItem>(
        [this, action](HookRailItem row, NavigationDone done) { (this->*action)(row, std::move(done)); },
        [this](const Error& error) { OnError(error); }, this);
}

void HookRail::Reset(std::string project) {
    project_ = std::move(project);
    highlighted_.reset();
    while (items_.size() > 0) items_.removeLast();
}

void HookRail::Apply(const tov::ProjectView& view) {
    std::vector<HookRailItem> rows;
    for (const tov::SessionHookView& hook : view.hooks) {
        if (!TovPaths::PathComparer(hook.project, project_)) continue;
        HookRailItem row;
        row.Hook = hook;
        row.Actions = this;
        row.IsActive = highlighted_ && *highlighted_ == row.Destination();
        rows.push_back(std::move(row));
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(rows, [&collator](const HookRailItem& a, const HookRailItem& b) {
        const int order = collator.compare(a.title(), b.title());
        if (order != 0) return order < 0;
        return a.Hook.id < b.Hook.id;
    });
    CollectionItems::Update(items_, std::span<const HookRailItem>(rows));
}

void HookRail::Highlight(const std::optional<TabKey>& key) {
    highlighted_ = key;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const HookRailItem& row = items_.at(i);
        const bool active = key && *key == row.Destination();
        if (active == row.IsActive) continue;
        HookRailItem copy = row;
        copy.IsActive = active;
        items_.replace(i, copy);
    }
}

const tov::SessionHookView* HookRail::Find(std::string_view id) const {
    for (const HookRailItem& row : items_.items())
        if (row.Hook.id == id) return &row.Hook;
    return nullptr;
}

void HookRail::OnError(const Error& error) {
    if (show_fault_) show_fault_(ToQString(error.message));
}

bool HookRail::IsCurrent(const HookRailItem& row) const {
    return TovPaths::PathComparer(row.Hook.project, project_) && Find(row.Hook.id) != nullptr;
}

void HookRail::NewAsync(NavigationDone done) {
    if (project_.empty()) return done({});
    open_({"hook-edit", "new"}, std::move(done));
}

void HookRail::EditAsync(const HookRailItem& row, NavigationDone done) {
    if (!IsCurrent(row)) return done({});
    open_(row.Destination(), std::move(done));
}

void HookRail::ToggleAsync(const HookRailItem& row, NavigationDone done) {
    Request(row, &ToggleCommand, std::move(done));
}

void HookRail::DeleteAsync(const HookRailItem& row, NavigationDone done) {
    Request(row, &DeleteCommand, std::move(done));
}

void HookRail::Request(const HookRailItem& row, tov::TovCommand (*build)(const tov::SessionHookView&),
                       NavigationDone done) {
    if (!IsCurrent(row)) return done({});
    // The latest record of the hook, not the row's possibly older copy.
    const tov::SessionHookView hook = *Find(row.Hook.id);
    const QPointer<HookRail> self(this);
    send_(build(hook), [self, project = hook.project, done](Result<tov::CommandReply> reply) {
        if (!reply) return done(std::unexpected(reply.error()));
        // The user may have switched projects while the reply was on its way.
        if (self && TovPaths::PathComparer(project, self->project_) && self->show_fault_)
            self->show_fault_(ToQString(reply->error.value_or(std::string())));
        done({});
    });
}

}  // namespace brelk::desktop
