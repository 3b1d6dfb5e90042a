/*
 * Keeps one agent session for its tab: it takes the host's snapshots, sends commands and holds the
 * composer's draft and attachments. A sent message gets a key and waits in local_pending_ until
 * the host lists it, its row is read or it is refused. A send that got no answer also goes into
 * unconfirmed_, and the snapshots taken by Apply have it sent again under the same key. Answers to
 * commands and sends come back through a QPointer, because the tab may be closed before they
 * arrive.
 */
#include "session_tab_view_model.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "brelk/desktop/attachment_rules.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/prompt_identity.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"
#include "draft_image.hpp"
#include "feed_row_view_model.hpp"
#include "record_items.hpp"
#include "session_feed.hpp"
#include "session_usage_item.hpp"

namespace brelk::desktop {
namespace {

// 32 << 20 is 33,554,432 bytes, or 32 MiB. AddFileAsync holds an image's file size against it
// before the image is prepared.
constexpr std::int64_t kMaxImageBytes = std::int64_t{32} << 20;

// How long a send may go without its answer before its card says that it waits on the host.
constexpr std::chrono::milliseconds kSendWaitShownAfter{1000};

// A new message key: a random GUID as 32 lower-case hexadecimal digits.
std::string NewKey() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

bool IsBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The key a command parameter names: a pending card, a map with "key" or "id", or a text.
std::string ParameterKey(const QVariant& parameter, const char* member) {
    // The cast gives null for anything that is not a card, and the other forms are tried next.
    if (auto* card = qobject_cast<PendingCard*>(parameter.value<QObject*>()))
        return card->Message().key;
    // The type test keeps a plain text from being treated as a map. A map without the member
    // yields an empty key.
    if (parameter.canConvert<QVariantMap>() &&
        parameter.metaType() != QMetaType::fromType<QString>())
        return parameter.toMap().value(QString::fromLatin1(member)).toString().toStdString();
    return parameter.toString().toStdString();
}

}  // namespace

// Sets up the feed, the commands and the observers that allow them. Without shared indicators it
// makes its own; own_indicators_ must be declared before indicators_, which reads it during
// initialisation.
SessionTabViewModel::SessionTabViewModel(std::string project, std::string sessionId,
                                         SendCommand send, std::function<void()> startHost,
                                         SessionIndicators* indicators, QObject* parent)
    : TabViewModel(TabKey{"session", std::move(sessionId)}, TovText::Text(tov_keys::Session),
                   parent),
      project_(std::move(project)),
      send_(std::move(send)),
      start_host_(std::move(startHost)),
      own_indicators_(indicators ? nullptr : std::make_unique<SessionIndicators>()),
      indicators_(indicators ? indicators : own_indicators_.get()),
      prepare_image_([](tov::codec::Bytes data, const std::string& mime) {
          // AddFileAsync runs a copy of this on a worker thread, so it captures nothing of the
          // view model.
          return DraftImage::Prepare(data, mime);
      }),
      clock_([] { return QDateTime::currentDateTimeUtc(); }),
      hook_options_{SessionHookOption::None()},
      attachment_items_(new ObservableList<DraftAttachmentItem>(this)),
      pending_cards_(new ObservableList<PendingCard*>(this)),
      slash_(new SlashCommandList(
          [this](SlashCommandList::ReadDone done) {
              send_(Command(tov::verbs::slash_commands), std::move(done));
          },
          this)) {
    feed_window_ = new SessionFeed(*this);
    // The feed is called through these functions, and the code below tests each one before use, so
    // any of them may be left empty.
    feed_ = SessionFeedWindow{
        .JumpToEnd =
            [this](std::function<void()> done) { feed_window_->JumpToEndAsync(std::move(done)); },
        .Jump = [this](
                    std::int32_t row,
                    std::function<void()> done) { feed_window_->JumpAsync(row, std::move(done)); },
        .LastLoadedIndex = [this]() -> std::optional<std::int32_t> {
            // Rows are in feed order, so the last one loaded carries the highest index; with none
            // loaded there is no index to give.
            const auto& rows = feed_window_->LoadedRows();
            if (rows.empty()) return std::nullopt;
            return rows.back()->Index();
        },
        .UpdateDisplayRows = [this] { feed_window_->UpdateDisplayRows(); }};
    connect(feed_window_, &SessionFeed::hasNextChanged, this, &SessionTabViewModel::hasNextChanged);
    connect(feed_window_, &SessionFeed::hasPreviousChanged, this,
            &SessionTabViewModel::hasPreviousChanged);
    connect(feed_window_, &SessionFeed::showJumpToEndChanged, this,
            &SessionTabViewModel::showJumpToEndChanged);
    submit_ = MakeCommand(
        [this](const QVariant&, AsyncCommand::Done done) { SendDraft(std::move(done)); });
    cancel_ = MakeCommand(
        [this](const QVariant&, AsyncCommand::Done done) { CancelRound(std::move(done)); });
    escape_ =
        MakeCommand([this](const QVariant&, AsyncCommand::Done done) { Escape(std::move(done)); });
    retry_ = MakeCommand([this](const QVariant& key, AsyncCommand::Done done) {
        RetryAsync(key.toString().toStdString(),
                   [done = std::move(done)](const tov::CommandReply&) { done(); });
    });
    providers_page_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        // Either branch leads to done, so the command also ends when no opener is set.
        if (open_providers_)
            open_providers_(std::nullopt, std::move(done));
        else
            done();
    });
    repair_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        // Hands over the connection that failed. When none did, this is the same call as the one
        // providers_page_ makes.
        std::optional<std::string> connection = state_ ? state_->failed_connection : std::nullopt;
        if (open_providers_)
            open_providers_(std::move(connection), std::move(done));
        else
            done();
    });
    start_host_command_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        if (start_host_) start_host_();
        done();
    });
    jump_to_end_ = MakeCommand(
        [this](const QVariant&, AsyncCommand::Done done) { JumpToEndAsync(std::move(done)); });
    jump_to_question_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        // Without an open question, or a function to jump with, the command ends at once.
        if (!state_ || !state_->question || !feed_.Jump) return done();
        feed_.Jump(state_->question->row, std::move(done));
    });
    previous_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        // Asks for the page that starts one page size before the first one loaded.
        feed_window_->MoveToPageAsync(feed_window_->FirstPageIndex() - SessionFeed::kPageSize,
                                      std::move(done));
    });
    // These three verbs differ only in how they name their target: a task by "id", a message by
    // "key".
    cancel_background_ = MakeCommand(RunVerb([this](const QVariant& task) {
        tov::TovCommand command = Command(tov::verbs::cancel_background);
        command.key = ParameterKey(task, "id");
        return command;
    }));
    send_now_ = MakeCommand(RunVerb([this](const QVariant& message) {
        tov::TovCommand command = Command(tov::verbs::send_now);
        command.key = ParameterKey(message, "key");
        return command;
    }));
    withdraw_ = MakeCommand(RunVerb([this](const QVariant& message) {
        tov::TovCommand command = Command(tov::verbs::withdraw);
        command.key = ParameterKey(message, "key");
        return command;
    }));

    // What allows the commands: the draft with the number of attachments; whether the round
    // can be cancelled; that, or the slash list being open.
    submit_allowed_ = PropertyChanges::Combine(
        this, "draft", attachment_items_, "count",
        [this](const QVariant& draft, const QVariant& count) {
            // An attachment is enough by itself: a blank draft with one file may be sent, a blank
            // draft with none may not.
            submit_->SetAllowed(count.toInt() > 0 || !IsBlank(draft.toString()));
        });
    cancel_allowed_ = PropertyChanges::Observe(
        this, "canCancel", [this](const QVariant& can) { cancel_->SetAllowed(can.toBool()); });
    escape_allowed_ = PropertyChanges::Combine(
        this, "canCancel", slash_, "isOpen", [this](const QVariant& can, const QVariant& open) {
            // Escape has two uses, closing the slash list and cancelling the round, and is allowed
            // while either applies.
            escape_->SetAllowed(can.toBool() || open.toBool());
        });
}

