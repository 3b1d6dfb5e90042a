// The session tab's pickers below the composer: the model menu of the marked models of the
// provider connections, the effort menu of the chosen model, the permission mode of shell
// commands and the post-round hook. A choice goes to the host; the pickers show it only when
// a later snapshot carries it.

#include <QCollator>
#include <QVariantMap>
#include <algorithm>
#include <cctype>

#include "brelk/desktop/hook_rules.hpp"
#include "brelk/desktop/provider_choices.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "session_feed.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {
namespace {

// An empty text counts as blank, since all_of holds for an empty range. The unsigned char
// parameter keeps isspace defined for bytes above 127.
bool SessionTabPickersIsBlank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// The entry that stands for no hook: its id is nullopt, which SetHookAsync passes on as a command
// without a hook id. The option list starts with it, both at construction and after UpdateHooks.
SessionHookOption SessionHookOption::None() {
    return {std::nullopt, std::string(TovText::Get(tov_keys::HookNone)), std::nullopt};
}

// A pending next choice wins over the current one. The reference points into state_, or to a
// shared empty value before the first snapshot, so a caller that replaces state_ must copy it
// first, as Apply does.
const std::optional<tov::ModelChoice>& SessionTabViewModel::Choice() const noexcept {
    static const std::optional<tov::ModelChoice> none;
    if (!state_) return none;
    return state_->next ? state_->next : state_->choice;
}

// Finds the connection by id, then the model within it. Null means nothing is chosen, the
// connection is unknown or it does not list the model. The pointer leads into providers_ and must
// not be kept across UpdateProviders.
const tov::ProviderModel* SessionTabViewModel::CurrentModel() const {
    const auto& choice = Choice();
    if (!choice) return nullptr;
    const tov::ProviderConnection* connection = providers_.find(choice->connection);
    if (!connection) return nullptr;
    const auto found = std::ranges::find_if(
        connection->models, [&](const tov::ProviderModel& m) { return m.id == choice->model; });
    return found != connection->models.end() ? &*found : nullptr;
}

// Falls back to the names stored in the choice when the lookup fails. A choice of model "m1" from
// provider "p" whose connection is unknown reads "m1 · p", with the unavailable suffix added when
// providers_ does not offer it.
QString SessionTabViewModel::modelLabel() const {
    const auto& choice = Choice();
    if (!choice) return TovText::Text(tov_keys::SelectAModel);
    const tov::ProviderModel* model = CurrentModel();
    const std::string& model_text = model ? model->label() : choice->model;
    const tov::ProviderConnection* connection = providers_.find(choice->connection);
    const std::string& provider_text = connection ? connection->access.name : choice->provider;
    QString label = ToQString(model_text) + QStringLiteral(" · ") + ToQString(provider_text);
    if (!providers_.offers(choice)) label += TovText::Text(tov_keys::ModelUnavailableSuffix);
    return label;
}

QString SessionTabViewModel::effortLabel() const {
    if (const tov::ProviderModel* model = CurrentModel()) {
        // Choice() can be dereferenced without a test, because CurrentModel() returns a model only
        // when there is a choice.
        if (auto effort = model->resolve_effort(Choice()->effort)) return ToQString(*effort);
    }
    return TovText::Text(tov_keys::Default);
}

// Needs an idle, unarchived session with no open question, no queued message and no background
// task. Before the first snapshot it is false. Apply raises the change signal with each snapshot
// it takes, as all of these come from there.
bool SessionTabViewModel::canSetPermissionMode() const noexcept {
    return state_ && state_->state == tov::session_state::idle && !state_->archived &&
           !state_->question && state_->pending.empty() && state_->background_tasks.empty();
}

QString SessionTabViewModel::permissionModeShortLabel() const {
    return state_ && state_->allow_always ? TovText::Text(tov_keys::PermissionAlwaysAllow)
                                          : TovText::Text(tov_keys::PermissionAsk);
}

QString SessionTabViewModel::permissionModeLabel() const {
    return state_ && state_->allow_always ? TovText::Text(tov_keys::CommandsAlwaysAllowed)
                                          : TovText::Text(tov_keys::CommandsAsk);
}

// Routine and Git sessions do not show the picker, whatever hooks exist. Elsewhere an empty hook
// list still shows it when the session carries a hook id, so a hook that is no longer listed can
// be taken off.
bool SessionTabViewModel::showHookPicker() const noexcept {
    if (state_ && (state_->is_routine() || state_->is_git())) return false;
    if (!hooks_.empty()) return true;
    return state_ && state_->hook_id && !state_->hook_id->empty();
}

// Null also when the session names a hook that hooks_ does not hold. The pointer leads into hooks_
// and ends with the next change in UpdateHooks.
const tov::SessionHookView* SessionTabViewModel::AttachedHook() const {
    if (!state_ || !state_->hook_id || state_->hook_id->empty()) return nullptr;
    const auto found =
        std::ranges::find_if(hooks_, [&](const auto& hook) { return hook.id == *state_->hook_id; });
    return found != hooks_.end() ? &*found : nullptr;
}

// False without a hook, so it cannot by itself tell "no hook" from "hook for another model";
// hasAttachedHook is announced beside it.
bool SessionTabViewModel::attachedHookMatchesModel() const {
    const tov::SessionHookView* hook = AttachedHook();
    return hook && ModelFilterMatcher::Matches(hook->model_filter, Choice());
}

QString SessionTabViewModel::hookPickerLabel() const {
    const tov::SessionHookView* hook = AttachedHook();
    return hook ? ToQString(hook->name) : TovText::Text(tov_keys::HookPickerLabel);
}

// The first case that fits wins: no hook, paused, filter not matching the chosen model, then
// active. An active hook "lint" with a maximum of 3 iterations reads "lint · max 3".
QString SessionTabViewModel::hookPickerTip() const {
    const tov::SessionHookView* hook = AttachedHook();
    if (!hook) return TovText::Text(tov_keys::HookPickerTip);
    const QString name = ToQString(hook->name) + QStringLiteral(" · ");
    if (!hook->enabled) return name + TovText::Text(tov_keys::HookPaused);
    if (!ModelFilterMatcher::Matches(hook->model_filter, Choice()))
        return name + TovText::Format(tov_keys::HookFilterInactiveTip, hook->model_filter);
    return ToQString(hook->name) + QStringLiteral(" · max ") +
           QString::number(hook->max_iterations);
}

// ---- Operations ---------------------------------------------------------------------------------

void SessionTabViewModel::UpdateProviders(const tov::ProviderState& providers) {
    // Snapshots may arrive out of order; one older than what is held is dropped.
    if (providers.revision < providers_.revision) return;
    // The same revision is skipped too, except when the held state has no connections and the
    // given one has some. Held revision 0 with none and given revision 0 with one connection is
    // therefore taken.
    if (providers.revision == providers_.revision &&
        !(providers_.connections.empty() && !providers.connections.empty()))
        return;
    // Stored before the rebuilds, since BuildModelMenu and NotifyChoice both read providers_.
    providers_ = providers;
    BuildModelMenu();
    NotifyChoice();
    feed_window_->SetProviders(providers_);
}

// Lists marked models only, each group under a heading with its connection's name. With 2 marked
// models of 5 in one connection and none in another, the menu has 3 items: one heading and two
// rows.
void SessionTabViewModel::BuildModelMenu() {
    std::vector<ModelMenuItem> items;
    for (const tov::ProviderConnection& connection : providers_.connections) {
        std::vector<ModelMenuItem> rows;
        for (const tov::ProviderModel& model : connection.models) {
            if (model.marked)
                rows.emplace_back(model.label(), ProviderChoices::Choice(connection, model.id));
        }
        if (rows.empty()) continue;
        // The heading is made from the rows before the next line moves them out; in the other
        // order it would be given emptied items.
        items.push_back(ModelMenuItem::Heading(connection.access.name, rows));
        std::ranges::move(rows, std::back_inserter(items));
    }
    model_items_ = std::move(items);
    emit modelItemsChanged();
}

// Rebuilds the effort menu and announces what depends on the chosen model. It has to run whenever
// Choice() or providers_ changes; Apply and UpdateProviders see to that.
void SessionTabViewModel::NotifyChoice() {
    std::vector<ModelMenuItem> efforts;
    const auto& choice = Choice();
    const tov::ProviderModel* model = CurrentModel();
    // The menu stays empty unless the chosen model is still marked and has effort levels. Two
    // levels give three items: the default first, then one for each level.
    if (choice && model && model->marked && !model->effort_levels.empty()) {
        // The default item is the same choice with its effort cleared, so picking it keeps the
        // connection and the model.
        tov::ModelChoice plain = *choice;
        plain.effort.reset();
        efforts.emplace_back(std::string(TovText::Get(tov_keys::Default)), plain);
        for (const std::string& level : model->effort_levels) {
            tov::ModelChoice with = *choice;
            with.effort = level;
            efforts.emplace_back(level, std::move(with));
        }
    }
    effort_items_ = std::move(efforts);
    // The labels are worked out when they are read, so there is no old value to compare with and
    // the signals go out on each call.
    emit effortItemsChanged();
    emit hasEffortChanged();
    emit effortLabelChanged();
    emit modelLabelChanged();
    emit needsProviderChanged();
    // Whether the attached hook matches depends on the chosen model, so the hook properties move
    // with it.
    RaiseHookProperties();
}

// These values derive from state_, hooks_ and Choice(), so a change to any of the three has to end
// up here.
void SessionTabViewModel::RaiseHookProperties() {
    emit showHookPickerChanged();
    emit attachedHookChanged();
    emit hasAttachedHookChanged();
    emit attachedHookMatchesModelChanged();
    emit hookPickerLabelChanged();
    emit hookPickerTipChanged();
}

// Rebuilds the picker's options with the "none" entry first and the hooks by name, ignoring case.
// An equal list changes nothing and raises no signal.
void SessionTabViewModel::UpdateHooks(const std::vector<tov::SessionHookView>& hooks) {
    if (hooks == hooks_) return;
    hooks_ = hooks;
    std::vector<const tov::SessionHookView*> ordered;
    // The pointers lead into the member just assigned, not into the argument, and hooks_ must stay
    // untouched until the options are built.
    for (const auto& hook : hooks_) ordered.push_back(&hook);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort leaves hooks whose names compare equal in the order they were given.
    std::ranges::stable_sort(ordered, [&](const auto* a, const auto* b) {
        return collator.compare(ToQString(a->name), ToQString(b->name)) < 0;
    });
    std::vector<SessionHookOption> options{SessionHookOption::None()};
    for (const tov::SessionHookView* hook : ordered) {
        // A filter is shown after the name: "lint" with the filter "abc*" becomes "lint (abc*)",
        // while a blank filter leaves "lint".
        std::string label = SessionTabPickersIsBlank(hook->model_filter)
                                ? hook->name
                                : hook->name + " (" + hook->model_filter + ")";
        options.push_back({hook->id, std::move(label), hook->model_filter});
    }
    hook_options_ = std::move(options);
    emit hookOptionsChanged();
    RaiseHookProperties();
}

// An item without a choice sends nothing and is answered at once with an empty reply, so the
// caller's callback still runs.
void SessionTabViewModel::ChooseAsync(const ModelMenuItem& item, ReplyDone done) {
    if (!item.Choice()) {
        if (done) done(tov::CommandReply{});
        return;
    }
    tov::TovCommand command = Command(tov::verbs::model);
    command.choice = item.Choice();
    Run(command, std::move(done));
}

void SessionTabViewModel::SetPermissionModeAsync(bool alwaysAllow, ReplyDone done) {
    tov::TovCommand command = Command(tov::verbs::permission_mode);
    command.enabled = alwaysAllow;
    Run(command, std::move(done));
}

// With nullopt the command goes out without a hook id, which is how the "none" option takes the
// hook off.
void SessionTabViewModel::SetHookAsync(std::optional<std::string> hookId, ReplyDone done) {
    tov::TovCommand command = Command(tov::verbs::session_set_hook);
    command.hook_id = std::move(hookId);
    Run(command, std::move(done));
}

void SessionTabViewModel::choose(const QVariant& item) {
    if (auto row = ModelMenuItem::FromValue(item)) ChooseAsync(*row);
}

// Takes either a map with "hookId" or the bare id. An invalid or null id, including that of a map
// without the key, is sent as no hook.
void SessionTabViewModel::setHook(const QVariant& given) {
    const QVariant option = PlainValue(given);
    QVariant id = option;
    if (option.metaType() == QMetaType::fromType<QVariantMap>())
        id = option.toMap().value(QStringLiteral("hookId"));
    if (!id.isValid() || id.isNull()) return SetHookAsync(std::nullopt);
    SetHookAsync(id.toString().toStdString());
}

void SessionTabViewModel::setPermissionMode(const QVariant& alwaysAllow) {
    SetPermissionModeAsync(PlainValue(alwaysAllow).toBool());
}

// Each item is wrapped whole, choice included, so the view can hand one back to choose().
QVariantList SessionTabViewModel::modelItemsValue() const {
    QVariantList rows;
    for (const auto& item : model_items_) rows << QVariant::fromValue(item);
    return rows;
}

QVariantList SessionTabViewModel::effortItemsValue() const {
    QVariantList rows;
    for (const auto& item : effort_items_) rows << QVariant::fromValue(item);
    return rows;
}

QVariantList SessionTabViewModel::hookOptionsValue() const {
    QVariantList rows;
    for (const auto& option : hook_options_) rows << option.Value();
    return rows;
}

// Entries of another type are skipped, and an equal list raises no signal. The list set here lasts
// until NotifyChoice next rebuilds it.
void SessionTabViewModel::setEffortItemsValue(const QVariantList& items) {
    std::vector<ModelMenuItem> next;
    for (const QVariant& item : items)
        if (item.metaType() == QMetaType::fromType<ModelMenuItem>())
            next.push_back(item.value<ModelMenuItem>());
    if (next == effort_items_) return;
    effort_items_ = std::move(next);
    emit effortItemsChanged();
    emit hasEffortChanged();
}

// Reads options from maps and skips everything else. The list set here lasts until UpdateHooks
// next takes a changed set of hooks.
void SessionTabViewModel::setHookOptionsValue(const QVariantList& options) {
    std::vector<SessionHookOption> next;
    for (const QVariant& given : options) {
        const QVariant option = PlainValue(given);
        if (option.metaType() != QMetaType::fromType<QVariantMap>()) continue;
        const QVariantMap map = option.toMap();
        // A missing or null value becomes nullopt rather than an empty text, so "no hook" stays
        // distinct from a hook with an empty id.
        const auto text = [&](const char* key) -> std::optional<std::string> {
            const QVariant value = map.value(QString::fromLatin1(key));
            if (!value.isValid() || value.isNull()) return std::nullopt;
            return value.toString().toStdString();
        };
        next.push_back({text("hookId"), map.value(QStringLiteral("label")).toString().toStdString(),
                        text("modelFilter")});
    }
    if (next == hook_options_) return;
    hook_options_ = std::move(next);
    emit hookOptionsChanged();
}

// Gives an invalid variant when no listed hook is attached. The map holds copies, so it may
// outlive the entry in hooks_.
QVariant SessionTabViewModel::attachedHookValue() const {
    const tov::SessionHookView* hook = AttachedHook();
    if (!hook) return {};
    return QVariantMap{{QStringLiteral("id"), ToQString(hook->id)},
                       {QStringLiteral("name"), ToQString(hook->name)},
                       {QStringLiteral("modelFilter"), ToQString(hook->model_filter)},
                       {QStringLiteral("enabled"), hook->enabled},
                       {QStringLiteral("maxIterations"), hook->max_iterations}};
}

}  // namespace brelk::desktop
