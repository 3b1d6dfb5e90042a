/*
 * Builds the fixed rows of the tray menu once, then changes them in place as snapshots and update
 * offers arrive. Waiting entries are inserted above the fixed rows by the notifications member, so
 * the activity line is reached through its shared item and not by index. The restart row is placed
 * by counting from the end, which those entries don't shift.
 */
#include "tray_presenter.hpp"

#include "brelk/desktop/tov_text_format.hpp"
#include "rail_view_model.hpp"

namespace brelk::desktop {

TrayPresenter::TrayPresenter(const TrayCommands& commands)
    : activity_(TrayMenuItem::Header(TovText::Text(tov_keys::TrayActivityUnavailable))),
      notifications_(menu_, commands.OpenItem) {
    menu_.Insert(menu_.Count(), activity_);
    menu_.Insert(menu_.Count(), TrayMenuItem::Separator());
    menu_.Insert(menu_.Count(), Action(tov_keys::TrayShowWindow, commands.ShowWindow));
    menu_.Insert(menu_.Count(), Action(tov_keys::OpenFolder, commands.OpenFolder));
    menu_.Insert(menu_.Count(), Action(tov_keys::Settings, commands.Settings));
    menu_.Insert(menu_.Count(), TrayMenuItem::Separator());
    menu_.Insert(menu_.Count(), Action(tov_keys::ExitTOV, commands.Exit));
}

TrayMenu::Item TrayPresenter::Action(tov_keys::Key<0> key,
                                     std::shared_ptr<const TrayCommand> command) {
    return TrayMenuItem::Action(TovText::Text(key), std::move(command));
}

QString TrayPresenter::Update(const std::optional<tov::ProjectView>& snapshot) {
    // Static, so both branches name an existing vector and the reference binds without a copy.
    static const std::vector<tov::Attention> kNone;
    const std::vector<tov::Attention>& waiting = snapshot ? snapshot->waiting : kNone;
    target_ = RailViewModel::TrayTarget(waiting);
    notifications_.Update(waiting);

    const bool known = snapshot.has_value();
    const std::int32_t running = snapshot ? snapshot->running : 0;
    const std::int32_t asking = snapshot ? snapshot->asking : 0;
    // known_ starts false and the constructor already set the unavailable text, so a first call
    // without a snapshot leaves the activity line alone. The known flag is compared too, because
    // an idle snapshot has the same zero counts as none.
    if (known != known_ || running != running_ || asking != asking_) {
        known_ = known;
        running_ = running;
        asking_ = asking;
        const QString header = !known ? TovText::Text(tov_keys::TrayActivityUnavailable)
                               : running == 0 && asking == 0
                                   ? TovText::Text(tov_keys::TrayIdle)
                                   : TovText::Format(tov_keys::TrayActivity, running, asking);
        // The item's own command is passed back, so Set compares equal on it and just the header
        // can cause an edit.
        menu_.Set(activity_, header, activity_->command);
    }
    return portable_ ? QStringLiteral("Brelk TOV (Portable) — ") + activity_->header
                     : activity_->header;
}

void TrayPresenter::SetUpdate(const std::optional<QString>& version,
                              std::shared_ptr<const TrayCommand> command) {
    if (!version || version->trimmed().isEmpty() || !command) {
        // Removed from the menu before the pointer is reset, since Remove finds the row by that
        // pointer.
        if (update_) menu_.Remove(update_);
        update_.reset();
        return;
    }
    const QString header = TovText::Format(tov_keys::TrayRestartToUpdate, *version);
    if (update_) {
        menu_.Set(update_, header, std::move(command));
        return;
    }
    update_ = TrayMenuItem::Action(header, std::move(command));
    // Two from the end is just above the last separator and Exit. The seven fixed rows give index
    // 5, right after Settings; with four waiting rows on top it is 9, the same place.
    menu_.Insert(menu_.Count() >= 2 ? menu_.Count() - 2 : 0, update_);
}

}  // namespace brelk::desktop
