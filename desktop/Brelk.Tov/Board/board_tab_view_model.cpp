/*
 * Drives the board tab: it sends commands for one project and turns the replies into the entry
 * rows, message rows and message targets that the views bind to. Apply takes each project
 * snapshot, notes its revisions and loads the visible section if its revision is not the one last
 * loaded. User actions run through AsyncCommand objects, and changes that succeed end in a reload
 * of their list. Send is the common path for commands, and Failure turns a refused reply into the
 * tab's fault text. Load counters discard overtaken replies, while unfolded ids and fetched
 * details are kept outside the rows, which a reload replaces.
 */
#include "board_tab_view_model.hpp"

#include <QPointer>
#include <algorithm>
#include <memory>
#include <ranges>
#include <span>

#include "brelk/common/text.hpp"
#include "brelk/desktop/board_records.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

// The desktop user as the board and the peer messages know it.
constexpr const char* kUserSession = "user";
constexpr const char* kUserTitle = "User";
constexpr const char* kUserModel = "user";

// Done may be empty, as when Apply starts a load that nobody waits for, and calling an empty
// std::function would throw.
void Finish(const Done& done) {
    if (done) done();
}

// The text without white space around it, or none when nothing else is left.
std::optional<std::string> Trimmed(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

// Reports whether the value changed, so that callers emit their signal only on a real change and
// two-way bindings do not loop.
bool SetText(QString& field, const QString& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

BoardTabViewModel::BoardTabViewModel(std::string projectRoot, SendCommand send,
                                     BoardOpenSession openSession, BoardClock now, QObject* parent)
    : TabViewModel({"board", projectRoot}, TovText::Text(tov_keys::SharedBoard), parent),
      root_(std::move(projectRoot)),
      send_(std::move(send)),
      open_session_function_(std::move(openSession)),
      now_(std::move(now)),
      selected_target_(PeerTargetOption::Channel()),
      entries_(new ObservableList<BoardEntryItem*>(this)),
      messages_(new ObservableList<PeerMessageItem>(this)),
      peer_targets_(new ObservableList<PeerTargetOption>(this)) {
    // The channel is in the list from the start, so the initial selection has index 0 even before
    // the first snapshot.
    peer_targets_->append(selected_target_);

    // The commands are children of this object and are deleted with it, so the captured pointer
    // lives as long as they do.
    auto make = [this](auto run) { return new AsyncCommand(std::move(run), this); };
    board_section_ = make(
        [this](const QVariant&, Done done) { SelectSectionAsync(QStringLiteral("board"), done); });
    messages_section_ = make([this](const QVariant&, Done done) {
        SelectSectionAsync(QStringLiteral("messages"), done);
    });
    refresh_ = make([this](const QVariant&, Done done) { RefreshActiveAsync(done); });
    set_filter_kind_ = make([this](const QVariant& kind, Done done) {
        // An invalid or null argument becomes the empty string, which LoadBoardAsync takes as no
        // filter.
        SetFilterKindAsync(kind.isValid() && !kind.isNull() ? kind.toString() : QString(), done);
    });
    toggle_archive_ = make([this](const QVariant&, Done done) { ToggleArchiveAsync(done); });
    search_ = make([this](const QVariant&, Done done) { LoadBoardAsync(done); });
    post_board_ = make([this](const QVariant&, Done done) { PostBoardAsync(done); });
    // An argument that holds no BoardEntryItem turns into null here, and the handler then finishes
    // without sending.
    toggle_unfold_ = make([this](const QVariant& item, Done done) {
        ToggleUnfoldAsync(qobject_cast<BoardEntryItem*>(item.value<QObject*>()), done);
    });
    retract_entry_ = make([this](const QVariant& item, Done done) {
        RetractEntryAsync(qobject_cast<BoardEntryItem*>(item.value<QObject*>()), done);
    });
    send_message_ = make([this](const QVariant&, Done done) { SendMessageAsync(done); });
    open_session_ =
        make([this](const QVariant& id, Done done) { OpenSessionSafeAsync(id.toString(), done); });
}

BoardTabViewModel::~BoardTabViewModel() = default;

tov::TovCommand BoardTabViewModel::Command(std::string_view action) const {
    return tov::TovCommand::For(root_, action);
}

// None means success. An error that is present but empty still counts as a failure and gets the
// general error text, so the fault is not left blank.
std::optional<QString> BoardTabViewModel::Failure(const tov::CommandReply& reply) {
    if (!reply.error) return std::nullopt;
    if (reply.error->empty()) return TovText::Text(tov_keys::Error);
    return ToQString(*reply.error);
}

// Brings the outcomes of a command to one form: answer receives a CommandReply whether the host
// replied, the transport failed or there is no send function. The answer takes over done and must
// see that it runs.
void BoardTabViewModel::Send(const tov::TovCommand& command,
                             std::function<void(const tov::CommandReply&, Done)> answer,
                             Done done) {
    if (!send_) {
        tov::CommandReply reply;
        // An empty error, not an absent one: Failure reads it as a failure with the general text.
        reply.error = std::string();
        answer(reply, std::move(done));
        return;
    }
    send_(command, [self = QPointer<BoardTabViewModel>(this), answer = std::move(answer),
                    done = std::move(done)](Result<tov::CommandReply> reply) {
        // The answers capture a plain this, so this check has to come first. If the view model is
        // gone, the answer is skipped but the waiting command still finishes. QPointer is not
        // synchronized, so this relies on replies arriving on the object's own thread.
        if (!self) return Finish(done);
        answer(reply ? *reply : tov::CommandReply::failure(reply.error().message), done);
    });
}

// --- Snapshots and activation ---------------------------------------------------------------

void BoardTabViewModel::Apply(const tov::ProjectView& view) {
    // The revisions and names are stored before any load starts, because the loaders and their
    // answers read them, and a send may answer at once.
    latest_board_revision_ = view.board_revision;
    latest_messages_revision_ = view.messages_revision;
    names_ = SessionNames(view.sessions);
    project_sessions_.clear();
    for (const auto& session : view.sessions)
        project_sessions_.emplace_back(session.id, session.title);
    UpdatePeerTargets(view.sessions);
    // Compares for inequality, so a revision that went down also reloads. With 3 loaded, a
    // snapshot at 3 sends nothing and one at 4 loads. A failed load leaves the loaded revision
    // alone, so the next snapshot tries again. A hidden section is skipped here and loads when it
    // is selected.
    if (isActive() && view.board_revision != loaded_board_revision_ && showBoard())
        LoadBoardAsync();
    if (isActive() && view.messages_revision != loaded_messages_revision_ && showMessages())
        LoadMessagesAsync();
}

// Starts no load itself; it makes the next snapshot's revision count as unseen, provided that is
// not -1.
void BoardTabViewModel::ForgetSeenRevisions() {
    loaded_board_revision_ = -1;
    loaded_messages_revision_ = -1;
}

void BoardTabViewModel::RefreshActiveAsync(Done done) {
    if (showMessages())
        LoadMessagesAsync(std::move(done));
    else
        LoadBoardAsync(std::move(done));
}

// Rebuilds the target choices from the sessions and keeps the user's selection where it can. A
// selected session that is gone or archived falls back to the channel.
void BoardTabViewModel::UpdatePeerTargets(const std::vector<tov::SessionView>& sessions) {
    // The selection is remembered by id, since its label changes when the session is renamed.
    // Labels and index are read now because the update below overwrites the list they come from.
    const std::optional<std::string> remembered = selected_target_.SessionId;
    const QStringList labelsBefore = peerTargetLabels();
    const int indexBefore = selectedTargetIndex();

    std::vector<PeerTargetOption> next{PeerTargetOption::Channel()};
    for (const tov::SessionView& session : sessions)
        if (!session.archived)
            next.push_back(PeerTargetOption::Session(
                session.id,
                names_.Name(session.id, QString::fromStdString(session.title)).toStdString()));
    CollectionItems::Update(*peer_targets_, std::span<const PeerTargetOption>(next));
    if (peerTargetLabels() != labelsBefore) emit peerTargetLabelsChanged();

    const auto& items = peer_targets_->items();
    // The channel's absent id matches an absent remembered id. The list starts with the channel,
    // so front() exists and is the fallback.
    const auto found = std::ranges::find(items, remembered, &PeerTargetOption::SessionId);
    const PeerTargetOption chosen = found != items.end() ? *found : items.front();
    if (!(chosen == selected_target_)) {
        selected_target_ = chosen;
        // Covers both a lost target and a renamed one, whose option differs in its label.
        emit selectedTargetChanged();
    } else if (selectedTargetIndex() != indexBefore) {
        // The same target may have moved: with Channel, A and B listed and B selected, archiving A
        // takes B from index 2 to 1, and a view bound to the index must hear of it.
        emit selectedTargetChanged();
    }
}

// --- Properties ------------------------------------------------------------------------------

void BoardTabViewModel::setSearchPattern(const QString& pattern) {
    if (SetText(search_pattern_, pattern)) emit searchPatternChanged();
}

void BoardTabViewModel::setDraftKind(const QString& kind) {
    if (SetText(draft_kind_, kind)) emit draftKindChanged();
}

// Indexes outside the list are ignored, among them the -1 a combo box reports when nothing is
// selected.
void BoardTabViewModel::setDraftKindIndex(int index) {
    const QStringList kinds = postKinds();
    if (index >= 0 && index < kinds.size()) setDraftKind(kinds.at(index));
}

void BoardTabViewModel::setDraftSummary(const QString& text) {
    if (SetText(draft_summary_, text)) emit draftSummaryChanged();
}

void BoardTabViewModel::setDraftDetail(const QString& text) {
    if (SetText(draft_detail_, text)) emit draftDetailChanged();
}

void BoardTabViewModel::setDraftMessage(const QString& text) {
    if (SetText(draft_message_, text)) emit draftMessageChanged();
}

void BoardTabViewModel::SetSelectedTarget(const PeerTargetOption& target) {
    if (target == selected_target_) return;
    selected_target_ = target;
    emit selectedTargetChanged();
}

QStringList BoardTabViewModel::peerTargetLabels() const {
    QStringList labels;
    for (const PeerTargetOption& option : peer_targets_->items()) labels << option.label();
    return labels;
}

// Compares whole options, id and label. The result is -1 when the selected target is not in the
// list.
int BoardTabViewModel::selectedTargetIndex() const {
    const auto& items = peer_targets_->items();
    const auto found = std::ranges::find(items, selected_target_);
    return found == items.end() ? -1 : int(found - items.begin());
}

void BoardTabViewModel::setSelectedTargetIndex(int index) {
    if (index < 0 || std::size_t(index) >= peer_targets_->size()) return;
    SetSelectedTarget(peer_targets_->at(std::size_t(index)));
}

QStringList BoardTabViewModel::postKinds() const {
    QStringList kinds;
    for (const std::string_view kind : BoardEntryKinds::All) kinds << ToQString(kind);
    return kinds;
}

// Emitted as a group on each filter command, even when the chosen kind is the one already set.
void BoardTabViewModel::NotifyFilters() {
    emit filterAllChanged();
    emit filterFactChanged();
    emit filterObservedChanged();
    emit filterFailChanged();
    emit filterClaimChanged();
    emit filterPatchSummaryChanged();
}

// --- Sections and filters --------------------------------------------------------------------

void BoardTabViewModel::SelectSectionAsync(const QString& section, Done done) {
    // The section changes before the refresh, which picks its list by it. Selecting the section
    // already shown skips the signals but still reloads.
    if (section_ != section) {
        section_ = section;
        emit showBoardChanged();
        emit showMessagesChanged();
    }
    RefreshActiveAsync(std::move(done));
}

void BoardTabViewModel::SetFilterKindAsync(const QString& kind, Done done) {
    if (SetText(filter_kind_, kind)) emit filterKindChanged();
    NotifyFilters();
    LoadBoardAsync(std::move(done));
}

// Changes the flag without loading, unlike ToggleArchiveAsync; the new value takes effect with the
// next load.
void BoardTabViewModel::setIncludeArchive(bool include) {
    if (include_archive_ == include) return;
    include_archive_ = include;
    emit includeArchiveChanged();
}

void BoardTabViewModel::ToggleArchiveAsync(Done done) {
    include_archive_ = !include_archive_;
    emit includeArchiveChanged();
    LoadBoardAsync(std::move(done));
}

// --- The board -------------------------------------------------------------------------------

void BoardTabViewModel::ClearEntries() {
    std::vector<BoardEntryItem*> old(entries_->items().begin(), entries_->items().end());
    while (entries_->size() > 0) entries_->removeLast();
    for (BoardEntryItem* item : old) item->deleteLater();
}

void BoardTabViewModel::LoadBoardAsync(Done done) {
    // The revision is fixed when the command is sent. If revision 4 arrives while the tab is
    // inactive and the load for 3 is running, the reply is recorded as 3, and 4 still counts as
    // unseen. The load number marks this request as the newest.
    const std::int64_t revision = latest_board_revision_;
    const std::uint64_t load = ++board_load_;
    tov::BoardQuery query;
    query.kind = Trimmed(filter_kind_) ? std::optional(filter_kind_.toStdString()) : std::nullopt;
    query.pattern = Trimmed(search_pattern_);
    // A search covers the archive whatever the switch says; without a pattern the switch decides.
    query.include_archive = query.pattern ? true : include_archive_;
    query.limit = kBoardLimit;
    auto command = Command(tov::verbs::board_read);
    command.board_query = std::move(query);
    Send(
        command,
        [this, revision, load](const tov::CommandReply& reply, Done finish) {
            // A newer load has started since: its reply decides.
            if (load != board_load_) return Finish(finish);
            // A failed load keeps the old rows and the old loaded revision, so the list stays
            // readable beneath the fault.
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            tabStatus()->setFault({});
            loaded_board_revision_ = revision;
            // Rows are rebuilt from scratch, so what the user had unfolded must be put back below
            // from unfolded_ and detail_cache_.
            ClearEntries();
            if (reply.board_entries) {
                // Authors of equal titles are told apart among themselves too: sessions that
                // are archived or gone are no longer among the project's.
                std::vector<std::pair<std::string_view, std::string_view>> authors;
                // The pairs are views into the reply's strings, as those made next are into
                // project_sessions_, so neither may change while the names are built. Entries
                // without a session or title add nothing.
                for (const tov::BoardEntry& entry : *reply.board_entries)
                    if (entry.session_id && entry.author_title)
                        authors.emplace_back(*entry.session_id, *entry.author_title);
                std::vector<std::pair<std::string_view, std::string_view>> project(
                    project_sessions_.begin(), project_sessions_.end());
                const SessionNames names = SessionNames::Joined({project, authors});
                // The host lists the newest first and the rows run the other way: entries 14, 13,
                // 12 are appended as 12, 13, 14.
                for (const tov::BoardEntry& entry : std::views::reverse(*reply.board_entries)) {
                    auto* item = new BoardEntryItem(entry, now_, this);
                    // Mark, detail and expanded state are set before the row is appended, so views
                    // see it complete. The mark in particular has no change signal.
                    if (entry.session_id) item->SetAuthorMark(names.Mark(*entry.session_id));
                    if (auto cached = detail_cache_.find(entry.id); cached != detail_cache_.end())
                        item->SetDetail(cached->second);
                    if (unfolded_.contains(entry.id)) item->SetExpanded(true);
                    entries_->append(item);
                }
            }
            // Sent after the rows are in place, and also when the reply held no entries, so an
            // empty board is noticed too.
            emit hasEntriesChanged();
            Finish(finish);
        },
        std::move(done));
}

void BoardTabViewModel::PostBoardAsync(Done done) {
    const std::optional<std::string> summary = Trimmed(draft_summary_);
    // A blank summary ends the command quietly: nothing is sent and an existing fault stays.
    if (!summary) return Finish(done);
    tabStatus()->setFault({});
    tov::BoardWriteRequest request;
    request.kind = draft_kind_.toStdString();
    request.summary = *summary;
    request.detail = Trimmed(draft_detail_);
    request.session_id = kUserSession;
    request.author_title = kUserTitle;
    request.author_model = kUserModel;
    auto command = Command(tov::verbs::board_write);
    command.board_write = std::move(request);
    Send(
        command,
        [this](const tov::CommandReply& reply, Done finish) {
            // A refused post keeps the drafts, so the user can correct the text and post again.
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            setDraftSummary({});
            setDraftDetail({});
            // The reload takes over the completion, so the post command finishes once the reload
            // has been answered.
            LoadBoardAsync(std::move(finish));
        },
        std::move(done));
}

// Pressing a row takes one of three ways: an unfolded row folds, a row with its detail at hand
// unfolds at once, and others fetch the detail first. The first two send nothing.
void BoardTabViewModel::ToggleUnfoldAsync(BoardEntryItem* item, Done done) {
    if (item == nullptr) return Finish(done);
    const std::int64_t id = item->id();
    // Every row of the entry: the one pressed, and the one a reload may have put in its place.
    auto unfold = [this, id, pressed = QPointer<BoardEntryItem>(item)](
                      const std::optional<std::string>& detail) {
        // Noted before the rows are touched, so a reload that comes later also builds this entry
        // unfolded.
        unfolded_.insert(id);
        std::vector<BoardEntryItem*> rows;
        // Null when a reload deleted the pressed row while the detail was being fetched. The loop
        // below then finds its replacement by id.
        if (pressed) rows.push_back(pressed);
        for (BoardEntryItem* row : entries_->items())
            if (row->id() == id && row != pressed) rows.push_back(row);
        for (BoardEntryItem* row : rows) {
            // The text goes in before the row expands, so it is there when showDetail turns true.
            // With no detail given, the text a row already has is kept.
            if (detail) row->SetDetail(detail);
            row->SetExpanded(true);
        }
    };
    if (item->expanded()) {
        unfolded_.erase(id);
        item->SetExpanded(false);
        return Finish(done);
    }
    // Blank detail counts as missing and is asked for, even if the row was told that there is
    // none.
    if (!common::text::is_blank(item->Detail().value_or(std::string()))) {
        unfold(std::nullopt);
        return Finish(done);
    }
    auto command = Command(tov::verbs::board_unfold);
    command.entry_id = id;
    Send(
        command,
        [this, id, unfold](const tov::CommandReply& reply, Done finish) {
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            // A reply without detail is no failure: the row unfolds with nothing to show, and
            // since nothing is cached, a later unfold asks again.
            std::optional<std::string> detail;
            if (reply.board_entry && reply.board_entry->detail) {
                detail = reply.board_entry->detail;
                detail_cache_[id] = *detail;
            }
            unfold(detail);
            Finish(finish);
        },
        std::move(done));
}

void BoardTabViewModel::RetractEntryAsync(BoardEntryItem* item, Done done) {
    if (item == nullptr) return Finish(done);
    // The id is copied because a reload may delete the row before the reply arrives.
    const std::int64_t id = item->id();
    tabStatus()->setFault({});
    auto command = Command(tov::verbs::board_retract);
    command.session = kUserSession;
    command.entry_id = id;
    Send(
        command,
        [this, id](const tov::CommandReply& reply, Done finish) {
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            // The entry's view state is dropped only after the host agreed; a refused retraction
            // leaves the row as it was, unfolded or not.
            unfolded_.erase(id);
            detail_cache_.erase(id);
            LoadBoardAsync(std::move(finish));
        },
        std::move(done));
}

// --- Peer messages ---------------------------------------------------------------------------

void BoardTabViewModel::LoadMessagesAsync(Done done) {
    const std::int64_t revision = latest_messages_revision_;
    // Messages have their own counter, so a board load under way does not make a message reply
    // count as outdated.
    const std::uint64_t load = ++messages_load_;
    auto command = Command(tov::verbs::msg_read);
    tov::PeerMessageQuery query;
    query.limit = kMessageLimit;
    command.peer_message_query = query;
    Send(
        command,
        [this, revision, load](const tov::CommandReply& reply, Done finish) {
            // With loads 1 and 2 sent, the reply to 1 is dropped even if it comes last, so older
            // messages cannot replace newer ones.
            if (load != messages_load_) return Finish(finish);
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            tabStatus()->setFault({});
            loaded_messages_revision_ = revision;
            std::vector<PeerMessageItem> items;
            // Reversed, because the host lists the oldest first and the rows start with the
            // newest. A reply without messages empties the list. Unlike board authors, senders get
            // their marks from the project's sessions alone.
            if (reply.peer_messages)
                for (const tov::PeerMessage& message : std::views::reverse(*reply.peer_messages))
                    items.push_back(PeerMessageItem{
                        message, names_.Mark(message.from_session_id),
                        message.to_session_id ? names_.Mark(*message.to_session_id) : QString()});
            // Message rows are plain values that compare by content and hold no unfolded state, so
            // there is none to restore after the update.
            CollectionItems::Update(*messages_, std::span<const PeerMessageItem>(items));
            emit hasMessagesChanged();
            Finish(finish);
        },
        std::move(done));
}

void BoardTabViewModel::SendMessageAsync(Done done) {
    const std::optional<std::string> body = Trimmed(draft_message_);
    if (!body) return Finish(done);
    tabStatus()->setFault({});
    const std::optional<std::string> target = selected_target_.SessionId;
    // A session target gives msg_send with its id as the key; the channel, whose id is absent,
    // gives msg_post without a key.
    const bool direct = target && !common::text::is_blank(*target);
    auto command = Command(direct ? tov::verbs::msg_send : tov::verbs::msg_post);
    command.key = direct ? target : std::nullopt;
    tov::PeerMessageRequest request;
    request.body = *body;
    request.from_session_id = kUserSession;
    request.from_title = kUserTitle;
    request.to_session_id = target;
    request.wake_if_idle = false;
    command.peer_message = std::move(request);
    Send(
        command,
        [this](const tov::CommandReply& reply, Done finish) {
            if (auto failure = Failure(reply)) {
                tabStatus()->setFault(*failure);
                return Finish(finish);
            }
            // Cleared after success only, so a refused message can be sent again. The chosen
            // target stays for the next one.
            setDraftMessage({});
            LoadMessagesAsync(std::move(finish));
        },
        std::move(done));
}

void BoardTabViewModel::OpenSessionSafeAsync(const QString& sessionId, Done done) {
    const std::string id = sessionId.toStdString();
    // Only a session's own id opens anything; no other text of an entry names a tab.
    if (!IsSessionIdForm(id) || !open_session_function_) return Finish(done);
    // Completion passes to the opener, which has to call done for the command to finish.
    open_session_function_(id, std::move(done));
}

}  // namespace brelk::desktop
