/*
 * Builds the display strings of one skill record anew on each call from the copy it holds, so the
 * selection is the one thing that changes and signals.
 */
#include "role_skill_item.hpp"

#include <utility>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

RoleSkillItem::RoleSkillItem(tov::RoleSkillView skill, QObject* parent)
    : QObject(parent), skill_(std::move(skill)) {}

QString RoleSkillItem::relativePath() const { return ToQString(skill_.relative_path); }

void RoleSkillItem::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit isSelectedChanged();
}

QString RoleSkillItem::slashName() const { return QStringLiteral("/") + ToQString(skill_.name); }

// The role "git" has a translated name; another role, say "review", shows as the record spells it.
QString RoleSkillItem::roleLabel() const {
    return skill_.role == "git" ? TovText::Text(tov_keys::RoleGitAgent) : ToQString(skill_.role);
}

QString RoleSkillItem::displayTitle() const {
    return roleLabel() + QStringLiteral(" \u00b7 ") + slashName();
}

// An unknown source also gets the built-in text, even though isBuiltIn() is false for it.
QString RoleSkillItem::sourceLabel() const {
    if (skill_.source == "override") return TovText::Text(tov_keys::SkillSourceOverride);
    if (skill_.source == "custom") return TovText::Text(tov_keys::SkillSourceCustom);
    return TovText::Text(tov_keys::SkillSourceBuiltin);
}

}  // namespace brelk::desktop
