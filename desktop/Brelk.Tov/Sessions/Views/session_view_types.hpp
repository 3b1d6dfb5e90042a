#pragma once

// The feed's grouped items, its activity line and the skill command list as the
// Brelk.SessionViews markup names them (the tab, its rows, cards and commands are named in
// Brelk.Sessions). The session tab makes every one of them; the views only bind and call.

#include <QtQml/qqml.h>

#include "round_feed.hpp"
#include "slash_command_list.hpp"
#include "work_activity.hpp"

namespace brelk::desktop::qml {

struct RoundCallsType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoundCalls)
    QML_NAMED_ELEMENT(RoundCalls)
    QML_UNCREATABLE("The feed makes its rounds.")
};

struct RoundThoughtsType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoundThoughts)
    QML_NAMED_ELEMENT(RoundThoughts)
    QML_UNCREATABLE("The feed makes its rounds.")
};

struct WorkActivityType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::WorkActivity)
    QML_NAMED_ELEMENT(WorkActivity)
    QML_UNCREATABLE("The feed makes its activity line.")
};

struct SlashCommandListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SlashCommandList)
    QML_NAMED_ELEMENT(SlashCommandList)
    QML_UNCREATABLE("The session tab makes its command list.")
};

}  // namespace brelk::desktop::qml
