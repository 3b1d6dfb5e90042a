#pragma once

// The session types as views name them (`import Brelk.Sessions`): the feed's rows and pending
// cards, the session tab and its commands. The session tab makes every one of them; views only
// read them and run their commands.
//
//     property FeedRowViewModel row
//     (session.retry as AsyncCommand).execute(row.retryKey)

#include <QtQml/qqml.h>

#include "async_command.hpp"
#include "feed_row_view_model.hpp"
#include "model_picker_view_model.hpp"
#include "navigation_command.hpp"
#include "pending_card.hpp"
#include "session_shell_tab.hpp"
#include "session_tab_view_model.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct FeedRowViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FeedRowViewModel)
    QML_NAMED_ELEMENT(FeedRowViewModel)
    QML_UNCREATABLE("The session feed makes its rows.")
};

struct PendingCardType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PendingCard)
    QML_NAMED_ELEMENT(PendingCard)
    QML_UNCREATABLE("The session tab makes its pending cards.")
};

struct SessionTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionTabViewModel)
    QML_NAMED_ELEMENT(SessionTabViewModel)
    QML_UNCREATABLE("The shell makes its session tabs.")
};

// A session tab of the shell: its view shows the session it holds.
struct SessionShellTabType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionShellTab)
    QML_NAMED_ELEMENT(SessionShellTab)
    QML_UNCREATABLE("The shell makes its session tabs.")
};

struct AsyncCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AsyncCommand)
    QML_NAMED_ELEMENT(AsyncCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// Made by the model picker while its popup is open.
struct ModelPickerViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ModelPickerViewModel)
    QML_NAMED_ELEMENT(ModelPickerViewModel)
};

// The bases, so that the markup tools know their members.
struct SessionCommandBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_ANONYMOUS
};

struct SessionTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