SessionTabViewModel::~SessionTabViewModel() = default;

QObject* SessionTabViewModel::feedObject() const { return feed_window_; }
QObject* SessionTabViewModel::displayRows() const { return feed_window_->displayRows(); }
bool SessionTabViewModel::hasNext() const { return feed_window_->HasNext(); }
bool SessionTabViewModel::hasPrevious() const { return feed_window_->HasPrevious(); }
bool SessionTabViewModel::showJumpToEnd() const { return feed_window_->ShowJumpToEnd(); }
void SessionTabViewModel::ReadAhead(const std::string& session, std::int32_t count,
                                    std::int64_t revision) {
    // A call meant for another session is ignored.
    if (session == SessionId()) feed_window_->ReadAhead(count, revision);
}
void SessionTabViewModel::loadFeed(bool force) {
    feed_window_->LoadAsync(force, [] {});
}
void SessionTabViewModel::setViewportAboveBottom(bool above) {
    feed_window_->SetViewportAboveBottom(above);
}
QObject* SessionTabViewModel::displayItem(int row) const { return feed_window_->DisplayItem(row); }

// The view model is the parent of the command, which is why the command's function may hold a bare
// this.
AsyncCommand* SessionTabViewModel::MakeCommand(AsyncCommand::Run run) {
    return new AsyncCommand(std::move(run), this);
}

// Turns a function that builds a command into one that sends it. The builder runs at each
// execution, so it sees the parameter of that moment; nullopt ends the command without sending.
// The reply is dropped here because Run has already shown its fault.
AsyncCommand::Run SessionTabViewModel::RunVerb(
    std::function<std::optional<tov::TovCommand>(const QVariant&)> make) {
    return [this, make = std::move(make)](const QVariant& parameter, AsyncCommand::Done done) {
        auto command = make(parameter);
        if (!command) return done();
        Run(*command, [done = std::move(done)](const tov::CommandReply&) { done(); });
    };
}

std::optional<std::string> SessionTabViewModel::AgentLogPath(
    const std::optional<std::string>& agent) const {
    return agent_log_path_ ? agent_log_path_(agent) : std::nullopt;
}

void SessionTabViewModel::SetSubagents(SubagentBrowser* subagents) {
    if (subagents_ == subagents) return;
    subagents_ = subagents;
    emit subagentsChanged();
}

// ---- Computed ---------------------------------------------------------------------------------

bool SessionTabViewModel::canCancel() const noexcept {
    // A round waiting for the user's answer (requires_action) can be cancelled as well as a
    // running one or its hook. Without a snapshot there is nothing to cancel.
    if (!state_) return false;
    const std::string& s = state_->state;
    return s == tov::session_state::running || s == tov::session_state::running_hook ||
           s == tov::session_state::requires_action;
}

// The fault is held back, not cleared, while a connection status, a model hint or a failed
// connection stands. It shows again once these are gone, so each of them has to raise
// showFaultChanged.
bool SessionTabViewModel::showFault() const noexcept {
    return connection_status_.isEmpty() && !fault_.isEmpty() && !showModelHint() &&
           (!state_ || !state_->failed_connection);
}

// False before the first snapshot, so a tab that is still loading does not pass for an empty one.
// A message that is only queued or just sent also counts as content.
bool SessionTabViewModel::isFeedEmpty() const {
    return state_ && state_->count == 0 && !indicators_->For(&*state_).isRunning() &&
           local_pending_.empty() && host_pending_.empty();
}

std::optional<SessionIndicator> SessionTabViewModel::indicator() const {
    return indicators_->For(state_ ? &*state_ : nullptr);
}

// Replaces the stored state alone. Title, pending messages, usage and fault are brought along only
// by Apply.
void SessionTabViewModel::setStateItem(const SessionViewItem& state) {
    if (state_ == state.View) return;
    const bool had = state_.has_value();
    state_ = state.View;
    emit stateChanged();
    if (!had) emit hasStateChanged();
}

