#pragma once

// The view model of one agent session, in a session tab or as the agent pane of a Git or flow
// tab: the composer (draft, selection, attachments), the latest SessionView of the session,
// the cards of messages not in the feed yet, and every command a person gives the agent.
// Nothing of the session changes here: each action goes to the host as a TovCommand through
// the send operation it was given, and its effect comes back with a later snapshot. The one
// local part of the conversation is the "Sending…" card of a message between its send and
// the host listing it.
//
//     SessionTabViewModel tab(project, sessionId, send, startHost, &indicators);
//     tab.Apply(view);                        // after every snapshot of the project
//     tab.setDraft("fix the build");
//     tab.submit()->execute();                // "send", shown at once as a "Sending…" card
//
// The send operation completes on the interface thread. A message sent while there is no
// connection to the host (or whose connection broke under it) stays as a "Waiting for the
// host…" card and goes out under its key with the host's next snapshot, as one whose answer
// ran out of time does; only the host's refusal brings the text back to the composer.
// Interface thread only.

#include <QDateTime>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "async_command.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/session_usage_summary.hpp"
#include "brelk/desktop/usage_format.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "model_menu_item.hpp"
#include "observable_list.hpp"
#include "pending_card.hpp"
#include "property_changes.hpp"
#include "record_items.hpp"
#include "send_command.hpp"
#include "sending_journal.hpp"
#include "session_indicators.hpp"
#include "session_usage_item.hpp"
#include "slash_command_list.hpp"
#include "subagent_browser.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class SessionFeed;

using ReplyDone = std::function<void(const tov::CommandReply& reply)>;
using StatusDone = std::function<void(Status)>;

// What the session's feed window does for the tab: its own SessionFeed (Feed()) unless
// another is set.
struct SessionFeedWindow {
    std::function<void(std::function<void()> done)> JumpToEnd;
    std::function<void(std::int32_t row, std::function<void()> done)> Jump;
    // The Index of the last loaded row; none while the window is empty.
    std::function<std::optional<std::int32_t>()> LastLoadedIndex;
    // The display rows follow the loaded rows and the pending messages.
    std::function<void()> UpdateDisplayRows;
};

// The preparation of an attached image before it is sent (runs on a worker thread):
// DraftImage::Prepare unless another is given.
using PrepareImage =
    std::function<Result<tov::codec::Bytes>(tov::codec::Bytes data, const std::string& mime)>;

