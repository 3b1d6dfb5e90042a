#pragma once

// The settings tab's C++ types as the Brelk.SettingsViews markup names them. The shell makes
// the tab; the page only binds.

#include <QtQml/qqml.h>

#include "command_policy_rows.hpp"
#include "command_policy_view_model.hpp"
#include "general_settings_items.hpp"
#include "observable_list.hpp"
#include "project_settings_view_model.hpp"
#include "role_skill_item.hpp"
#include "settings_view_model.hpp"

namespace brelk::desktop::qml {

struct SettingsViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SettingsViewModel)
    QML_NAMED_ELEMENT(SettingsViewModel)
    QML_UNCREATABLE("The shell makes the settings tab.")
};

struct ListModelBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(ListModelBase)
    QML_UNCREATABLE("View models make their lists.")
};

struct HostRoundType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HostRound)
    QML_VALUE_TYPE(hostRound)
    QML_UNCREATABLE("Rounds come from the host.")
};

struct CommandPolicyViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::CommandPolicyViewModel)
    QML_NAMED_ELEMENT(CommandPolicyViewModel)
    QML_UNCREATABLE("The settings model makes the policy editor.")
};

struct CommandRuleRowType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::CommandRuleRow)
    QML_NAMED_ELEMENT(CommandRuleRow)
    QML_UNCREATABLE("The policy editor makes its rows.")
};

struct PathRuleRowType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PathRuleRow)
    QML_NAMED_ELEMENT(PathRuleRow)
    QML_UNCREATABLE("The policy editor makes its rows.")
};

struct EnvRuleRowType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::EnvRuleRow)
    QML_NAMED_ELEMENT(EnvRuleRow)
    QML_UNCREATABLE("The policy editor makes its rows.")
};

struct PolicyChoiceType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PolicyChoice)
    QML_VALUE_TYPE(policyChoice)
    QML_UNCREATABLE("The policy editor offers its choices.")
};

// The rows of chosen policy words, for the drop-down lists.
struct PolicyChoiceListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PolicyChoiceList)
    QML_NAMED_ELEMENT(PolicyChoiceList)
};

struct ProjectSettingsViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProjectSettingsViewModel)
    QML_NAMED_ELEMENT(ProjectSettingsViewModel)
    QML_UNCREATABLE("The settings model makes the Project section's model.")
};

struct RoleSkillItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoleSkillItem)
    QML_NAMED_ELEMENT(RoleSkillItem)
    QML_UNCREATABLE("The Project section's model makes its items.")
};

}  // namespace brelk::desktop::qml