void SessionTabViewModel::setUsageItem(const SessionUsageItem& usage) {
    if (usage_ == usage.Summary) return;
    const bool had = usage_.has_value();
    usage_ = usage.Summary;
    emit usageChanged();
    if (!had) emit hasUsageChanged();
}

// ---- Snapshots --------------------------------------------------------------------------------

void SessionTabViewModel::Apply(const tov::SessionView& session) {
    // An equal snapshot is skipped only when it comes in another object; the object applied last
    // is applied again. applied_from_ serves as an address to compare and is not read through
    // here.
    if (state_ && applied_from_ != &session && *state_ == session) return;

    // The time moves with the first snapshot and then only when the feed or the state did, so a
    // new title leaves it alone. The test needs the old state_ and so comes before the assignment.
    if (!state_ || state_->feed_revision != session.feed_revision ||
        state_->state != session.state) {
        state_changed_at_ = clock_();
        emit stateChangedAtChanged();
    }
    // A copy, not a reference: Choice() points into state_, which is replaced below, and the
    // comparison would then be of the new value with itself.
    const std::optional<tov::ModelChoice> choice_before = Choice();
    const bool had_state = state_.has_value();
    const bool had_usage = usage_.has_value();
    // The fault shown follows the host's error when that or the session's course changes. A
    // snapshot that moved nothing of the kind (the session marked seen, a title, usage) leaves
    // a command's refusal on screen: it is still true.
    const bool fault_moves = !had_state || state_->error != session.error ||
                             state_->state != session.state ||
                             state_->pending.size() != session.pending.size();
    state_ = session;
    applied_from_ = &session;
    usage_ = SessionUsageSummary::For(session, usage_format_);
    setTitle(QString::fromStdString(session.title));
    const bool choice_moved = Choice() != choice_before;
    if (fault_moves || choice_moved) {
        SetFault(session.error ? QString::fromStdString(*session.error) : QString(), false);
    } else {
        // showFault also reads failed_connection from the new state, so it may differ although the
        // fault text did not. SetFault raises these two signals on the other path.
        emit showFaultChanged();
        emit showModelHintChanged();
    }

    // Set before DropLocal, whose test looks the local keys up in this new list.
    host_pending_ = session.pending;
    // Listed is not stored: a snapshot may show the host's queue before the host has written
    // it, so the message stays kept as sent until the host answers the send or its row is read.
    DropLocal(
        [&](const tov::PendingMessage& local) {
            return std::ranges::any_of(host_pending_,
                                       [&](const auto& held) { return held.key == local.key; });
        },
        false);
    // Entries may stay only while their message is still in local_pending_. This comes before
    // ConfirmSends, which would otherwise send a message again that the host has just listed.
    std::erase_if(unconfirmed_, [&](const auto& entry) {
        return std::ranges::none_of(local_pending_,
                                    [&](const auto& local) { return local.key == entry.first; });
    });
    UpdateDisplayRows();
    // A snapshot is the host answering again: what it does not list yet is asked for once more.
    ConfirmSends();
    // The rows already shown follow the new state at once: the open question, and the Repair,
    // Retry and "Access restored" controls of a failed round.
    feed_window_->RefreshRows();

    // Raised once the fields above are set, so a slot that reads another property gets the value
    // of the same snapshot.
    emit stateChanged();
    if (!had_state) emit hasStateChanged();
    AnnounceIndicator();
    emit usageChanged();
    if (had_usage != usage_.has_value()) emit hasUsageChanged();
    emit hasQuestionChanged();
    emit canCancelChanged();
    emit primarySendChanged();
    emit isFeedEmptyChanged();
    emit canSetPermissionModeChanged();
    emit permissionModeLabelChanged();
    emit permissionModeShortLabelChanged();
    emit hasPendingModelChanged();
    // NotifyChoice ends by raising the hook properties itself, so they are announced once on
    // either path.
    if (choice_moved)
        NotifyChoice();
    else
        RaiseHookProperties();
}

// Drops local messages whose own rows have now been read from the feed. Without an agent id no row
// key can be worked out, so nothing can match and the messages stay.
void SessionTabViewModel::ReadRows(std::span<const tov::FeedRow> rows) {
    if (local_pending_.empty() || !state_ || !state_->agent_id) return;
    const std::size_t before = local_pending_.size();
    DropLocal([&](const tov::PendingMessage& local) {
        // A user row does not carry the message key itself but one derived from the agent id and
        // that key, so the same derivation is made here before comparing.
        const std::string identity = PromptIdentity::ForKey(*state_->agent_id, local.key);
        return std::ranges::any_of(rows, [&](const tov::FeedRow& row) {
            return row.kind == tov::row_kind::user && row.key == identity;
        });
    });
    // Sizes are compared so that reading rows that match no message does not refresh the display.
    if (local_pending_.size() != before) {
        std::erase_if(unconfirmed_, [&](const auto& entry) {
            return std::ranges::none_of(
                local_pending_, [&](const auto& local) { return local.key == entry.first; });
        });
        UpdateDisplayRows();
        emit isFeedEmptyChanged();
    }
}

// Sends the unanswered messages again under their old keys. The resending flag marks those on
// their way, so a second snapshot that comes before the answer does not send them twice.
void SessionTabViewModel::ConfirmSends() {
    // A reply may come at once and change the list: the keys are taken first.
    std::vector<std::string> keys;
    for (const auto& [key, waiting] : unconfirmed_)
        if (!waiting.resending) keys.push_back(key);
    for (const std::string& key : keys) {
        // Looked up anew for each key, because an answer that came at once to an earlier send may
        // have removed this entry.
        const auto waiting = unconfirmed_.find(key);
        if (waiting == unconfirmed_.end()) continue;
        waiting->second.resending = true;
        // Copied out of the entry, which an immediate answer may erase while the command is still
        // in use.
        const tov::TovCommand command = waiting->second.command;
        send_(command,
              [self = QPointer<SessionTabViewModel>(this), key](Result<tov::CommandReply> sent) {
                  if (!self) return;
                  // Taken, even when a snapshot listed it meanwhile: the host has stored it.
                  if (sent && (sent->accepted || !sent->error)) self->Stored(key);
                  // The entry is gone when a snapshot or a row settled the message while the
                  // answer was on its way; nothing is left to do then.
                  const auto it = self->unconfirmed_.find(key);
                  if (it == self->unconfirmed_.end()) return;
                  // Still no answer: the next snapshot asks again.
                  if (!sent) {
                      it->second.resending = false;
                      return;
                  }
                  self->unconfirmed_.erase(it);
                  if (!sent->accepted && sent->error) {
                      // The host refused it, so it never arrived: the text comes back.
                      self->SetFault(*sent);
                      const auto local =
                          std::ranges::find(self->local_pending_, key, &tov::PendingMessage::key);
                      if (local != self->local_pending_.end()) {
                          // Copied, because ReturnToDraft removes the element this iterator points
                          // at.
                          const tov::PendingMessage message = *local;
                          self->ReturnToDraft({message});
                      }
                      return;
                  }
                  // Taken: the card reads "Sending…" until the host lists it or its row is read.
                  self->UpdateDisplayRows();
              });
    }
}

