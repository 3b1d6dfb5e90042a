#pragma once

// The board tab of a project: the shared board (the FACT, OBSERVED, FAIL, CLAIM and
// PATCH_SUMMARY notes that sessions and the user leave each other, with details fetched on
// unfold) and the peer messages (to the project channel or one session). Nothing is kept
// beyond what the host last answered: entries come from "board-read", messages from
// "msg-read"; posts, unfolds, retractions and sends go to "board-write", "board-unfold",
// "board-retract", "msg-post" and "msg-send". The user writes as session "user", "User".
//
//     BoardTabViewModel board(root, send, openSession);
//     board.Apply(snapshot);                    // reloads the shown section when its revision
//     moved board.RefreshActiveAsync(done);           // when the tab becomes the active one
//
// Loads may overlap: each section counts its loads, and only the reply of the newest one
// started is applied (an older one that ends later is dropped). A reply whose error is
// present fails, also with an empty text, which shows as "Error". Interface thread only; the
// send function answers there, and a reply that comes after the tab is gone does nothing.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async_command.hpp"
#include "board_items.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "observable_list.hpp"
#include "send_command.hpp"
#include "session_names.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

// Sends one command; the reply comes back on the interface thread. A host that cannot be
// reached answers with an error, never not at all.
// Opens the tab of a session; `done` runs once it is shown.
using BoardOpenSession = std::function<void(const std::string& sessionId, Done done)>;

