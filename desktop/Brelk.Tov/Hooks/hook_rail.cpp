#include "hook_rail.hpp"

#include <filesystem>
#include <vector>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

tov::TovCommand ToggleCommand(const tov::SessionHookView& hook) {
    auto command = tov::TovCommand::For(hook.project, tov::verbs::hook_toggle);
    command.hook_id = hook.id;
    command.enabled = !hook.enabled;
    return command;
}

tov::TovCommand DeleteCommand(const tov::SessionHookView& hook) {
    auto command = tov::TovCommand::For(hook.project, tov::verbs::hook_delete);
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
    if (Hook.model->effort && !Hook.model->effort->empty())
        text += QStringLiteral(" · ") + ToQString(*Hook.model->effort);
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
      section_(std::move(send), std::move(showFault)),
      items_(this) {
    new_ = new NavigationCommand<void>([this](NavigationDone done) { NewAsync(std::move(done)); },
                                       [this](const Error& error) { OnError(error); }, this);
    edit_ = section_.RowCommand(this, &HookRail::EditAsync);
    toggle_ = section_.RowCommand(this, &HookRail::ToggleAsync);
    delete_ = section_.RowCommand(this, &HookRail::DeleteAsync);
}

void HookRail::Reset(std::string project) { section_.Reset(std::move(project), items_); }

void HookRail::Apply(const tov::ProjectView& view) {
    const std::optional<TabKey>& highlighted = section_.Highlighted();
    std::vector<HookRailItem> rows;
    for (const tov::SessionHookView& hook : view.hooks) {
        if (!section_.Shows(hook.project)) continue;
        HookRailItem row;
        row.Hook = hook;
        row.Actions = this;
        row.IsActive = highlighted && *highlighted == row.Destination();
        rows.push_back(std::move(row));
    }
    SortByTitle(rows, [](const HookRailItem& row) -> const std::string& { return row.Hook.id; });
    CollectionItems::Update(items_, std::span<const HookRailItem>(rows));
}

void HookRail::Highlight(const std::optional<TabKey>& key) {
    section_.Highlight(
        key, items_, [&key](const HookRailItem& row) { return key && *key == row.Destination(); });
}

const tov::SessionHookView* HookRail::Find(std::string_view id) const {
    for (const HookRailItem& row : items_.items())
        if (row.Hook.id == id) return &row.Hook;
    return nullptr;
}

void HookRail::OnError(const Error& error) { section_.OnError(error); }

bool HookRail::IsCurrent(const HookRailItem& row) const {
    return section_.Shows(row.Hook.project) && Find(row.Hook.id) != nullptr;
}

void HookRail::NewAsync(NavigationDone done) {
    if (section_.Project().empty()) return done({});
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

void HookRail::Request(const HookRailItem& row,
                       tov::TovCommand (*build)(const tov::SessionHookView&), NavigationDone done) {
    if (!IsCurrent(row)) return done({});
    // The latest record of the hook, not the row's possibly older copy.
    const tov::SessionHookView hook = *Find(row.Hook.id);
    section_.Send(this, build(hook), hook.project, std::move(done));
}

}  // namespace brelk::desktop
