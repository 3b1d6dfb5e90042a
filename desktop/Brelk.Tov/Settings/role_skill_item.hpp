#pragma once

// One role skill of the open project as the Project section lists it: the host's record, its
// title ("Git Agent · /commit"), where its text comes from, and whether it is the one chosen.
//
//     RoleSkillItem item(view);          // view.role "git", view.name "commit"
//     item.displayTitle()                // "Git Agent · /commit"
//     item.sourceLabel()                 // "Overridden in project" for source "override"
//
// Interface thread only.

#include <QObject>
#include <QString>

#include "brelk/tov_contracts/project_records.hpp"

namespace brelk::desktop {

class RoleSkillItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString relativePath READ relativePath CONSTANT FINAL)
    Q_PROPERTY(bool isSelected READ isSelected WRITE setSelected NOTIFY isSelectedChanged FINAL)
    Q_PROPERTY(QString slashName READ slashName CONSTANT FINAL)
    Q_PROPERTY(bool isBuiltIn READ isBuiltIn CONSTANT FINAL)
    Q_PROPERTY(bool isOverride READ isOverride CONSTANT FINAL)
    Q_PROPERTY(QString roleLabel READ roleLabel CONSTANT FINAL)
    Q_PROPERTY(QString displayTitle READ displayTitle CONSTANT FINAL)
    Q_PROPERTY(QString sourceLabel READ sourceLabel CONSTANT FINAL)

  public:
    explicit RoleSkillItem(tov::RoleSkillView skill, QObject* parent = nullptr);

    const tov::RoleSkillView& Skill() const noexcept { return skill_; }
    QString relativePath() const;
    bool isSelected() const noexcept { return selected_; }
    void setSelected(bool selected);
    QString slashName() const;
    bool isBuiltIn() const noexcept { return skill_.source == "builtin"; }
    bool isOverride() const noexcept { return skill_.source == "override"; }
    QString roleLabel() const;
    QString displayTitle() const;
    QString sourceLabel() const;

  signals:
    void isSelectedChanged();

  private:
    tov::RoleSkillView skill_;
    bool selected_ = false;
};

}  // namespace brelk::desktop