class SessionTabViewModel : public brelk::desktop::TabViewModel {
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(
        int draftSelectionStart READ draftSelectionStart NOTIFY draftSelectionStartChanged FINAL)
    Q_PROPERTY(int draftSelectionEnd READ draftSelectionEnd NOTIFY draftSelectionEndChanged FINAL)
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(bool showFault READ showFault NOTIFY showFaultChanged FINAL)
    Q_PROPERTY(bool showModelHint READ showModelHint NOTIFY showModelHintChanged FINAL)
    Q_PROPERTY(QString connectionStatus READ connectionStatus WRITE setConnectionStatus NOTIFY
                   connectionStatusChanged FINAL)
    Q_PROPERTY(bool offerStart READ offerStart NOTIFY offerStartChanged FINAL)
    // The latest snapshot; an empty record (hasState false) before the first.
    Q_PROPERTY(brelk::desktop::SessionViewItem state READ stateItem WRITE setStateItem NOTIFY
                   stateChanged FINAL)
    Q_PROPERTY(bool hasState READ hasState NOTIFY hasStateChanged FINAL)
    // The usage summary; an empty record (hasUsage false) without usage.
    Q_PROPERTY(brelk::desktop::SessionUsageItem usage READ usageItem WRITE setUsageItem NOTIFY
                   usageChanged FINAL)
    Q_PROPERTY(bool hasUsage READ hasUsage NOTIFY hasUsageChanged FINAL)
    Q_PROPERTY(bool hasQuestion READ hasQuestion NOTIFY hasQuestionChanged FINAL)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY canCancelChanged FINAL)
    Q_PROPERTY(bool primarySend READ primarySend NOTIFY primarySendChanged FINAL)
    Q_PROPERTY(bool isFeedEmpty READ isFeedEmpty NOTIFY isFeedEmptyChanged FINAL)
    Q_PROPERTY(bool faultIsModelHint READ faultIsModelHint NOTIFY showModelHintChanged FINAL)
    Q_PROPERTY(bool isTaskPaneExpanded READ isTaskPaneExpanded WRITE setIsTaskPaneExpanded NOTIFY
                   isTaskPaneExpandedChanged FINAL)
    Q_PROPERTY(QDateTime stateChangedAt READ stateChangedAt NOTIFY stateChangedAtChanged FINAL)
    Q_PROPERTY(
        bool followsTail READ followsTail WRITE SetFollowsTail NOTIFY followsTailChanged FINAL)
    Q_PROPERTY(QObject* feed READ feedObject CONSTANT FINAL)
    Q_PROPERTY(QObject* displayRows READ displayRows CONSTANT FINAL)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY hasNextChanged FINAL)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY hasPreviousChanged FINAL)
    Q_PROPERTY(bool showJumpToEnd READ showJumpToEnd NOTIFY showJumpToEndChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* previous READ previous CONSTANT FINAL)
    Q_PROPERTY(QObject* attachments READ attachments CONSTANT FINAL)
    Q_PROPERTY(QObject* pendingCards READ pendingCards CONSTANT FINAL)
    Q_PROPERTY(QObject* slashCommands READ slashCommands CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::SubagentBrowser* subagents READ subagents WRITE SetSubagents NOTIFY
                   subagentsChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* submit READ submit CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cancel READ cancel CONSTANT FINAL)
    // The project's folder, where the attachment dialog opens.
    Q_PROPERTY(QUrl projectFolder READ projectFolder CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* escape READ escape CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* retry READ retry CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* providersPage READ providersPage CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* repair READ repair CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* startHost READ startHost CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* jumpToEnd READ jumpToEnd CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* jumpToQuestion READ jumpToQuestion CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cancelBackground READ cancelBackground CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* sendNow READ sendNow CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* withdraw READ withdraw CONSTANT FINAL)
    // The composer's pickers: model, effort, permission mode and post-round hook.
    Q_PROPERTY(QVariantList modelItems READ modelItemsValue NOTIFY modelItemsChanged FINAL)
    Q_PROPERTY(QVariantList effortItems READ effortItemsValue WRITE setEffortItemsValue NOTIFY
                   effortItemsChanged FINAL)
    Q_PROPERTY(QVariantList hookOptions READ hookOptionsValue WRITE setHookOptionsValue NOTIFY
                   hookOptionsChanged FINAL)
    Q_PROPERTY(QString modelLabel READ modelLabel NOTIFY modelLabelChanged FINAL)
    Q_PROPERTY(QString effortLabel READ effortLabel NOTIFY effortLabelChanged FINAL)
    Q_PROPERTY(bool hasEffort READ hasEffort NOTIFY hasEffortChanged FINAL)
    Q_PROPERTY(bool needsProvider READ needsProvider NOTIFY needsProviderChanged FINAL)
    Q_PROPERTY(bool hasPendingModel READ hasPendingModel NOTIFY hasPendingModelChanged FINAL)
    Q_PROPERTY(bool canSetPermissionMode READ canSetPermissionMode NOTIFY
                   canSetPermissionModeChanged FINAL)
    Q_PROPERTY(QString permissionModeLabel READ permissionModeLabel NOTIFY
                   permissionModeLabelChanged FINAL)
    Q_PROPERTY(QString permissionModeShortLabel READ permissionModeShortLabel NOTIFY
                   permissionModeShortLabelChanged FINAL)
    Q_PROPERTY(bool showHookPicker READ showHookPicker NOTIFY showHookPickerChanged FINAL)
    Q_PROPERTY(QVariant attachedHook READ attachedHookValue NOTIFY attachedHookChanged FINAL)
    Q_PROPERTY(bool hasAttachedHook READ hasAttachedHook NOTIFY hasAttachedHookChanged FINAL)
    Q_PROPERTY(bool attachedHookMatchesModel READ attachedHookMatchesModel NOTIFY
                   attachedHookMatchesModelChanged FINAL)
    Q_PROPERTY(QString hookPickerLabel READ hookPickerLabel NOTIFY hookPickerLabelChanged FINAL)
    Q_PROPERTY(QString hookPickerTip READ hookPickerTip NOTIFY hookPickerTipChanged FINAL)

  public:
    using AgentLogPathFunction =
        std::function<std::optional<std::string>(const std::optional<std::string>& agent)>;
    using OpenProvidersAction =
        std::function<void(std::optional<std::string> connection, std::function<void()> done)>;
    using PromptDecorator = std::function<std::optional<std::string>(const std::string& text)>;
    // A reply's text to the blocks its view shows (an opaque value for its document); called on
    // a worker.
    using ReplyPreparer = std::function<QVariant(const QString& text)>;
    using Clock = std::function<QDateTime()>;

    // `indicators` is shared by all tabs; a fresh one of its own when none is given.
    SessionTabViewModel(std::string project, std::string sessionId, SendCommand send,
                        std::function<void()> startHost = {},
                        SessionIndicators* indicators = nullptr, QObject* parent = nullptr);
    ~SessionTabViewModel() override;

    // ---- Given by the creator ----------------------------------------------------------------
    const std::string& Project() const noexcept { return project_; }
    QUrl projectFolder() const { return QUrl::fromLocalFile(QString::fromStdString(project_)); }
    const std::string& SessionId() const noexcept { return key().Id; }
    // Hands a snapshot's mark on to the feed when it is this session's (SessionFeed::ReadAhead).
    void ReadAhead(const std::string& session, std::int32_t count, std::int64_t revision);
    SessionIndicators& Indicators() const noexcept { return *indicators_; }
    void SetAgentLogPath(AgentLogPathFunction f) { agent_log_path_ = std::move(f); }
    std::optional<std::string> AgentLogPath(const std::optional<std::string>& agent) const;
    void SetOpenProviders(OpenProvidersAction action) { open_providers_ = std::move(action); }
    void SetDecoratePrompt(PromptDecorator decorate) { decorate_prompt_ = std::move(decorate); }
    void SetReplyPreparer(ReplyPreparer prepare) { prepare_reply_ = std::move(prepare); }
    const ReplyPreparer& PrepareReply() const noexcept { return prepare_reply_; }
    SubagentBrowser* subagents() const { return subagents_; }
    void SetSubagents(SubagentBrowser* subagents);
    void SetFeedWindow(SessionFeedWindow window) { feed_ = std::move(window); }
    void SetPrepareImage(PrepareImage prepare) { prepare_image_ = std::move(prepare); }
    void SetUsageFormat(UsageFormat format) { usage_format_ = std::move(format); }
    // The wall clock of StateChangedAt.
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // ---- State ------------------------------------------------------------------------------
    const std::optional<tov::SessionView>& State() const noexcept { return state_; }
    const std::optional<SessionUsageSummary>& Usage() const noexcept { return usage_; }
    const QString& draft() const noexcept { return draft_; }
    // None is the empty text; an equal text changes nothing; the slash list follows.
    void setDraft(const QString& draft);
    int draftSelectionStart() const noexcept { return selection_start_; }
    int draftSelectionEnd() const noexcept { return selection_end_; }
    const std::vector<tov::DraftAttachment>& Attachments() const noexcept { return attachments_; }
    const QString& fault() const noexcept { return fault_; }
    bool faultIsModelHint() const noexcept { return fault_is_model_hint_; }
    const QString& connectionStatus() const noexcept { return connection_status_; }
    void setConnectionStatus(const QString& status);
    bool isTaskPaneExpanded() const noexcept { return task_pane_expanded_; }
    void setIsTaskPaneExpanded(bool expanded);
    const QDateTime& stateChangedAt() const noexcept { return state_changed_at_; }
    bool followsTail() const noexcept { return follows_tail_; }
    // The view writes it too: true when the reader scrolls into the end of the feed.
    void SetFollowsTail(bool follows);
    // The feed window: its rows, paging and display rows.
    SessionFeed& Feed() const noexcept { return *feed_window_; }
    QObject* feedObject() const;
    QObject* displayRows() const;
    bool hasNext() const;
    bool hasPrevious() const;
    bool showJumpToEnd() const;
    // The view's calls into the feed window: a load when the reader returns to the end, what
    // it reports of the reader's place, and the item that reveals a row (null: none).
    Q_INVOKABLE void loadFeed(bool force);
    Q_INVOKABLE void setViewportAboveBottom(bool above);
    Q_INVOKABLE QObject* displayItem(int row) const;
    const std::vector<tov::PendingMessage>& LocalPending() const noexcept { return local_pending_; }
    const std::vector<tov::PendingMessage>& HostPending() const noexcept { return host_pending_; }
    // A sent message whose send got no answer: it waits, "Not confirmed", until the host answers
    // again; then it is sent once more under its key, which the host takes only once.
    bool IsUnconfirmed(const std::string& key) const { return unconfirmed_.contains(key); }
    // Keeps each message sent, with its key, in `journal` from Enter until the host has it (its
    // answer to the send, the host listing it, or its row read), so that a window that closes or
    // dies meanwhile sends it again under its key when the session opens next.
    void KeepSendsIn(std::unique_ptr<SendingJournal> journal);
    // The messages a window before this one sent and never saw stored: each comes back as the
    // "Waiting for the host…" card it was, and goes out again under its key.
    void RestoreSending(const std::vector<SendingMessage>& messages);
    SlashCommandList& SlashCommands() noexcept { return *slash_; }

    // ---- Computed ---------------------------------------------------------------------------
    bool hasQuestion() const noexcept { return state_ && state_->question.has_value(); }
    bool primarySend() const noexcept { return !hasQuestion(); }
    bool canCancel() const noexcept;
    bool offerStart() const noexcept { return !connection_status_.isEmpty(); }
    bool showModelHint() const noexcept {
        return connection_status_.isEmpty() && fault_is_model_hint_;
    }
    bool showFault() const noexcept;
    bool isFeedEmpty() const;
    std::optional<SessionIndicator> indicator() const override;

    // ---- Operations -------------------------------------------------------------------------
    // After every project snapshot; an applied snapshot that did not change is skipped, unless
    // it is the very object applied last.
    void Apply(const tov::SessionView& session);
    // Reads rows of the session's feed: a "user" row that carries the prompt identity of a
    // message still shown as sent ends that message's card.
    void ReadRows(std::span<const tov::FeedRow> rows);

    // A command of this session: its project, the action and the session id.
    tov::TovCommand Command(std::string_view action) const;
    // Sends the command and shows the reply's error as the fault.
    void Run(const tov::TovCommand& command, ReplyDone done = {});
    // Sends the draft (Submit).
    void SendDraft(std::function<void()> done = {});
    // Sends a user message with its "Sending…" card.
    void SendUserMessageAsync(const std::string& displayText, const std::string& sendText,
                              std::vector<tov::DraftAttachment> attachments, ReplyDone done = {});
    // Answers the open permission question; an answer to one no longer open sends nothing.
    void AnswerAsync(const std::string& optionId, const std::string& permissionId,
                     ReplyDone done = {});
    void RetryAsync(const std::string& key, ReplyDone done = {});
    void EditPendingAsync(const std::string& key, const std::string& text, ReplyDone done = {});
    // Closes an open slash list, else cancels the round.
    void Escape(std::function<void()> done = {});
    // Cancels the round. The host empties the queue with it: the queued texts the user wrote
    // come back into the draft, after what it holds, so nothing typed is lost.
    void CancelRound(std::function<void()> done = {});
    // `kind`: the kind of the link's error behind a refusal the shell made for want of the host
    // (CommandReply::failure_kind), none for the host's own words.
    void SetFault(const QString& text, bool isModelHint,
                  std::optional<ErrorKind> kind = std::nullopt);
    // The fault shown with its kind: what a reply refused, when it refused.
    void SetFault(const tov::CommandReply& reply) {
        if (reply.error)
            SetFault(QString::fromStdString(*reply.error), reply.requires_model,
                     reply.failure_kind);
    }
    // The view's fault binding (its dismiss button sets an empty text).
    Q_INVOKABLE void setFault(const QString& text, bool isModelHint = false) {
        SetFault(text, isModelHint);
    }

    // Adds a file to the draft's attachments; a refused file fails with the interface text
    // (Input) and changes nothing. The stream is read on a worker thread.
    void AddFileAsync(const std::string& name, std::shared_ptr<QIODevice> stream, StatusDone done);
    Q_INVOKABLE void addFile(const QString& path);
    void AttachmentError(const Error& error) {
        SetFault(QString::fromStdString(error.message), false);
    }
    Q_INVOKABLE void attachmentError(const QString& message) { SetFault(message, false); }
    // Takes the attachment at that place off the draft; any other place changes nothing.
    Q_INVOKABLE void removeAttachment(int index);
    Q_INVOKABLE void setDraftSelection(int start, int end);
    Q_INVOKABLE bool insertFilePath(const QString& path);
    bool CompleteCommand(const tov::SlashCommand& command);
    Q_INVOKABLE bool completeCommand(const QVariant& command);
    Q_INVOKABLE void answer(const QString& optionId, const QString& permissionId);

    // ---- Commands ---------------------------------------------------------------------------
    QObject* attachments() const { return attachment_items_; }
    QObject* pendingCards() const { return pending_cards_; }
    QObject* slashCommands() const { return slash_; }
    AsyncCommand* submit() const { return submit_; }
    AsyncCommand* cancel() const { return cancel_; }
    AsyncCommand* escape() const { return escape_; }
    AsyncCommand* retry() const { return retry_; }
    AsyncCommand* providersPage() const { return providers_page_; }
    AsyncCommand* repair() const { return repair_; }
    AsyncCommand* startHost() const { return start_host_command_; }
    AsyncCommand* jumpToEnd() const { return jump_to_end_; }
    AsyncCommand* jumpToQuestion() const { return jump_to_question_; }
    // The page before the window's first row.
    AsyncCommand* previous() const { return previous_; }
    AsyncCommand* cancelBackground() const { return cancel_background_; }
    AsyncCommand* sendNow() const { return send_now_; }
    AsyncCommand* withdraw() const { return withdraw_; }
    const ObservableList<PendingCard*>& PendingCards() const { return *pending_cards_; }

    SessionViewItem stateItem() const {
        return SessionViewItem{state_.value_or(tov::SessionView{})};
    }
    bool hasState() const noexcept { return state_.has_value(); }
    SessionUsageItem usageItem() const {
        return SessionUsageItem{usage_.value_or(SessionUsageSummary{})};
    }
    bool hasUsage() const noexcept { return usage_.has_value(); }
    // Plain stores that announce a change; the lists keep the rows of their type.
    void setStateItem(const SessionViewItem& state);
    void setUsageItem(const SessionUsageItem& usage);
    void setEffortItemsValue(const QVariantList& items);
    void setHookOptionsValue(const QVariantList& options);

    // ---- Pickers ----------------------------------------------------------------------------
    const tov::ProviderState& Providers() const noexcept { return providers_; }
    const std::vector<tov::SessionHookView>& Hooks() const noexcept { return hooks_; }
    const std::vector<ModelMenuItem>& ModelItems() const noexcept { return model_items_; }
    const std::vector<ModelMenuItem>& EffortItems() const noexcept { return effort_items_; }
    const std::vector<SessionHookOption>& HookOptions() const noexcept { return hook_options_; }
    // The next round's choice when one waits, else the session's own; none without a session.
    const std::optional<tov::ModelChoice>& Choice() const noexcept;
    bool hasPendingModel() const noexcept { return state_ && state_->next.has_value(); }
    // The connection's model that the choice names; none when either is not found.
    const tov::ProviderModel* CurrentModel() const;
    QString modelLabel() const;
    QString effortLabel() const;
    bool hasEffort() const noexcept { return !effort_items_.empty(); }
    bool needsProvider() const noexcept { return !Choice() && model_items_.empty(); }
    bool canSetPermissionMode() const noexcept;
    QString permissionModeShortLabel() const;
    QString permissionModeLabel() const;
    bool showHookPicker() const noexcept;
    const tov::SessionHookView* AttachedHook() const;
    bool hasAttachedHook() const { return AttachedHook() != nullptr; }
    bool attachedHookMatchesModel() const;
    QString hookPickerLabel() const;
    QString hookPickerTip() const;

    // A newer provider state (by revision; at an equal revision only one that brings the
    // first connections) rebuilds the menus and the feed's repair state.
    void UpdateProviders(const tov::ProviderState& providers);
    // The project's hooks; an equal list changes nothing.
    void UpdateHooks(const std::vector<tov::SessionHookView>& hooks);
    // Sends "model" with the row's choice; a heading sends nothing.
    void ChooseAsync(const ModelMenuItem& item, ReplyDone done = {});
    void SetPermissionModeAsync(bool alwaysAllow, ReplyDone done = {});
    // None detaches the hook.
    void SetHookAsync(std::optional<std::string> hookId, ReplyDone done = {});
    // The view's calls: a row map of modelItems or effortItems, a hook option map (or a hook
    // id), and true for "Always allow".
    Q_INVOKABLE void choose(const QVariant& item);
    Q_INVOKABLE void setHook(const QVariant& option);
    Q_INVOKABLE void setPermissionMode(const QVariant& alwaysAllow);
    QVariantList modelItemsValue() const;
    QVariantList effortItemsValue() const;
    QVariantList hookOptionsValue() const;
    QVariant attachedHookValue() const;

  signals:
    void draftChanged();
    void draftSelectionStartChanged();
    void draftSelectionEndChanged();
    void faultChanged();
    void showFaultChanged();
    void showModelHintChanged();
    void connectionStatusChanged();
    void offerStartChanged();
    void stateChanged();
    void hasStateChanged();
    void usageChanged();
    void hasUsageChanged();
    void hasQuestionChanged();
    void canCancelChanged();
    void primarySendChanged();
    void isFeedEmptyChanged();
    // Items of the display rows were let go in the update just made: they are deleted at the
    // next turn of the event loop, after the views that showed them (which let go of them in
    // that same turn once laid out).
    void feedItemsReleased();
    void isTaskPaneExpandedChanged();
    void stateChangedAtChanged();
    void followsTailChanged();
    void hasNextChanged();
    void hasPreviousChanged();
    void showJumpToEndChanged();
    void subagentsChanged();
    void modelItemsChanged();
    void effortItemsChanged();
    void hookOptionsChanged();
    void modelLabelChanged();
    void effortLabelChanged();
    void hasEffortChanged();
    void needsProviderChanged();
    void hasPendingModelChanged();
    void canSetPermissionModeChanged();
    void permissionModeLabelChanged();
    void permissionModeShortLabelChanged();
    void showHookPickerChanged();
    void attachedHookChanged();
    void hasAttachedHookChanged();
    void attachedHookMatchesModelChanged();
    void hookPickerLabelChanged();
    void hookPickerTipChanged();
    // Asks the view to reveal the display item of a feed row.
    void scrollRequested(int row);

  private:
    friend class SessionFeed;

    void JumpToEndAsync(std::function<void()> done);
    void UpdateDisplayRows();
    void RefreshPendingCards();
    // Sends each message whose send got no answer again, under its own key; a message the
    // host refuses then comes back into the draft.
    void ConfirmSends();
    void ForgetLocal(const std::string& key);
    // SendUserMessageAsync under a key made by the caller.
    void SendKeyed(const std::string& key, const std::string& displayText,
                   const std::string& sendText, std::vector<tov::DraftAttachment> attachments,
                   ReplyDone done);
    // Drops the local cards `gone` picks; with `stored`, the host has their messages (or the
    // person has them back), so they are no longer kept as sent.
    void DropLocal(const std::function<bool(const tov::PendingMessage&)>& gone, bool stored = true);
    // The host stored the message of `key`: the sending journal lets it go.
    void Stored(const std::string& key);
    // Puts the texts of messages the host dropped from its queue back into the draft.
    void ReturnToDraft(const std::vector<tov::PendingMessage>& dropped);
    void SetAttachments(std::vector<tov::DraftAttachment> attachments);
    std::int64_t AttachmentBytes() const;
    void FinishAddFile(const std::string& name, Result<tov::codec::Bytes> data,
                       const StatusDone& done);
    AsyncCommand* MakeCommand(AsyncCommand::Run run);
    // A command run that sends `command` and then ends.
    AsyncCommand::Run RunVerb(std::function<std::optional<tov::TovCommand>(const QVariant&)> make);
    void BuildModelMenu();
    // Rebuilds the effort menu and announces the model properties, then the hook ones.
    void NotifyChoice();
    void RaiseHookProperties();

    std::string project_;
    SendCommand send_;
    std::function<void()> start_host_;
    std::unique_ptr<SessionIndicators> own_indicators_;
    SessionIndicators* indicators_;
    AgentLogPathFunction agent_log_path_;
    OpenProvidersAction open_providers_;
    PromptDecorator decorate_prompt_;
    ReplyPreparer prepare_reply_;
    QPointer<SubagentBrowser> subagents_;
    SessionFeedWindow feed_;
    SessionFeed* feed_window_;
    PrepareImage prepare_image_;
    UsageFormat usage_format_;
    Clock clock_;

    std::optional<tov::SessionView> state_;
    const tov::SessionView* applied_from_ = nullptr;  // the object last applied; never read through
    std::optional<SessionUsageSummary> usage_;
    QString draft_;
    int selection_start_ = -1;
    int selection_end_ = -1;
    std::vector<tov::DraftAttachment> attachments_;
    QString fault_;
    bool fault_is_model_hint_ = false;
    std::optional<ErrorKind> fault_kind_;
    QString connection_status_;
    bool task_pane_expanded_ = true;
    QDateTime state_changed_at_;
    bool follows_tail_ = true;
    std::vector<tov::PendingMessage> local_pending_;
    struct Unconfirmed {
        tov::TovCommand command;
        bool resending = false;
        // Sent while there was no connection: it reads "Waiting for the host…", not "Not
        // confirmed", until the host takes it.
        bool waitsForHost = false;
    };
    std::map<std::string, Unconfirmed> unconfirmed_;
    // Where the messages not yet stored by the host are kept; none: in memory only.
    std::unique_ptr<SendingJournal> sending_;
    // Keys of sends out for a moment without their answer.
    std::set<std::string> slow_sends_;
    std::vector<tov::PendingMessage> host_pending_;
    tov::ProviderState providers_;
    std::vector<tov::SessionHookView> hooks_;
    std::vector<ModelMenuItem> model_items_;
    std::vector<ModelMenuItem> effort_items_;
    std::vector<SessionHookOption> hook_options_;

    ObservableList<DraftAttachmentItem>* attachment_items_;
    ObservableList<PendingCard*>* pending_cards_;
    SlashCommandList* slash_;
    AsyncCommand* submit_;
    AsyncCommand* cancel_;
    AsyncCommand* escape_;
    AsyncCommand* retry_;
    AsyncCommand* providers_page_;
    AsyncCommand* repair_;
    AsyncCommand* start_host_command_;
    AsyncCommand* jump_to_end_;
    AsyncCommand* jump_to_question_;
    AsyncCommand* previous_;
    AsyncCommand* cancel_background_;
    AsyncCommand* send_now_;
    AsyncCommand* withdraw_;
    // What allows Submit, Cancel and Escape.
    PropertySubscription submit_allowed_;
    PropertySubscription cancel_allowed_;
    PropertySubscription escape_allowed_;
};

}  // namespace brelk::desktop
