#include "tab_view_model.hpp"

namespace brelk::desktop {

TabViewModel::TabViewModel(TabKey key, QString title, QObject* parent)
    : QObject(parent),
      key_(std::move(key)),
      title_(std::move(title)),
      tab_status_(new TabStatus(this)) {}

TabViewModel::~TabViewModel() = default;

void TabViewModel::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    emit titleChanged();
    emit titleLeadChanged();
    emit titleTextChanged();
    emit accessibleNameChanged();
    emit tipChanged();
}

void TabViewModel::setIsActive(bool active) {
    if (is_active_ == active) return;
    is_active_ = active;
    emit isActiveChanged();
}

QString TabViewModel::accessibleName() const {
    const QString named = title_mark_.isEmpty() ? title_ : title_ + u' ' + title_mark_;
    const std::optional<SessionIndicator> badge = indicator();
    if (!badge) return named;
    return named + QStringLiteral(" \u00B7 ") + badge->label();
}

void TabViewModel::SetTitleMark(const QString& mark) {
    if (title_mark_ == mark) return;
    title_mark_ = mark;
    emit titleMarkChanged();
    emit accessibleNameChanged();
    emit tipChanged();
}

void TabViewModel::AnnounceIndicator() {
    emit indicatorChanged();
    emit accessibleNameChanged();
    emit tipChanged();
}

}  // namespace brelk::desktop
