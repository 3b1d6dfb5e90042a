#include "tab_view_model.hpp"

namespace brelk::desktop {

TabViewModel::TabViewModel(TabKey key, QString title, QObject* parent)
    : QObject(parent), key_(std::move(key)), title_(std::move(title)) {}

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
    const std::optional<SessionIndicator> badge = indicator();
    if (!badge) return title_;
    return title_ + QStringLiteral(" \u00B7 ") + badge->label();
}

void TabViewModel::AnnounceIndicator() {
    emit indicatorChanged();
    emit accessibleNameChanged();
    emit tipChanged();
}

}  // namespace brelk::desktop