// Removes the local messages that satisfy gone. The stored flag says whether the journal lets them
// go too; Apply passes false for those that are merely listed.
void SessionTabViewModel::DropLocal(const std::function<bool(const tov::PendingMessage&)>& gone,
                                    bool stored) {
    std::erase_if(local_pending_, [&](const tov::PendingMessage& local) {
        if (!gone(local)) return false;
        if (stored) Stored(local.key);
        return true;
    });
}

// Called once the host is known to have the message, or once it need not be kept any more. Without
// a journal it does nothing.
void SessionTabViewModel::Stored(const std::string& key) {
    if (sending_) sending_->LetGo(key);
}

void SessionTabViewModel::KeepSendsIn(std::unique_ptr<SendingJournal> journal) {
    sending_ = std::move(journal);
}

// Takes up messages that were left in the journal. They keep their keys, so one that the host
// already took is recognised; the others become local cards and go out through ConfirmSends.
void SessionTabViewModel::RestoreSending(const std::vector<SendingMessage>& messages) {
    if (sending_) {
        // Adopted before the loop below, which may at once let some of the same keys go from the
        // journal.
        for (const SendingMessage& message : messages) sending_->Adopt(message.Key);
        sending_->Restored();
    }
    bool added = false;
    for (const SendingMessage& message : messages) {
        const auto same = [&](const tov::PendingMessage& m) { return m.key == message.Key; };
        // A key already waiting is skipped, which also covers the same key occurring twice in
        // messages.
        if (std::ranges::any_of(local_pending_, same)) continue;
        // Already in the host's queue, or its row among those read: the host has it.
        const bool in_feed =
            state_ && state_->agent_id &&
            std::ranges::any_of(feed_window_->LoadedRows(), [&](const FeedRowViewModel* row) {
                return row && row->Row().kind == tov::row_kind::user &&
                       row->Row().key == PromptIdentity::ForKey(*state_->agent_id, message.Key);
            });
        if (in_feed || std::ranges::any_of(host_pending_, same)) {
            Stored(message.Key);
            continue;
        }
        // The card shows the text as typed, while the command below carries SendText, which may
        // have been decorated.
        tov::PendingMessage pending{.key = message.Key, .text = message.Text};
        for (const auto& attachment : message.Attachments)
            pending.attachments.push_back({attachment.name, ""});
        local_pending_.push_back(std::move(pending));
        tov::TovCommand command = Command(tov::verbs::send);
        command.text = message.SendText;
        command.attachments = message.Attachments;
        command.key = message.Key;
        // Not being resent yet, and waiting for the host: the card is marked slow rather than
        // unconfirmed.
        unconfirmed_[message.Key] = Unconfirmed{std::move(command), false, true};
        added = true;
    }
    if (!added) return;
    UpdateDisplayRows();
    emit isFeedEmptyChanged();
    // With the host's snapshot at hand they go at once; otherwise with its first one.
    if (state_) ConfirmSends();
}

// Clears a message from every place that holds it: the local list, the journal, the unconfirmed
// sends and the slow marks. One left behind could send it again or mark a card that is gone. The
// text is not handed back here; that is the caller's part.
void SessionTabViewModel::ForgetLocal(const std::string& key) {
    const std::size_t before = local_pending_.size();
    std::erase_if(local_pending_, [&](const tov::PendingMessage& m) { return m.key == key; });
    Stored(key);
    unconfirmed_.erase(key);
    slow_sends_.erase(key);
    if (local_pending_.size() != before) {
        UpdateDisplayRows();
        emit isFeedEmptyChanged();
    }
}

// The cards are brought up to date first, so the feed finds the new list when it lays out its
// rows.
void SessionTabViewModel::UpdateDisplayRows() {
    RefreshPendingCards();
    if (feed_.UpdateDisplayRows) feed_.UpdateDisplayRows();
}

// Makes the card list match both queues, the host's first. With "a" queued at the host and "b" and
// "c" local, the cards are a, b, c.
void SessionTabViewModel::RefreshPendingCards() {
    struct Wanted {
        const tov::PendingMessage* message;
        bool queued;
        bool unconfirmed;
    };
    std::vector<Wanted> wanted;
    // The pointers lead into the two pending lists, which must not change until the cards are
    // done.
    for (const auto& message : host_pending_) wanted.push_back({&message, true, false});
    for (const auto& message : local_pending_) {
        // A message that merely waits for the host to return is not shown as unconfirmed; it gets
        // the slow mark below instead.
        const auto waiting = unconfirmed_.find(message.key);
        wanted.push_back(
            {&message, false, waiting != unconfirmed_.end() && !waiting->second.waitsForHost});
    }

    // Cards that still show their message are kept, with what the view set on them.
    std::vector<PendingCard*> old(pending_cards_->items().begin(), pending_cards_->items().end());
    std::vector<PendingCard*> cards;
    for (const Wanted& w : wanted) {
        auto found = std::ranges::find_if(old, [&](PendingCard* c) {
            return c && c->Shows(*w.message, w.queued, w.unconfirmed);
        });
        // A card taken over is blanked in the old list. It cannot be matched twice, and whatever
        // is left at the end is what has to be released.
        if (found != old.end()) {
            cards.push_back(*found);
            *found = nullptr;
        } else {
            cards.push_back(new PendingCard(*w.message, w.queued, this, w.unconfirmed));
        }
        const auto waiting = unconfirmed_.find(w.message->key);
        // A card in the host's queue is not slow, since the host has listed it. A local one is
        // slow after the timer has marked it or while it waits for the host.
        cards.back()->SetSlow(!w.queued &&
                              (slow_sends_.contains(w.message->key) ||
                               (waiting != unconfirmed_.end() && waiting->second.waitsForHost)));
    }
    // The list lets go of the old cards before they are released, so a view does not reach one
    // through it afterwards.
    CollectionItems::Update(*pending_cards_, std::span<PendingCard* const>(cards));
    for (PendingCard* dropped : old) {
        if (dropped) Feed().Release(dropped);
    }
}

