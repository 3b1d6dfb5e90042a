#pragma once

// The session's C++ types as the Brelk.SessionViews markup names them. The session tab makes
// every one of them; the views only bind and call.

#include <QtQml/qqml.h>

#include "pending_card.hpp"
#include "round_feed.hpp"
#include "session_tab_view_model.hpp"
#include "slash_command_list.hpp"
#include "work_activity.hpp"

namespace brelk::desktop::qml {

struct SessionTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionTabViewModel)
    QML_NAMED_ELEMENT(SessionTabViewModel)
    QML_UNCREATABLE("The shell makes its session tabs.")
};

struct PendingCardType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PendingCard)
    QML_NAMED_ELEMENT(PendingCard)
    QML_UNCREATABLE("The session tab makes its cards.")
};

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
