#pragma once

// The board tab's C++ types as the Brelk.BoardViews markup names them. The shell makes the
// tab; the panel and its rows only bind.

#include <QtQml/qqml.h>

#include "async_command.hpp"
#include "board_items.hpp"
#include "board_tab_view_model.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "tab_status.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct BoardTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::BoardTabViewModel)
    QML_NAMED_ELEMENT(BoardTabViewModel)
    QML_UNCREATABLE("The shell makes the board tab.")
};

struct BoardEntryItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::BoardEntryItem)
    QML_NAMED_ELEMENT(BoardEntryItem)
    QML_UNCREATABLE("The board tab makes its rows.")
};

struct PeerMessageItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PeerMessageItem)
    QML_VALUE_TYPE(peerMessageItem)
    QML_UNCREATABLE("Messages come from the host.")
};

struct PeerTargetOptionType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PeerTargetOption)
    QML_VALUE_TYPE(peerTargetOption)
    QML_UNCREATABLE("The board tab makes its targets.")
};

struct BoardListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(BoardList)
    QML_UNCREATABLE("View models make their lists.")
};

struct BoardUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(BoardUiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// The bases, so that the markup tools know their members.
struct BoardTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

struct BoardTabStatusType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabStatus)
    QML_ANONYMOUS
};

struct BoardAsyncCommandBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AsyncCommand)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