// ---- Commands ---------------------------------------------------------------------------------

tov::TovCommand SessionTabViewModel::Command(std::string_view action) const {
    tov::TovCommand command = tov::TovCommand::For(project_, action);
    command.session = SessionId();
    return command;
}

// Sends a command, shows its outcome as the fault and then calls done. Failures arrive as an error
// reply, so callers handle one form only. If the view model is gone by then, done is not called.
void SessionTabViewModel::Run(const tov::TovCommand& command, ReplyDone done) {
    auto answered = [self = QPointer<SessionTabViewModel>(this),
                     done = std::move(done)](Result<tov::CommandReply> sent) {
        if (!self) return;
        // A send that failed outright is shown, and handled, as a refusal.
        tov::CommandReply reply =
            sent ? std::move(*sent)
                 : tov::CommandReply::failure(sent.error().message, sent.error().kind);
        self->SetFault(reply);
        if (done) done(reply);
    };
    send_(command, std::move(answered));
}

// Sends the composer's content. The text leaves the draft at once, but the attachments stay until
// the send is settled, so a refusal leaves them where they are.
void SessionTabViewModel::SendDraft(std::function<void()> done) {
    const QString text = draft_;
    std::vector<tov::DraftAttachment> attachments = attachments_;
    std::string send_text = text.toStdString();
    if (decorate_prompt_) {
        // The decorated text goes to the host only; the card and a returned draft keep what the
        // user typed. nullopt from the decorator means sent as typed.
        if (auto decorated = decorate_prompt_(send_text)) send_text = std::move(*decorated);
    }
    // The message is kept as sent before the draft lets its text go: a window killed between
    // the two finds it in one or the other.
    const std::string key = NewKey();
    // SendKeyed keeps the same key again; this earlier call covers the moment in which the draft
    // is cleared.
    if (sending_) sending_->Keep({key, text.toStdString(), send_text, attachments});
    if (!draft_.isEmpty()) setDraft(QString());
    SendKeyed(key, text.toStdString(), send_text, attachments,
              [self = QPointer<SessionTabViewModel>(this), text, attachments,
               done = std::move(done)](const tov::CommandReply& reply) {
                  if (self) {
                      // A send left waiting for the host comes back as an empty reply without an
                      // error, so it counts as settled here and its text is not put back.
                      if (reply.accepted || !reply.error) {
                          std::vector<tov::DraftAttachment> left = self->attachments_;
                          // Takes off one match for each file sent, so files added in the meantime
                          // stay: after sending a and b with a, b and c now attached, c is left.
                          for (const auto& sent : attachments) {
                              if (auto it = std::ranges::find(left, sent); it != left.end())
                                  left.erase(it);
                          }
                          self->SetAttachments(std::move(left));
                      } else if (self->draft_.isEmpty()) {
                          // Put back only into an empty draft, so that newer typing is not
                          // overwritten.
                          self->setDraft(text);
                      }
                  }
                  if (done) done();
              });
}

// Sends without touching the composer: neither the draft nor the attached files change, whatever
// the answer is.
void SessionTabViewModel::SendUserMessageAsync(const std::string& displayText,
                                               const std::string& sendText,
                                               std::vector<tov::DraftAttachment> attachments,
                                               ReplyDone done) {
    SendKeyed(NewKey(), displayText, sendText, std::move(attachments), std::move(done));
}