class BoardTabViewModel final : public brelk::desktop::TabViewModel,
                                public SnapshotTabRole,
                                public BoardTabRole {
    Q_OBJECT
    Q_PROPERTY(QString section READ section NOTIFY showBoardChanged FINAL)
    Q_PROPERTY(bool showBoard READ showBoard NOTIFY showBoardChanged FINAL)
    Q_PROPERTY(bool showMessages READ showMessages NOTIFY showMessagesChanged FINAL)
    Q_PROPERTY(QString filterKind READ filterKind NOTIFY filterKindChanged FINAL)
    Q_PROPERTY(bool filterAll READ filterAll NOTIFY filterAllChanged FINAL)
    Q_PROPERTY(bool filterFact READ filterFact NOTIFY filterFactChanged FINAL)
    Q_PROPERTY(bool filterObserved READ filterObserved NOTIFY filterObservedChanged FINAL)
    Q_PROPERTY(bool filterFail READ filterFail NOTIFY filterFailChanged FINAL)
    Q_PROPERTY(bool filterClaim READ filterClaim NOTIFY filterClaimChanged FINAL)
    Q_PROPERTY(
        bool filterPatchSummary READ filterPatchSummary NOTIFY filterPatchSummaryChanged FINAL)
    Q_PROPERTY(QString searchPattern READ searchPattern WRITE setSearchPattern NOTIFY
                   searchPatternChanged FINAL)
    Q_PROPERTY(bool includeArchive READ includeArchive WRITE setIncludeArchive NOTIFY
                   includeArchiveChanged FINAL)
    Q_PROPERTY(QString draftKind READ draftKind WRITE setDraftKind NOTIFY draftKindChanged FINAL)
    // The kind picker: the position of the draft's kind among the kinds.
    Q_PROPERTY(int draftKindIndex READ draftKindIndex WRITE setDraftKindIndex NOTIFY
                   draftKindChanged FINAL)
    Q_PROPERTY(QString draftSummary READ draftSummary WRITE setDraftSummary NOTIFY
                   draftSummaryChanged FINAL)
    Q_PROPERTY(
        QString draftDetail READ draftDetail WRITE setDraftDetail NOTIFY draftDetailChanged FINAL)
    Q_PROPERTY(QString draftMessage READ draftMessage WRITE setDraftMessage NOTIFY
                   draftMessageChanged FINAL)
    // The target picker: the labels of the targets in order, and the chosen one's index.
    Q_PROPERTY(
        QStringList peerTargetLabels READ peerTargetLabels NOTIFY peerTargetLabelsChanged FINAL)
    Q_PROPERTY(int selectedTargetIndex READ selectedTargetIndex WRITE setSelectedTargetIndex NOTIFY
                   selectedTargetChanged FINAL)
    Q_PROPERTY(brelk::desktop::PeerTargetOption selectedTarget READ SelectedTarget WRITE
                   SetSelectedTarget NOTIFY selectedTargetChanged FINAL)
    Q_PROPERTY(QStringList postKinds READ postKinds CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* entries READ entries CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* messages READ messages CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* peerTargets READ peerTargets CONSTANT FINAL)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY hasEntriesChanged FINAL)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY hasMessagesChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* boardSectionCommand READ boardSectionCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* messagesSectionCommand READ messagesSectionCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* refreshCommand READ refreshCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* setFilterKindCommand READ setFilterKindCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* toggleArchiveCommand READ toggleArchiveCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* searchCommand READ searchCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* postBoardCommand READ postBoardCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* toggleUnfoldCommand READ toggleUnfoldCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* retractEntryCommand READ retractEntryCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* sendMessageCommand READ sendMessageCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openSessionCommand READ openSessionCommand CONSTANT FINAL)

  public:
    static constexpr int kBoardLimit = 200;
    static constexpr int kMessageLimit = 150;

    BoardTabViewModel(std::string projectRoot, SendCommand send, BoardOpenSession openSession,
                      BoardClock now = BoardNow, QObject* parent = nullptr);
    ~BoardTabViewModel() override;

    // With every snapshot of the project: the latest revisions and the message targets; the
    // shown section of the active tab loads when its revision moved.
    void Apply(const tov::ProjectView& view) override;
    // After a reconnection: the next snapshot loads the shown section again.
    void ForgetSeenRevisions() override;
    // Loads the shown section.
    void RefreshActiveAsync(Done done) override;

    void SelectSectionAsync(const QString& section, Done done = {});
    void SetFilterKindAsync(const QString& kind, Done done = {});
    void ToggleArchiveAsync(Done done = {});
    void LoadBoardAsync(Done done = {});
    void PostBoardAsync(Done done = {});
    void ToggleUnfoldAsync(BoardEntryItem* item, Done done = {});
    void RetractEntryAsync(BoardEntryItem* item, Done done = {});
    void LoadMessagesAsync(Done done = {});
    void SendMessageAsync(Done done = {});
    // Opens the session's tab; an id not of the session-id form opens nothing.
    void OpenSessionSafeAsync(const QString& sessionId, Done done = {});

    const std::string& ProjectRoot() const noexcept { return root_; }
    const QString& section() const noexcept { return section_; }
    bool showBoard() const { return section_ == QLatin1String("board"); }
    bool showMessages() const { return section_ == QLatin1String("messages"); }
    const QString& filterKind() const noexcept { return filter_kind_; }
    bool filterAll() const { return filter_kind_.isEmpty(); }
    bool filterFact() const { return filter_kind_ == QLatin1String("FACT"); }
    bool filterObserved() const { return filter_kind_ == QLatin1String("OBSERVED"); }
    bool filterFail() const { return filter_kind_ == QLatin1String("FAIL"); }
    bool filterClaim() const { return filter_kind_ == QLatin1String("CLAIM"); }
    bool filterPatchSummary() const { return filter_kind_ == QLatin1String("PATCH_SUMMARY"); }
    const QString& searchPattern() const noexcept { return search_pattern_; }
    void setSearchPattern(const QString& pattern);
    bool includeArchive() const noexcept { return include_archive_; }
    // Stores and announces a changed choice; the next search or load reads it.
    void setIncludeArchive(bool include);
    const QString& draftKind() const noexcept { return draft_kind_; }
    void setDraftKind(const QString& kind);
    int draftKindIndex() const { return int(postKinds().indexOf(draft_kind_)); }
    void setDraftKindIndex(int index);
    const QString& draftSummary() const noexcept { return draft_summary_; }
    void setDraftSummary(const QString& text);
    const QString& draftDetail() const noexcept { return draft_detail_; }
    void setDraftDetail(const QString& text);
    const QString& draftMessage() const noexcept { return draft_message_; }
    void setDraftMessage(const QString& text);
    const PeerTargetOption& SelectedTarget() const noexcept { return selected_target_; }
    void SetSelectedTarget(const PeerTargetOption& target);
    QStringList peerTargetLabels() const;
    int selectedTargetIndex() const;
    void setSelectedTargetIndex(int index);
    QStringList postKinds() const;

    ListModelBase* entries() const noexcept { return entries_; }
    ListModelBase* messages() const noexcept { return messages_; }
    ListModelBase* peerTargets() const noexcept { return peer_targets_; }
    const ObservableList<BoardEntryItem*>& Entries() const noexcept { return *entries_; }
    const ObservableList<PeerMessageItem>& Messages() const noexcept { return *messages_; }
    const ObservableList<PeerTargetOption>& PeerTargets() const noexcept { return *peer_targets_; }
    bool hasEntries() const { return entries_->size() > 0; }
    bool hasMessages() const { return messages_->size() > 0; }

    UiCommand* boardSectionCommand() const noexcept { return board_section_; }
    UiCommand* messagesSectionCommand() const noexcept { return messages_section_; }
    UiCommand* refreshCommand() const noexcept { return refresh_; }
    UiCommand* setFilterKindCommand() const noexcept { return set_filter_kind_; }
    UiCommand* toggleArchiveCommand() const noexcept { return toggle_archive_; }
    UiCommand* searchCommand() const noexcept { return search_; }
    UiCommand* postBoardCommand() const noexcept { return post_board_; }
    UiCommand* toggleUnfoldCommand() const noexcept { return toggle_unfold_; }
    UiCommand* retractEntryCommand() const noexcept { return retract_entry_; }
    UiCommand* sendMessageCommand() const noexcept { return send_message_; }
    UiCommand* openSessionCommand() const noexcept { return open_session_; }

  signals:
    void showBoardChanged();
    void showMessagesChanged();
    void filterKindChanged();
    void filterAllChanged();
    void filterFactChanged();
    void filterObservedChanged();
    void filterFailChanged();
    void filterClaimChanged();
    void filterPatchSummaryChanged();
    void searchPatternChanged();
    void includeArchiveChanged();
    void draftKindChanged();
    void draftSummaryChanged();
    void draftDetailChanged();
    void draftMessageChanged();
    void peerTargetLabelsChanged();
    void selectedTargetChanged();
    void hasEntriesChanged();
    void hasMessagesChanged();

  private:
    // Sends and answers on this object; after it is gone, `done` alone runs.
    // `answer` ends by running the `Done` it is given.
    void Send(const tov::TovCommand& command,
              std::function<void(const tov::CommandReply&, Done)> answer, Done done);
    tov::TovCommand Command(std::string_view action) const;
    // The reply's failure for the fault line: its error, "Error" for an empty one; none on success.
    static std::optional<QString> Failure(const tov::CommandReply& reply);
    void UpdatePeerTargets(const std::vector<tov::SessionView>& sessions);
    void NotifyFilters();
    void ClearEntries();

    std::string root_;
    // The project's sessions' names, from the last snapshot.
    SessionNames names_;
    // The project's sessions (id, title), which name the board's authors beside their own titles.
    std::vector<std::pair<std::string, std::string>> project_sessions_;
    SendCommand send_;
    BoardOpenSession open_session_function_;
    BoardClock now_;

    QString section_ = QStringLiteral("board");
    QString filter_kind_;
    QString search_pattern_;
    bool include_archive_ = false;
    QString draft_kind_ = QStringLiteral("FACT");
    QString draft_summary_;
    QString draft_detail_;
    QString draft_message_;
    PeerTargetOption selected_target_;

    ObservableList<BoardEntryItem*>* entries_;
    ObservableList<PeerMessageItem>* messages_;
    ObservableList<PeerTargetOption>* peer_targets_;

    std::map<std::int64_t, std::string> detail_cache_;
    std::set<std::int64_t> unfolded_;
    std::int64_t latest_board_revision_ = -1;
    std::int64_t loaded_board_revision_ = -1;
    std::int64_t latest_messages_revision_ = -1;
    std::int64_t loaded_messages_revision_ = -1;
    // Counts the loads started per section; a reply applies only while it is the newest.
    std::uint64_t board_load_ = 0;
    std::uint64_t messages_load_ = 0;

    AsyncCommand* board_section_;
    AsyncCommand* messages_section_;
    AsyncCommand* refresh_;
    AsyncCommand* set_filter_kind_;
    AsyncCommand* toggle_archive_;
    AsyncCommand* search_;
    AsyncCommand* post_board_;
    AsyncCommand* toggle_unfold_;
    AsyncCommand* retract_entry_;
    AsyncCommand* send_message_;
    AsyncCommand* open_session_;
};

}  // namespace brelk::desktop
