#pragma once

// The feed window of a session tab: at most 200 consecutive rows of the session's feed,
// read from the host 50 at a time with "page". The window either follows the end of the feed
// (new rows are appended, the front trimmed) or holds where the reader browsed or jumped to.
// Its rows become the display rows the feed shows: rows grouped into rounds, the reply being
// streamed, the activity line of a running session and the cards of pending messages.
//
//     SessionFeed& feed = tab.Feed();
//     feed.LoadAsync(false, done);      // after each snapshot, for the active tab
//     feed.JumpAsync(137, done);        // shows rows 100 to 149, revealing 137
//     feed.DisplayRows();               // the list model the feed's view binds
//
// Only the reply to the latest page request is merged: each request takes a serial number
// and every step after an await checks it. The journal lookup of sent images runs on a
// worker thread. Interface thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "observable_list.hpp"
#include "page_ahead.hpp"

namespace brelk::desktop {

class FeedRowViewModel;
class SentImageHistory;
class SessionTabViewModel;
class WorkActivity;

class SessionFeed final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* displayRows READ displayRows CONSTANT FINAL)
    Q_PROPERTY(bool hasNext READ HasNext NOTIFY hasNextChanged FINAL)
    Q_PROPERTY(bool hasPrevious READ HasPrevious NOTIFY hasPreviousChanged FINAL)
    Q_PROPERTY(bool showJumpToEnd READ ShowJumpToEnd NOTIFY showJumpToEndChanged FINAL)
    Q_PROPERTY(bool viewportAboveBottom READ ViewportAboveBottom WRITE SetViewportAboveBottom NOTIFY
                   showJumpToEndChanged FINAL)

  public:
    static constexpr std::int32_t kPageSize = 50;
    static constexpr std::int32_t kWindowRows = 200;
    // An agent that writes rows faster than a person reads them is followed at this pace: each
    // read then brings many rows at once and the list makes views only for the last of them,
    // not for every row on its way past. A read that is at most kPacedBacklog - 1 rows behind
    // (a reply a person waits on) goes at once.
    static constexpr int kFollowPaceMs = 100;
    static constexpr std::int32_t kPacedBacklog = 4;
    // Pages of at least this much JSON are read on a worker, smaller ones at once; the blocks of
    // a reply of at least kPreparedBytes that no view has read yet are made on a worker too.
    static constexpr std::size_t kReadOnWorkerBytes = 256 * 1024;
    static constexpr std::size_t kPreparedBytes = 32 * 1024;

    using Done = std::function<void()>;
    using Rows = std::vector<tov::FeedRow>;
    using RowsDone = std::function<void(std::optional<Rows>)>;
    // The state of the feed a read is made for: a snapshot's row count and feed revision.
    struct Basis {
        std::int32_t count = 0;
        std::int64_t revision = 0;
    };

    explicit SessionFeed(SessionTabViewModel& tab);
    ~SessionFeed() override;

    // ---- The window -------------------------------------------------------------------------
    const std::vector<FeedRowViewModel*>& LoadedRows() const noexcept { return loaded_; }
    const ObservableList<QObject*>& DisplayRows() const noexcept { return *display_rows_; }
    QObject* displayRows() const { return display_rows_; }
    FeedRowViewModel* LiveReplyRow() const noexcept { return live_reply_; }
    std::int32_t WindowStart() const noexcept { return window_start_; }
    bool MoreToFollow() const noexcept { return more_to_follow_; }
    bool ViewportAboveBottom() const noexcept { return viewport_above_bottom_; }
    std::int64_t LoadedRevision() const noexcept { return loaded_revision_; }
    std::int32_t LoadedCount() const noexcept { return loaded_count_; }
    std::int32_t PageRequestSerial() const noexcept { return page_serial_; }
    const std::optional<std::int32_t>& PendingJump() const noexcept { return pending_jump_; }
    const std::optional<std::int32_t>& JumpTarget() const noexcept { return jump_target_; }
    SentImageHistory& SentImages() const noexcept { return *sent_images_; }
    // The connections the rows' recovery states are judged by.
    void SetProviders(tov::ProviderState providers);
    // The pace at which a fast agent is followed (kFollowPaceMs unless set; 0 follows each
    // snapshot at once).
    void SetFollowPace(int milliseconds) { follow_pace_ms_ = milliseconds; }
    const tov::ProviderState& Providers() const noexcept { return providers_; }

    std::int32_t FirstPageIndex() const;
    std::int32_t LoadedTail() const;
    std::int32_t TailOffset() const;
    bool HasNext() const;
    bool HasPrevious() const;
    bool ShowJumpToEnd() const { return HasNext() || viewport_above_bottom_; }
    bool WindowStartsInsideRound() const;

    // ---- Operations -------------------------------------------------------------------------
    void LoadAsync(bool force, Done done);
    // Loads until the window is as far as the session: while more rows follow a page the next
    // load starts at once, so a round that added many rows is followed to its end without
    // waiting for another snapshot. A load that brings the window no further ends it.
    void FollowAsync(Done done);
    void FollowTailAsync(tov::SessionView snapshot, Done done);
    // A snapshot with the feed at `count` rows and `revision` reached the desktop and waits to
    // be delivered: when the window follows the tail and its load will read the few rows it
    // added, that read goes now, and the load takes its reply.
    void ReadAhead(std::int32_t count, std::int64_t revision);
    const PageAhead& Ahead() const noexcept { return ahead_; }
    void JumpAsync(std::int32_t row, Done done);
    void JumpToEndAsync(Done done);
    void MoveToPageAsync(std::int32_t offset, Done done);
    // One page request and its merge; none when it was overtaken or carried no rows. It reads
    // for the session's state unless given another basis.
    void ReadPage(std::int32_t offset, bool replace, RowsDone done,
                  std::optional<Basis> basis = std::nullopt);
    // Extends rows that begin inside a round back to the round's start, as far as the window's
    // kWindowRows reach.
    void IncludeRoundStart(Rows rows, std::int32_t serial, std::function<void(Rows)> done);
    void SetViewportAboveBottom(bool above);
    // The next load reads again, whatever the revision.
    void ForgetFeedRevision() {
        loaded_revision_ = -1;
        ahead_.Drop();
    }
    // The display item that holds the row with that Index, or null.
    QObject* DisplayItem(std::int32_t row) const;
    void UpdateDisplayRows();
    // An item that leaves the display rows at their next update (a row, a group, a pending
    // card) goes once its views have let go of it; the update ends by telling the tab that some
    // did (feedItemsReleased).
    void Release(QObject* item);
    void UpdateRow(FeedRowViewModel& vm, const tov::FeedRow& row);
    // Every loaded row brought to the session's state: the open question on the row it names,
    // and the failed-connection, retry and restored-access controls of the failed round.
    void RefreshRows();

  signals:
    void hasNextChanged();
    void hasPreviousChanged();
    void showJumpToEndChanged();

  private:
    using Known = std::vector<FeedRowViewModel*>;  // the loaded rows, sorted by Index

    void Send(std::int32_t offset, std::int32_t limit,
              std::function<void(std::optional<Rows>)> done,
              std::optional<Basis> basis = std::nullopt);
    // The state of a read sent ahead that a follow to `state` can take on its way: one between
    // the window's rows and `state`, after which the feed only grew.
    std::optional<Basis> AheadOf(const tov::SessionView& state) const;
    // The read a follow to a feed of `count` rows at `revision` makes at once: none without rows
    // shown, without rows added, or with a backlog followed at its pace.
    std::optional<PageAhead::Key> FollowReadOf(std::int32_t count, std::int64_t revision) const;
    tov::TovCommand PageCommand(std::int32_t offset, std::int32_t limit) const;
    // Whether the feed at `count` rows and `revision` differs from the last read's state only by
    // rows added: every row the host writes, new or written again, moves its revision by one.
    bool OnlyAdded(std::int32_t count, std::int64_t revision) const;
    // Where a follow reads from when `count` rows follow `next` at `revision`.
    std::int32_t AddedFrom(std::int32_t next, std::int32_t count, std::int64_t revision) const;
    // Whether a row of a page read needs its blocks made with it (a long reply not yet shown).
    using Unprepared = std::function<bool(const tov::FeedRow&)>;
    Unprepared NeedsBlocks() const;
    void Merge(std::int32_t serial, bool replace, Rows rows, RowsDone done);
    void ReplaceRows(const Rows& rows, const std::optional<std::string>& folder);
    void AppendRows(const Rows& rows, const std::optional<std::string>& folder);
    FeedRowViewModel* PlaceRow(const Known& known, const tov::FeedRow& row,
                               const std::optional<std::string>& folder, bool& isNew);
    FeedRowViewModel* UpdateLiveReply(std::int32_t next);
    bool TrimWindow();
    void Retire(FeedRowViewModel* vm);

    // Whether a follow of `behind` rows waits for the pace; if so, the follow is planned.
    bool PaceFollow(std::int32_t behind);
    void RequestScroll(std::int32_t row);
    bool ScrollListened() const;
    std::optional<std::string> SessionFolder() const;
    const tov::SessionView* State() const;

    SessionTabViewModel& tab_;
    std::vector<FeedRowViewModel*> loaded_;
    ObservableList<QObject*>* display_rows_;
    // The grouped items made for the display rows, to let go of those no longer shown.
    std::vector<QObject*> groups_;
    bool released_ = false;
    FeedRowViewModel* live_reply_ = nullptr;
    // The blocks of the long replies of the last page that had any, by row index, until the rows
    // take them.
    std::map<std::int32_t, QVariant> prepared_;
    WorkActivity* activity_ = nullptr;
    SentImageHistory* sent_images_;
    tov::ProviderState providers_;
    std::int32_t window_start_ = 0;
    bool more_to_follow_ = false;
    bool viewport_above_bottom_ = false;
    std::int64_t loaded_revision_ = -1;
    std::int32_t loaded_count_ = -1;
    std::int32_t page_serial_ = 0;
    std::optional<std::int32_t> pending_jump_;
    std::optional<std::int32_t> jump_target_;
    int follow_pace_ms_ = kFollowPaceMs;
    QElapsedTimer followed_;
    bool follow_planned_ = false;
    PageAhead ahead_;
    // Page reads sent and not answered yet.
    int reads_in_flight_ = 0;
};

}  // namespace brelk::desktop