// Shows the message at once, then sends it and scrolls to the end side by side. done runs when
// both have finished. The key ties together the journal entry, the card, the command and any later
// repeat.
void SessionTabViewModel::SendKeyed(const std::string& key, const std::string& displayText,
                                    const std::string& sendText,
                                    std::vector<tov::DraftAttachment> attachments, ReplyDone done) {
    // Kept before anything is sent, so a message that got no answer can be restored with
    // RestoreSending.
    if (sending_) sending_->Keep({key, displayText, sendText, attachments});
    tov::PendingMessage pending{.key = key, .text = displayText};
    // The card needs the names only; the files' data goes with the command.
    for (const auto& attachment : attachments) pending.attachments.push_back({attachment.name, ""});
    local_pending_.push_back(std::move(pending));
    // Sending turns following on, so the view moves to the new message even if the user had
    // scrolled up.
    SetFollowsTail(true);
    UpdateDisplayRows();
    emit isFeedEmptyChanged();
    // The index is worked out only when something listens. With no rows loaded, 0 is sent.
    if (isSignalConnected(QMetaMethod::fromSignal(&SessionTabViewModel::scrollRequested))) {
        const std::optional<std::int32_t> last =
            feed_.LastLoadedIndex ? feed_.LastLoadedIndex() : std::nullopt;
        emit scrollRequested(last.value_or(0));
    }

    tov::TovCommand command = Command(tov::verbs::send);
    command.text = sendText;
    command.attachments = std::move(attachments);
    command.key = key;

    // The jump to the end is awaited first, then the send; both run at once.
    struct Join {
        bool jumped = false;
        bool answered = false;
        std::optional<tov::CommandReply> reply;
        ReplyDone done;
    };
    // Shared, because the timer and both callbacks may still need it after this function has
    // returned.
    auto join = std::make_shared<Join>();
    join->done = std::move(done);
    const auto finish = [self = QPointer<SessionTabViewModel>(this), join, key] {
        // Called by the jump and by the answer; whichever comes second gets past this line. Taking
        // the reply out means that a further call stops here.
        if (!join->jumped || !join->reply) return;
        const tov::CommandReply reply = std::move(*join->reply);
        join->reply.reset();
        // Only a refusal drops the message, and it does so before done runs, so the card is gone
        // when SendDraft puts the text back.
        if (self && !reply.accepted && reply.error) self->ForgetLocal(key);
        if (join->done) join->done(reply);
    };
    // A send without its answer for a moment says on its card that it waits on the host.
    QTimer::singleShot(kSendWaitShownAfter, this, [this, key, join] {
        // An answered or dropped message gets no mark. The timer has the view model as its context
        // and does not fire after its end, so the bare this is valid here.
        if (join->answered || std::ranges::find(local_pending_, key, &tov::PendingMessage::key) ==
                                  local_pending_.end())
            return;
        slow_sends_.insert(key);
        RefreshPendingCards();
    });
    // card is a copy of the message added above, so it can be put back even after a snapshot has
    // dropped it from the list.
    send_(command, [self = QPointer<SessionTabViewModel>(this), join, finish, key, command,
                    card = local_pending_.back()](Result<tov::CommandReply> sent) {
        join->answered = true;
        if (!self) return;
        // Any outcome ends the slow mark; a failed send gets its new look from the unconfirmed_
        // entry made below.
        if (self->slow_sends_.erase(key) > 0) self->RefreshPendingCards();
        // Without an answer, a host that listed the message meanwhile may not have stored it
        // (and may be gone): its card comes back until the host lists it again or its row is
        // read, and it is asked for again under its key.
        if (!sent && std::ranges::find(self->local_pending_, key, &tov::PendingMessage::key) ==
                         self->local_pending_.end())
            self->local_pending_.push_back(card);
        if (!sent && sent.error().kind == ErrorKind::TimedOut) {
            // The host may have taken it before it stopped answering: the message waits, not
            // confirmed, and is neither handed back nor sent anew until the host answers again.
            self->SetFault(QString::fromStdString(sent.error().message), false,
                           ErrorKind::TimedOut);
            // Holding the whole command lets ConfirmSends repeat it unchanged, with the same key,
            // text and files.
            self->unconfirmed_[key] = Unconfirmed{command};
            self->UpdateDisplayRows();
            // An empty reply has no error, so finish neither forgets the message nor makes
            // SendDraft restore its text.
            join->reply = tov::CommandReply{};
        } else if (!sent) {
            // No answer of the host's (none to take it now, or the connection broke under it,
            // the host perhaps gone after it stored the message): the message waits for the
            // host and goes out under its key once the host is back, which takes it once; the
            // connection strip says why. Only the host's own refusal hands the text back.
            self->unconfirmed_[key] = Unconfirmed{command, false, true};
            self->UpdateDisplayRows();
            join->reply = tov::CommandReply{};
        } else {
            // The host has answered that it took the message, so the journal need not keep it; the
            // card stays until the host lists the message or its row is read.
            if (sent->accepted || !sent->error) self->Stored(key);
            self->SetFault(*sent);
            join->reply = std::move(*sent);
        }
        finish();
    });
    // Started without waiting for the answer. If the answer comes first, finish waits for this
    // jump.
    JumpToEndAsync([join, finish] {
        join->jumped = true;
        finish();
    });
}

void SessionTabViewModel::AnswerAsync(const std::string& optionId, const std::string& permissionId,
                                      ReplyDone done) {
    // Only the question now open can be answered. A click on an older one, whose id no longer
    // matches, sends nothing and gets an empty reply.
    if (!state_ || !state_->question || state_->question->id != permissionId) {
        if (done) done(tov::CommandReply{});
        return;
    }
    tov::TovCommand command = Command(tov::verbs::answer);
    command.text = optionId;
    command.key = permissionId;
    Run(command, std::move(done));
}

// Jumps to the end only after a reply without an error, and done then waits for the jump. After an
// error the view stays where it is, beside the failed round.
void SessionTabViewModel::RetryAsync(const std::string& key, ReplyDone done) {
    tov::TovCommand command = Command(tov::verbs::retry);
    command.key = key;
    Run(command, [self = QPointer<SessionTabViewModel>(this),
                  done = std::move(done)](const tov::CommandReply& reply) {
        if (!self || reply.error) {
            if (done) done(reply);
            return;
        }
        self->JumpToEndAsync([done, reply] {
            if (done) done(reply);
        });
    });
}

void SessionTabViewModel::EditPendingAsync(const std::string& key, const std::string& text,
                                           ReplyDone done) {
    tov::TovCommand command = Command(tov::verbs::edit_pending);
    command.key = key;
    command.text = text;
    Run(command, std::move(done));
}

// The open slash list takes precedence: the first press closes it, and only the next one cancels
// the round.
void SessionTabViewModel::Escape(std::function<void()> done) {
    if (slash_->isOpen()) {
        slash_->Close();
        if (done) done();
        return;
    }
    CancelRound(std::move(done));
}

// Cancels the round and hands the queued texts back to the composer. They are gathered before the
// command is sent, because a snapshot may empty the lists before the reply comes.
void SessionTabViewModel::CancelRound(std::function<void()> done) {
    std::vector<tov::PendingMessage> queued;
    for (const auto* list : {&host_pending_, &local_pending_}) {
        for (const tov::PendingMessage& message : *list) {
            // System instructions were not typed by the user, and a message already in the feed is
            // not waiting any more; neither belongs in the draft.
            if (message.system_instruction || message.already_in_feed) continue;
            // A message may stand in both lists for a while, and its key makes sure it is taken
            // once, from the host's list.
            if (std::ranges::any_of(queued, [&](const auto& q) { return q.key == message.key; }))
                continue;
            queued.push_back(message);
        }
    }
    Run(Command(tov::verbs::cancel),
        [self = QPointer<SessionTabViewModel>(this), queued = std::move(queued),
         done = std::move(done)](const tov::CommandReply& reply) {
            // After an error the queue is taken to stand, so nothing is moved.
            if (self && !reply.error) self->ReturnToDraft(queued);
            if (done) done();
        });
}

