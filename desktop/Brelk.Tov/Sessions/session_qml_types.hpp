#pragma once

// The session types as views name them (`import Brelk.Sessions`): the feed's rows and pending
// cards, the session tab and its commands. The session tab makes every one of them; views only
// read them and run their commands.
//
//     property FeedRowViewModel row
//     (session.retry as AsyncCommand).execute(row.retryKey)

#include <QtQml/qqml.h>

#include "async_command.hpp"
#include "edit_pending_dialog.hpp"
#include "feed_row_view_model.hpp"
#include "model_menu_item.hpp"
#include "model_picker_view_model.hpp"
#include "navigation_command.hpp"
#include "pending_card.hpp"
#include "record_items.hpp"
#include "session_shell_tab.hpp"
#include "session_tab_view_model.hpp"
#include "session_usage_item.hpp"
#include "subagent_browser.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct PendingMessageItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::PendingMessageItem)
    QML_VALUE_TYPE(pendingMessageItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct QueuedAttachmentItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::QueuedAttachmentItem)
    QML_VALUE_TYPE(queuedAttachmentItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct SessionViewItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionViewItem)
    QML_VALUE_TYPE(sessionViewItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct SessionTaskItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionTaskItem)
    QML_VALUE_TYPE(sessionTaskItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct SlashCommandItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SlashCommandItem)
    QML_VALUE_TYPE(slashCommandItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct ImageItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ImageItem)
    QML_VALUE_TYPE(imageItem)
    QML_UNCREATABLE("Images come from the feed and the draft.")
};

struct SubagentInfoItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SubagentInfoItem)
    QML_VALUE_TYPE(subagentInfoItem)
    QML_UNCREATABLE("Records come from the host.")
};

// A session's or subagent's running children: the session tab's right pane and the subagent views
// list them.
struct SubagentBrowserType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SubagentBrowser)
    QML_NAMED_ELEMENT(SubagentBrowser)
    QML_UNCREATABLE("The subagent catalog makes the browsers.")
};

struct ModelMenuItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ModelMenuItem)
    QML_VALUE_TYPE(modelMenuItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct SessionUsageItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionUsageItem)
    QML_VALUE_TYPE(sessionUsageItem)
    QML_UNCREATABLE("Records come from the host.")
};

struct DraftAttachmentItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::DraftAttachmentItem)
    QML_VALUE_TYPE(draftAttachmentItem)
    QML_UNCREATABLE("The session tab makes its draft's attachments.")
};

struct EditPendingTextsType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::EditPendingTexts)
    QML_VALUE_TYPE(editPendingTexts)
    QML_UNCREATABLE("The queued-message editor has its own texts.")
};

// The model of the queued-message editor (EditPendingDialog.qml), made as the window opens.
struct EditPendingDialogModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::EditPendingDialog)
    QML_NAMED_ELEMENT(EditPendingDialogModel)
    QML_UNCREATABLE("The queued-message editor makes its model as it opens.")
};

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