// Takes the messages off the local list and adds their texts to the draft. A draft "x" with "a"
// and "b" dropped becomes x, a and b, in that order, separated by blank lines.
void SessionTabViewModel::ReturnToDraft(const std::vector<tov::PendingMessage>& dropped) {
    if (dropped.empty()) return;
    const std::size_t before = local_pending_.size();
    DropLocal([&](const tov::PendingMessage& m) {
        return std::ranges::any_of(dropped, [&](const auto& d) { return d.key == m.key; });
    });
    if (local_pending_.size() != before) {
        UpdateDisplayRows();
        emit isFeedEmptyChanged();
    }
    QStringList parts;
    if (!IsBlank(draft_)) parts << draft_;
    for (const tov::PendingMessage& message : dropped) {
        const QString text = QString::fromStdString(message.text).trimmed();
        // A text that the draft already contains is left out, so handing the same message back
        // twice does not double it.
        if (!text.isEmpty() && !draft_.contains(text)) parts << text;
    }
    setDraft(parts.join(QStringLiteral("\n\n")));
}

void SessionTabViewModel::answer(const QString& optionId, const QString& permissionId) {
    AnswerAsync(optionId.toStdString(), permissionId.toStdString());
}

// Without a feed function it only turns following on and calls done directly, so done must not be
// empty.
void SessionTabViewModel::JumpToEndAsync(std::function<void()> done) {
    if (feed_.JumpToEnd) {
        feed_.JumpToEnd(std::move(done));
        return;
    }
    SetFollowsTail(true);
    done();
}

void SessionTabViewModel::SetFollowsTail(bool follows) {
    if (follows_tail_ == follows) return;
    follows_tail_ = follows;
    emit followsTailChanged();
}

// ---- Fault and connection ---------------------------------------------------------------------

void SessionTabViewModel::SetFault(const QString& text, bool isModelHint,
                                   std::optional<ErrorKind> kind) {
    // Replaces the fault as a whole; an empty text clears it along with its kind.
    // setConnectionStatus later uses the kind to tell whether the fault came from a missing
    // connection.
    fault_is_model_hint_ = isModelHint;
    fault_kind_ = text.isEmpty() ? std::nullopt : kind;
    if (fault_ != text) {
        fault_ = text;
        emit faultChanged();
    }
    // Raised even for an unchanged text, since the hint flag set above may have changed what is
    // shown.
    emit showFaultChanged();
    emit showModelHintChanged();
}

// An empty status means connected. It is stored before the fault is cleared, because SetFault
// raises signals whose listeners read showFault, which depends on it.
void SessionTabViewModel::setConnectionStatus(const QString& status) {
    if (connection_status_ == status) return;
    connection_status_ = status;
    // Connected again: a command's failure for want of the host is no longer true.
    if (status.isEmpty() && SaysNotConnected(fault_kind_)) SetFault({}, false);
    emit connectionStatusChanged();
    emit offerStartChanged();
    emit showFaultChanged();
    emit showModelHintChanged();
}

void SessionTabViewModel::setIsTaskPaneExpanded(bool expanded) {
    if (task_pane_expanded_ == expanded) return;
    task_pane_expanded_ = expanded;
    emit isTaskPaneExpandedChanged();
}

// ---- Composer ---------------------------------------------------------------------------------

void SessionTabViewModel::setDraft(const QString& draft) {
    // Setting an equal text does nothing, which ends the loop when a bound field writes back what
    // it was just given.
    if (draft_ == draft) return;
    draft_ = draft;
    emit draftChanged();
    // The slash list follows every change of the draft, including those made by code, so the draft
    // is to be changed through this setter.
    slash_->Follow(draft_);
}

// Takes the two ends in either order and fits them into the draft. With 5 characters, (9, 2)
// becomes start 2 and end 5.
void SessionTabViewModel::setDraftSelection(int a, int b) {
    const int length = static_cast<int>(draft_.size());
    const int start = std::clamp(std::min(a, b), 0, length);
    const int end = std::clamp(std::max(a, b), start, length);
    if (start == selection_start_ && end == selection_end_) return;
    selection_start_ = start;
    selection_end_ = end;
    emit draftSelectionStartChanged();
    emit draftSelectionEndChanged();
}

// Puts the path in backticks, with forward slashes, in place of the selection. With draft "ab",
// the caret at 1 and the path C:\x, the draft becomes a`C:/x`b and the caret moves to 1 + 6 = 7.
bool SessionTabViewModel::insertFilePath(const QString& path) {
    if (IsBlank(path)) return false;
    QString inserted = path;
    inserted.replace(u'\\', u'/');
    inserted = QStringLiteral("`") + inserted + QStringLiteral("`");
    const int length = static_cast<int>(draft_.size());
    // A negative position means that none was reported, and the path goes to the end. The draft
    // may have become shorter since the selection was noted, so both ends are fitted to its
    // present length.
    const int at = selection_start_ >= 0 ? std::min(selection_start_, length) : length;
    const int until = selection_end_ >= 0 ? std::clamp(selection_end_, at, length) : at;
    setDraft(draft_.left(at) + inserted + draft_.mid(until));
    // Both ends are set to the same place, just after the inserted text, so a second path follows
    // the first instead of replacing it.
    selection_start_ = selection_end_ = at + static_cast<int>(inserted.size());
    emit draftSelectionStartChanged();
    emit draftSelectionEndChanged();
    return true;
}

// False means that there was no completion; the draft and the list are then left as they were.
bool SessionTabViewModel::CompleteCommand(const tov::SlashCommand& command) {
    const std::optional<QString> completion = slash_->Completion(draft_, &command);
    if (!completion) return false;
    // Closed first, because setDraft has the list follow the completed text and so gets the last
    // word on whether it is open.
    slash_->Close();
    setDraft(*completion);
    return true;
}

// Missing entries of the map become empty texts.
bool SessionTabViewModel::completeCommand(const QVariant& command) {
    const QVariantMap map = command.toMap();
    return CompleteCommand(
        tov::SlashCommand{map.value(QStringLiteral("name")).toString().toStdString(),
                          map.value(QStringLiteral("description")).toString().toStdString()});
}

// ---- Attachments ------------------------------------------------------------------------------

std::int64_t SessionTabViewModel::AttachmentBytes() const {
    // Adds up the data as it will be sent, so an image counts with its prepared size, not with
    // that of its file.
    std::int64_t total = 0;
    for (const auto& attachment : attachments_)
        total += static_cast<std::int64_t>(attachment.data.size());
    return total;
}

// Changes to the attachments go through here, so that the item list stays in step; its count
// decides whether a draft without text may be sent.
void SessionTabViewModel::SetAttachments(std::vector<tov::DraftAttachment> attachments) {
    attachments_ = std::move(attachments);
    std::vector<DraftAttachmentItem> items;
    for (const auto& attachment : attachments_) items.push_back({attachment});
    CollectionItems::Update(*attachment_items_, std::span<const DraftAttachmentItem>(items));
}

// Checks what can be known at once, reads the file on a worker and finishes in FinishAddFile on
// the interface thread. Early refusals reach done before this returns. If the view model is gone
// when the data arrives, done is not called.
void SessionTabViewModel::AddFileAsync(const std::string& name, std::shared_ptr<QIODevice> stream,
                                       StatusDone done) {
    auto mime = AttachmentFormats::MimeFor(name);
    if (!mime) return done(std::unexpected(mime.error()));
    const bool image = mime->starts_with("image/");
    const std::int64_t size = stream->size();
    const auto count = static_cast<std::int32_t>(attachments_.size());
    // An image is entered as 1 byte, because its prepared size is not known before the worker has
    // run. FinishAddFile checks the real size.
    if (auto fits = AttachmentFormats::Check(count, AttachmentBytes(), image ? 1 : size); !fits)
        return done(std::unexpected(fits.error()));
    // An empty image is refused as well as one over the limit; exactly 33,554,432 bytes still
    // passes.
    if (image && (size <= 0 || size > kMaxImageBytes))
        return done(
            fail(ErrorKind::Input, std::string(TovText::Get(tov_keys::ChooseAnImageUpTo32))));

    // Reading and preparing run on a worker; the result comes back on the interface thread.
    QThreadPool::globalInstance()->start(HandOver(
        [self = QPointer<SessionTabViewModel>(this), stream, size, image, mime = std::move(*mime),
         prepare = prepare_image_, name, done = std::move(done)]() mutable {
            // On the worker self is only carried along. It is first tested on the interface
            // thread, where the view model lives and may have ended meanwhile.
            Result<tov::codec::Bytes> data = [&]() -> Result<tov::codec::Bytes> {
                tov::codec::Bytes bytes(static_cast<std::size_t>(size));
                qint64 got = 0;
                // One read may bring fewer bytes than asked for, so it repeats until size is
                // reached. An end or an error before that leaves got short and fails the whole
                // file; bytes added to the file meanwhile are not read.
                while (got < size) {
                    const qint64 n =
                        stream->read(reinterpret_cast<char*>(bytes.data()) + got, size - got);
                    if (n <= 0) break;
                    got += n;
                }
                if (got != size) return fail(ErrorKind::Io, "The file could not be read: " + name);
                if (image && prepare) return prepare(std::move(bytes), mime);
                return bytes;
            }();
            // The stream is let go on the interface thread, where it was made.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                HandOver([self, stream = std::move(stream), name, data = std::move(data),
                          done = std::move(done)]() mutable {
                    // Done before self is tested, so the stream is also let go here when the tab
                    // has been closed.
                    stream.reset();
                    if (self) self->FinishAddFile(name, std::move(data), done);
                }),
                Qt::QueuedConnection);
        }));
}

// Checks count and size again, now with the final data, because other files may have been attached
// while the worker was reading.
void SessionTabViewModel::FinishAddFile(const std::string& name, Result<tov::codec::Bytes> data,
                                        const StatusDone& done) {
    if (!data) return done(std::unexpected(data.error()));
    const auto count = static_cast<std::int32_t>(attachments_.size());
    if (auto fits = AttachmentFormats::Check(count, AttachmentBytes(),
                                             static_cast<std::int64_t>(data->size()));
        !fits)
        return done(std::unexpected(fits.error()));
    std::vector<tov::DraftAttachment> next = attachments_;
    next.push_back(tov::DraftAttachment{name, std::move(*data)});
    SetAttachments(std::move(next));
    // A file that was added clears the fault left by an earlier attempt.
    SetFault(QString(), false);
    done({});
}

// An index outside the list is ignored: with 2 files only 0 and 1 remove one.
void SessionTabViewModel::removeAttachment(int index) {
    if (index < 0 || index >= static_cast<int>(attachments_.size())) return;
    std::vector<tov::DraftAttachment> next = attachments_;
    next.erase(next.begin() + index);
    SetAttachments(std::move(next));
}

void SessionTabViewModel::addFile(const QString& path) {
    auto file = std::make_shared<QFile>(path);
    // Success needs no report, since FinishAddFile has already updated the list. A failure is
    // shown only if the view model still exists.
    const StatusDone report = [self = QPointer<SessionTabViewModel>(this)](Status added) {
        if (self && !added) self->AttachmentError(added.error());
    };
    // Opened here rather than on the worker, so a missing or locked file is reported at once and
    // no read is started.
    if (!file->open(QIODevice::ReadOnly)) {
        report(fail(ErrorKind::Io, file->errorString().toStdString()));
        return;
    }
    // Only the file's name is passed on, without its folder; it is what the type is judged by and
    // what the attachment is called.
    AddFileAsync(QFileInfo(path).fileName().toStdString(), std::move(file), report);
}

}  // namespace brelk::desktop
