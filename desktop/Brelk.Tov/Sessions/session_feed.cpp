#include "session_feed.hpp"

#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

#include "brelk/desktop/off_thread.hpp"
#include "brelk/desktop/prompt_identity.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"
#include "feed_row_view_model.hpp"
#include "pending_card.hpp"
#include "round_feed.hpp"
#include "sent_image.hpp"
#include "session_tab_view_model.hpp"
#include "work_activity.hpp"

namespace brelk::desktop {
namespace {

bool StartsRound(const std::string& kind) {
    return kind == tov::row_kind::user || kind == tov::row_kind::model;
}

// Whether an "end" row comes before the first "user" or "model" row of the page.
bool EndBeforeRoundStart(const SessionFeed::Rows& rows) {
    for (const tov::FeedRow& row : rows) {
        if (StartsRound(row.kind)) return false;
        if (row.kind == tov::row_kind::end) return true;
    }
    return false;
}

tov::codec::UtcTime ToUtc(const QDateTime& time) {
    return tov::codec::UtcTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

}  // namespace

SessionFeed::SessionFeed(SessionTabViewModel& tab)
    : QObject(&tab),
      tab_(tab),
      display_rows_(new ObservableList<QObject*>(this)),
      sent_images_(new SentImageHistory(this)) {}

SessionFeed::~SessionFeed() = default;

const tov::SessionView* SessionFeed::State() const {
    return tab_.State() ? &*tab_.State() : nullptr;
}

void SessionFeed::SetProviders(tov::ProviderState providers) {
    providers_ = std::move(providers);
    for (FeedRowViewModel* vm : loaded_) UpdateRow(*vm, vm->Row());
}

// ---- Derived values -----------------------------------------------------------------------------

std::int32_t SessionFeed::FirstPageIndex() const {
    return loaded_.empty() ? window_start_ : loaded_.front()->Index();
}

std::int32_t SessionFeed::LoadedTail() const {
    if (!loaded_.empty()) return loaded_.back()->Index();
    const std::int32_t count = State() ? State()->count : 0;
    return std::min(count, window_start_ + kPageSize) - 1;
}

std::int32_t SessionFeed::TailOffset() const {
    return State() && State()->count > kPageSize ? State()->count - kPageSize : 0;
}

bool SessionFeed::HasNext() const { return LoadedTail() + 1 < (State() ? State()->count : 0); }

bool SessionFeed::HasPrevious() const { return FirstPageIndex() > 0; }

bool SessionFeed::WindowStartsInsideRound() const {
    if (loaded_.empty()) return false;
    const FeedRowViewModel* first = loaded_.front();
    const std::string& kind = first->Kind();
    return first->Index() >= 1 && kind != tov::row_kind::user && kind != tov::row_kind::model &&
           kind != tov::row_kind::effort;
}

void SessionFeed::SetViewportAboveBottom(bool above) {
    if (viewport_above_bottom_ == above) return;
    viewport_above_bottom_ = above;
    emit showJumpToEndChanged();
}

bool SessionFeed::ScrollListened() const {
    return tab_.isSignalConnected(QMetaMethod::fromSignal(&SessionTabViewModel::scrollRequested));
}

void SessionFeed::RequestScroll(std::int32_t row) {
    if (ScrollListened()) emit tab_.scrollRequested(row);
}

std::optional<std::string> SessionFeed::SessionFolder() const {
    const std::optional<std::string> path =
        tab_.AgentLogPath(State() ? State()->agent_id : std::nullopt);
    if (!path) return std::nullopt;
    std::string folder = std::filesystem::path(*path).parent_path().string();
    if (folder.empty()) return std::nullopt;
    return folder;
}

// ---- Loading ------------------------------------------------------------------------------------

void SessionFeed::LoadAsync(bool force, Done done) {
    const tov::SessionView* state = State();
    if (!state) return done();
    if (pending_jump_) {
        const std::int32_t row = *std::exchange(pending_jump_, std::nullopt);
        return JumpAsync(row, std::move(done));
    }
    if (force || more_to_follow_ || loaded_revision_ != state->feed_revision ||
        loaded_count_ != state->count) {
        if (tab_.followsTail()) {
            // A read sent ahead for a state this one passed is taken on the way: the window
            // follows to that state, then reads what came after it.
            if (const std::optional<Basis> earlier = AheadOf(*state)) {
                tov::SessionView then = *state;
                then.count = earlier->count;
                then.feed_revision = earlier->revision;
                return FollowTailAsync(
                    std::move(then), [self = QPointer<SessionFeed>(this), earlier = *earlier, force,
                                      done = std::move(done)]() mutable {
                        if (!self) return done();
                        self->ahead_.DropUpTo(earlier.revision);
                        self->LoadAsync(force, std::move(done));
                    });
            }
            return FollowTailAsync(*state, std::move(done));
        }
        return ReadPage(std::max(0, LoadedTail() - (kPageSize - 1)), false,
                        [done = std::move(done)](std::optional<Rows>) { done(); });
    }
    done();
}

void SessionFeed::FollowAsync(Done done) {
    const std::int32_t before = LoadedTail();
    LoadAsync(false,
              [self = QPointer<SessionFeed>(this), before, done = std::move(done)]() mutable {
                  if (self && self->more_to_follow_ && self->LoadedTail() > before)
                      return self->FollowAsync(std::move(done));
                  done();
              });
}

void SessionFeed::FollowTailAsync(tov::SessionView snapshot, Done done) {
    if (loaded_.empty()) return MoveToPageAsync(TailOffset(), std::move(done));
    const std::int32_t next = LoadedTail() + 1;
    const std::int32_t count = snapshot.count;
    if (PaceFollow(count - next)) return done();
    if (next >= count) {
        more_to_follow_ = false;
        // A read that brought rows beyond the state it was made for: when the feed says that
        // nothing but those rows was written since, the window holds this state already.
        if (OnlyAdded(count, snapshot.feed_revision)) {
            loaded_revision_ = snapshot.feed_revision;
            loaded_count_ = count;
            return done();
        }
        return ReadPage(std::max(0, next - kPageSize), false,
                        [done = std::move(done)](std::optional<Rows>) { done(); });
    }
    if (count - next > kWindowRows) return MoveToPageAsync(TailOffset(), std::move(done));
    // Rows already shown change beside the new ones (a question's answer, a call's final
    // status, a reply's changes): a read that reaches the tail takes the last shown rows again,
    // unless the feed says none changed. Every row the host writes, new or written again, moves
    // its revision by one, so a revision that moved by as many as rows were added since the last
    // read means only rows were added: the read then takes just the new ones.
    const Basis basis{count, snapshot.feed_revision};
    ReadPage(
        AddedFrom(next, count, snapshot.feed_revision), false,
        [self = QPointer<SessionFeed>(this), next, count,
         done = std::move(done)](std::optional<Rows> rows) {
            if (!self || !rows) return done();
            const auto added = std::ranges::find_if(
                *rows, [next](const tov::FeedRow& r) { return r.index >= next; });
            if (added == rows->end())
                return self->MoveToPageAsync(self->TailOffset(), std::move(done));
            self->more_to_follow_ =
                rows->size() == std::size_t(kPageSize) && self->LoadedTail() + 1 < count;
            const bool ends_round = std::any_of(added, rows->end(), [](const tov::FeedRow& r) {
                return r.kind == tov::row_kind::end;
            });
            if (self->WindowStartsInsideRound() && ends_round)
                return self->MoveToPageAsync(self->TailOffset(), std::move(done));
            if (self->TrimWindow()) self->UpdateDisplayRows();
            if (!self->loaded_.empty()) self->RequestScroll(self->loaded_.back()->Index());
            done();
        },
        basis);
}

bool SessionFeed::OnlyAdded(std::int32_t count, std::int64_t revision) const {
    return loaded_revision_ >= 0 && count > loaded_count_ &&
           revision - loaded_revision_ == count - loaded_count_;
}

std::int32_t SessionFeed::AddedFrom(std::int32_t next, std::int32_t count,
                                    std::int64_t revision) const {
    return OnlyAdded(count, revision) ? next : std::max(0, std::min(next, count - kPageSize));
}

std::optional<PageAhead::Key> SessionFeed::FollowReadOf(std::int32_t count,
                                                        std::int64_t revision) const {
    if (loaded_.empty()) return std::nullopt;
    // The follow of a reply a person waits on: a longer backlog is followed at its pace.
    const std::int32_t next = LoadedTail() + 1;
    const std::int32_t behind = count - next;
    if (behind <= 0 || behind >= kPacedBacklog) return std::nullopt;
    return PageAhead::Key{.Offset = AddedFrom(next, count, revision),
                          .Limit = kPageSize,
                          .Count = count,
                          .Revision = revision};
}

std::optional<SessionFeed::Basis> SessionFeed::AheadOf(const tov::SessionView& state) const {
    const std::optional<PageAhead::Key> key = ahead_.Pending();
    if (!key || key->Revision >= state.feed_revision || key->Count > state.count ||
        key->Revision <= loaded_revision_)
        return std::nullopt;
    // A row written again since that state has the follow read the rows around it anyway, those
    // read ahead among them: taking the read ahead first would only add a read.
    if (state.feed_revision - key->Revision != state.count - key->Count) return std::nullopt;
    if (FollowReadOf(key->Count, key->Revision) != key) return std::nullopt;
    return Basis{key->Count, key->Revision};
}

void SessionFeed::ReadAhead(std::int32_t count, std::int64_t revision) {
    const tov::SessionView* state = State();
    if (!state || !tab_.followsTail() || pending_jump_) return;
    if (count == state->count && revision == state->feed_revision) return;
    // One read ahead of each delivery: a snapshot that moves the feed again while it waits is
    // read after its delivery, as every snapshot was. A read under way may bring its rows too:
    // the follow after it knows.
    ahead_.DropUpTo(state->feed_revision);
    if (ahead_.Pending() || reads_in_flight_ > 0) return;
    const std::optional<PageAhead::Key> key = FollowReadOf(count, revision);
    if (!key) return;
    ahead_.Start(*key, [this](const PageAhead::Key& k, CommandDone done) {
        tab_.send_(PageCommand(k.Offset, k.Limit), std::move(done));
    });
}

bool SessionFeed::PaceFollow(std::int32_t behind) {
    if (behind < kPacedBacklog || !followed_.isValid() || followed_.elapsed() >= follow_pace_ms_) {
        followed_.start();
        return false;
    }
    if (!std::exchange(follow_planned_, true)) {
        QTimer::singleShot(int(follow_pace_ms_ - followed_.elapsed()), this, [this] {
            follow_planned_ = false;
            FollowAsync([] {});
        });
    }
    return true;
}

bool SessionFeed::TrimWindow() {
    const std::size_t excess =
        loaded_.size() > std::size_t(kWindowRows) ? loaded_.size() - kWindowRows : 0;
    for (std::size_t i = 0; i < excess; ++i) Retire(loaded_[i]);
    loaded_.erase(loaded_.begin(), loaded_.begin() + static_cast<std::ptrdiff_t>(excess));
    window_start_ = FirstPageIndex();
    return excess > 0;
}

void SessionFeed::MoveToPageAsync(std::int32_t offset, Done done) {
    window_start_ = std::clamp(offset, 0, TailOffset());
    const bool at_tail = window_start_ == TailOffset();
    tab_.SetFollowsTail(at_tail);
    more_to_follow_ = false;
    ReadPage(window_start_, true,
             [self = QPointer<SessionFeed>(this), at_tail,
              done = std::move(done)](std::optional<Rows> rows) {
                 if (self && rows && !self->loaded_.empty()) {
                     self->tab_.SetFollowsTail(at_tail);
                     self->RequestScroll(at_tail ? self->loaded_.back()->Index()
                                                 : self->loaded_.front()->Index());
                 }
                 done();
             });
}

void SessionFeed::JumpAsync(std::int32_t row, Done done) {
    jump_target_ = row;
    const tov::SessionView* state = State();
    if (!state) {
        pending_jump_ = row;
        return done();
    }
    if (state->count > 0 && row == state->count - 1) return JumpToEndAsync(std::move(done));
    tab_.SetFollowsTail(false);
    window_start_ = std::max(0, row / kPageSize * kPageSize);
    ReadPage(window_start_, true,
             [self = QPointer<SessionFeed>(this), row,
              done = std::move(done)](std::optional<Rows> rows) {
                 if (self && rows) self->RequestScroll(row);
                 done();
             });
}

void SessionFeed::JumpToEndAsync(Done done) {
    pending_jump_.reset();
    jump_target_.reset();
    tab_.SetFollowsTail(true);
    const tov::SessionView* state = State();
    if (!state || (loaded_.empty() && state->count == 0)) return done();
    if (!loaded_.empty() && LoadedTail() + 1 == state->count) {
        RequestScroll(loaded_.back()->Index());
        return done();
    }
    MoveToPageAsync(TailOffset(), std::move(done));
}

tov::TovCommand SessionFeed::PageCommand(std::int32_t offset, std::int32_t limit) const {
    tov::TovCommand command = tab_.Command(tov::verbs::page);
    command.offset = offset;
    command.limit = limit;
    return command;
}

void SessionFeed::Send(std::int32_t offset, std::int32_t limit,
                       std::function<void(std::optional<Rows>)> done, std::optional<Basis> basis) {
    ++reads_in_flight_;
    CommandDone receive = [self = QPointer<SessionFeed>(this),
                           done = std::move(done)](Result<tov::CommandReply> reply) mutable {
        if (self) --self->reads_in_flight_;
        if (!reply || !reply->rows) return done(std::nullopt);
        // The rows are read by the same rules as the reply that carried them: a page of
        // megabytes of text on a worker, a smaller one at once. The blocks of each long reply
        // are made on a worker too, so that its view shows them at once. `done` is answered
        // whatever became of the feed meanwhile: the callers look at it themselves.
        struct Read {
            Result<Rows> rows;
            std::map<std::int32_t, QVariant> prepared;
        };
        const auto finish = [self, done = std::move(done)](Read read) {
            // The blocks wait for their rows, which a page read meanwhile without long replies
            // leaves to them; a document takes blocks only of its own text.
            if (self && !read.prepared.empty()) self->prepared_ = std::move(read.prepared);
            if (!read.rows) return done(std::nullopt);
            done(std::move(*read.rows));
        };
        std::size_t bytes = 0;
        for (const auto& row : *reply->rows) bytes += row.json.size();
        SessionTabViewModel::ReplyPreparer prepare = self ? self->tab_.PrepareReply() : nullptr;
        Unprepared unprepared = self ? self->NeedsBlocks() : Unprepared{};
        std::optional<Read> read;
        if (bytes < kReadOnWorkerBytes) {
            read.emplace(Read{TovWebJsonContext::ReadRows(*reply->rows), {}});
            if (!prepare || !read->rows || std::ranges::none_of(*read->rows, unprepared))
                return finish(std::move(*read));
        }
        OffThread(
            QCoreApplication::instance(),
            [read = std::move(read), rows = std::move(*reply->rows), prepare = std::move(prepare),
             unprepared = std::move(unprepared)]() mutable {
                if (!read) read.emplace(Read{TovWebJsonContext::ReadRows(rows), {}});
                if (!prepare || !read->rows) return std::move(*read);
                for (const tov::FeedRow& row : *read->rows) {
                    if (unprepared(row))
                        read->prepared.emplace(row.index,
                                               prepare(QString::fromStdString(row.text)));
                }
                return std::move(*read);
            },
            std::move(finish));
    };
    // The same read sent when the state this load relies on reached the desktop is taken
    // instead of a second one.
    if (const tov::SessionView* state = State(); state && !basis)
        basis = Basis{state->count, state->feed_revision};
    if (basis) {
        const PageAhead::Key key{
            .Offset = offset, .Limit = limit, .Count = basis->count, .Revision = basis->revision};
        if (ahead_.Take(key, receive)) return;
        ahead_.DropUpTo(basis->revision);
    }
    tab_.send_(PageCommand(offset, limit), std::move(receive));
}

SessionFeed::Unprepared SessionFeed::NeedsBlocks() const {
    // A reply read again with its page keeps the blocks made for it the first time, and the
    // live reply that becomes the stored row has read all but its last words as it streamed.
    std::set<std::int32_t> held;
    for (const FeedRowViewModel* vm : loaded_)
        if (vm->preparedMarkdown().isValid()) held.insert(vm->Index());
    // What is left of it is read at once, as a reply shorter than kPreparedBytes is.
    std::optional<std::int32_t> live;
    std::size_t live_length = 0;
    if (live_reply_) {
        live = live_reply_->Index();
        live_length = live_reply_->Row().text.size();
    }
    return [held = std::move(held), live, live_length](const tov::FeedRow& row) {
        if (row.kind != tov::row_kind::agent || row.text.size() < kPreparedBytes ||
            held.contains(row.index))
            return false;
        return !(live == row.index && row.text.size() <= live_length + kPreparedBytes / 2);
    };
}

void SessionFeed::ReadPage(std::int32_t offset, bool replace, RowsDone done,
                           std::optional<Basis> basis) {
    emit hasPreviousChanged();
    const std::int32_t serial = ++page_serial_;
    const tov::SessionView* state = State();
    if (!basis && state) basis = Basis{state->count, state->feed_revision};
    loaded_revision_ = basis ? basis->revision : -1;
    loaded_count_ = basis ? basis->count : 0;
    Send(
        offset, kPageSize,
        [self = QPointer<SessionFeed>(this), serial, offset, replace,
         done = std::move(done)](std::optional<Rows> rows) mutable {
            if (!self || self->page_serial_ != serial) return done(std::nullopt);
            if (!rows) {
                self->loaded_revision_ = -1;
                return done(std::nullopt);
            }
            if (replace && offset > 0 && EndBeforeRoundStart(*rows)) {
                return self->IncludeRoundStart(
                    std::move(*rows), serial,
                    [self, serial, replace, done = std::move(done)](Rows whole) mutable {
                        if (!self || self->page_serial_ != serial) return done(std::nullopt);
                        self->Merge(serial, replace, std::move(whole), std::move(done));
                    });
            }
            self->Merge(serial, replace, std::move(*rows), std::move(done));
        },
        basis);
}

void SessionFeed::Merge(std::int32_t serial, bool replace, Rows rows, RowsDone done) {
    if (const tov::SessionView* state = State(); state &&
                                                 state->feed_revision == loaded_revision_ &&
                                                 tab_.Indicators().ReadTail(*state, rows))
        tab_.AnnounceIndicator();

    const std::optional<std::string> folder = SessionFolder();
    const bool lookup = folder && std::ranges::any_of(rows, [](const tov::FeedRow& r) {
                            return SentImageHistory::NeedsLookup(&r);
                        });
    auto place = [self = QPointer<SessionFeed>(this), serial, replace, folder,
                  done = std::move(done)](Rows rows) mutable {
        if (!self || self->page_serial_ != serial) return done(std::nullopt);
        if (replace)
            self->ReplaceRows(rows, folder);
        else
            self->AppendRows(rows, folder);
        if (FeedRowViewModel* live = self->live_reply_) {
            const bool read = std::ranges::any_of(
                rows, [&](const tov::FeedRow& r) { return r.index == live->Index(); });
            if (read || live->Index() < self->loaded_count_) {
                self->live_reply_ = nullptr;
                if (std::ranges::find(self->loaded_, live) == self->loaded_.end())
                    self->Release(live);
            }
        }
        self->tab_.ReadRows(rows);
        self->UpdateDisplayRows();
        emit self->hasPreviousChanged();
        emit self->hasNextChanged();
        emit self->showJumpToEndChanged();
        done(std::move(rows));
    };
    if (!lookup) return place(std::move(rows));
    auto shared = std::make_shared<Rows>(std::move(rows));
    sent_images_->LoadAsync(*folder, *shared, [shared, place = std::move(place)]() mutable {
        place(std::move(*shared));
    });
}

void SessionFeed::IncludeRoundStart(Rows rows, std::int32_t serial,
                                    std::function<void(Rows)> done) {
    struct Walk {
        std::vector<Rows> pieces;  // in front-to-back order once reversed
        std::int32_t start = 0;
        // The rows gathered so far: the window holds no more than kWindowRows, so a round longer
        // than that is shown from inside.
        std::size_t gathered = 0;
        std::function<void(Rows)> done;
        std::function<void()> step;
    };
    auto walk = std::make_shared<Walk>();
    walk->start = rows.empty() ? 0 : rows.front().index;
    walk->gathered = rows.size();
    walk->pieces.push_back(std::move(rows));
    walk->done = std::move(done);
    const auto finish = [](const std::shared_ptr<Walk>& w) {
        Rows whole;
        for (auto it = w->pieces.rbegin(); it != w->pieces.rend(); ++it)
            whole.insert(whole.end(), std::make_move_iterator(it->begin()),
                         std::make_move_iterator(it->end()));
        auto done = std::move(w->done);
        w->step = nullptr;  // ends the cycle of the walk holding itself
        done(std::move(whole));
    };
    walk->step = [self = QPointer<SessionFeed>(this), serial, weak = std::weak_ptr<Walk>(walk),
                  finish] {
        auto w = weak.lock();
        if (!w) return;
        const auto room = std::int32_t(std::size_t(kWindowRows) -
                                       std::min(w->gathered, std::size_t(kWindowRows)));
        if (w->start < 1 || room == 0) return finish(w);
        const std::int32_t from = std::max({0, w->start - kPageSize, w->start - room});
        self->Send(
            from, w->start - from, [self, serial, w, from, finish](std::optional<Rows> page) {
                if (!self || self->page_serial_ != serial) return finish(w);
                if (!page || page->empty() || page->back().index + 1 != w->start) return finish(w);
                const auto k =
                    std::find_if(page->rbegin(), page->rend(), [](const tov::FeedRow& r) {
                        return r.kind == tov::row_kind::user || r.kind == tov::row_kind::end ||
                               r.kind == tov::row_kind::model;
                    });
                std::size_t cut = 0;
                if (k != page->rend()) {
                    cut = page->size() - 1 - std::size_t(k - page->rbegin());
                    if (k->kind == tov::row_kind::end) ++cut;
                }
                w->pieces.push_back(
                    Rows(std::make_move_iterator(page->begin() + static_cast<std::ptrdiff_t>(cut)),
                         std::make_move_iterator(page->end())));
                w->gathered += w->pieces.back().size();
                if (k != page->rend()) return finish(w);
                w->start = from;
                w->step();
            });
    };
    walk->step();
}

// ---- Merging ------------------------------------------------------------------------------------

void SessionFeed::ReplaceRows(const Rows& rows, const std::optional<std::string>& folder) {
    const Known known = loaded_;
    std::set<std::int32_t> keep;
    for (const tov::FeedRow& row : rows) keep.insert(row.index);
    for (std::size_t i = loaded_.size(); i-- > 0;) {
        if (!keep.contains(loaded_[i]->Index())) {
            Retire(loaded_[i]);
            loaded_.erase(loaded_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool is_new = false;
        FeedRowViewModel* vm = PlaceRow(known, rows[i], folder, is_new);
        if (is_new)
            loaded_.insert(
                loaded_.begin() + static_cast<std::ptrdiff_t>(std::min(i, loaded_.size())), vm);
    }
}

void SessionFeed::AppendRows(const Rows& rows, const std::optional<std::string>& folder) {
    const Known known = loaded_;
    for (const tov::FeedRow& row : rows) {
        bool is_new = false;
        FeedRowViewModel* vm = PlaceRow(known, row, folder, is_new);
        if (!is_new) continue;
        // A row read again in front of the window goes in its place, so the window stays in
        // Index order.
        const auto at = std::ranges::upper_bound(loaded_, row.index, {}, &FeedRowViewModel::Index);
        loaded_.insert(at, vm);
    }
}

FeedRowViewModel* SessionFeed::PlaceRow(const Known& known, const tov::FeedRow& row,
                                        const std::optional<std::string>& folder, bool& isNew) {
    FeedRowViewModel* vm = nullptr;
    const auto found = std::ranges::lower_bound(known, row.index, {}, &FeedRowViewModel::Index);
    if (found != known.end() && (*found)->Index() == row.index) vm = *found;
    isNew = vm == nullptr;
    if (!vm && row.kind == tov::row_kind::agent && live_reply_ && live_reply_->Index() == row.index)
        vm = live_reply_;
    if (!vm) {
        vm = new FeedRowViewModel(
            row,
            [self = QPointer<SessionFeed>(this)](const std::string& option, const std::string& id,
                                                 std::function<void()> done) {
                if (!self) return done();
                self->tab_.AnswerAsync(
                    option, id, [done = std::move(done)](const tov::CommandReply&) { done(); });
            },
            this);
    }
    // The blocks go first: the text that comes with the row then finds them.
    if (const auto prepared = prepared_.find(row.index); prepared != prepared_.end()) {
        vm->SetPreparedMarkdown(std::move(prepared->second));
        prepared_.erase(prepared);
    }
    UpdateRow(*vm, row);
    const std::vector<tov::FeedImage> images =
        row.images ? *row.images : sent_images_->Find(row.key);
    vm->SetImages(folder, images);
    return vm;
}

void SessionFeed::RefreshRows() {
    for (FeedRowViewModel* vm : loaded_) UpdateRow(*vm, vm->Row());
}

void SessionFeed::UpdateRow(FeedRowViewModel& vm, const tov::FeedRow& row) {
    const tov::SessionView* state = State();
    vm.Update(row, state ? state->question : std::nullopt);
    const bool failed =
        state && state->failed_connection && state->failed_row && *state->failed_row == row.index;
    std::optional<std::string> connection_id = row.failed_connection;
    if (!connection_id && failed) connection_id = state->failed_connection;
    const tov::ProviderConnection* connection = providers_.find(connection_id);
    const bool restored = failed && connection && connection->status == "ok" &&
                          state->failed_version < connection->access_version &&
                          providers_.offers(state->choice);
    // The connection's own name, as the user gave it, before the provider's id ("custom").
    std::optional<std::string> provider =
        connection ? std::optional(connection->access.name) : row.failed_provider;
    if (provider && provider->empty()) provider = row.failed_provider;
    if (!provider && failed && state->choice) provider = state->choice->provider;
    std::optional<std::string> retry;
    if (vm.isRoundError() && state && state->state == tov::session_state::idle &&
        state->retry_message && state->failed_row && *state->failed_row == row.index &&
        (!failed || restored))
        retry = state->retry_message->key;
    vm.SetRecovery(failed, failed && connection && !restored, restored, std::move(provider),
                   std::move(retry));
}

void SessionFeed::Retire(FeedRowViewModel* vm) {
    if (vm != live_reply_) Release(vm);
}

void SessionFeed::Release(QObject* item) {
    released_ = true;
    CollectionItems::Release(item);
}

// ---- Display rows -------------------------------------------------------------------------------

FeedRowViewModel* SessionFeed::UpdateLiveReply(std::int32_t next) {
    const tov::SessionView* state = State();
    if (!state) return nullptr;
    if (next < state->count)
        return live_reply_ && live_reply_->Index() == next ? live_reply_ : nullptr;
    const bool running = tab_.Indicators().For(state).isRunning();
    const bool blank = !state->live_reply || std::ranges::all_of(*state->live_reply, [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    });
    if (!running || next != state->count || blank) {
        if (live_reply_ && std::ranges::find(loaded_, live_reply_) == loaded_.end())
            Release(live_reply_);
        live_reply_ = nullptr;
        return nullptr;
    }
    tov::FeedRow row;
    row.kind = tov::row_kind::agent;
    row.text = *state->live_reply;
    row.index = next;
    if (state->choice) row.model = state->choice->model;
    if (live_reply_ && live_reply_->Index() == next) {
        live_reply_->Update(row, std::nullopt);
    } else {
        if (live_reply_ && std::ranges::find(loaded_, live_reply_) == loaded_.end())
            Release(live_reply_);
        live_reply_ = new FeedRowViewModel(std::move(row), {}, this);
    }
    return live_reply_;
}

void SessionFeed::UpdateDisplayRows() {
    const std::vector<QObject*> previous(display_rows_->items().begin(),
                                         display_rows_->items().end());
    std::vector<QObject*> items = RoundFeed::Group(loaded_, previous, this);

    const std::int32_t next = loaded_.empty() ? 0 : loaded_.back()->Index() + 1;
    if (FeedRowViewModel* live = UpdateLiveReply(next)) items.push_back(live);

    const tov::SessionView* state = State();
    if (state && tab_.Indicators().For(state).isRunning() && next == state->count) {
        std::vector<tov::FeedRow> rows;
        rows.reserve(loaded_.size());
        for (const FeedRowViewModel* vm : loaded_) rows.push_back(vm->Row());
        const tov::codec::UtcTime since =
            state->last_step_utc ? *state->last_step_utc : ToUtc(tab_.stateChangedAt());
        activity_ = WorkActivity::From(rows, since, state, activity_, this);
        items.push_back(activity_);
    }

    if ((tab_.followsTail() || !HasNext()) &&
        (!tab_.HostPending().empty() || !tab_.LocalPending().empty())) {
        std::set<std::string> shown;
        for (const FeedRowViewModel* vm : loaded_) {
            if (vm->isPrompt() && vm->Row().key) shown.insert(*vm->Row().key);
        }
        for (PendingCard* card : tab_.PendingCards().items()) {
            const tov::PendingMessage& message = card->Message();
            const bool visible =
                !message.already_in_feed &&
                !(state && state->agent_id &&
                  shown.contains(PromptIdentity::ForKey(*state->agent_id, message.key)));
            if (visible) items.push_back(card);
        }
    }

    // The window slides as rows come and go at its front: the rows that stay keep their views.
    CollectionItems::Slide(*display_rows_, std::span<QObject* const>(items));

    // Grouped items no longer shown are let go.
    std::vector<QObject*> groups;
    for (QObject* item : items) {
        if (auto* calls = qobject_cast<RoundCalls*>(item)) {
            groups.push_back(calls);
            for (QObject* inner : calls->Items()) {
                if (qobject_cast<RoundThoughts*>(inner)) groups.push_back(inner);
            }
        } else if (qobject_cast<RoundThoughts*>(item)) {
            groups.push_back(item);
        }
    }
    for (QObject* old : groups_) {
        if (std::ranges::find(groups, old) == groups.end()) Release(old);
    }
    groups_ = std::move(groups);
    emit tab_.isFeedEmptyChanged();
    if (std::exchange(released_, false)) emit tab_.feedItemsReleased();
}

QObject* SessionFeed::DisplayItem(std::int32_t row) const {
    const auto loaded = [&](std::int32_t index) {
        const auto it = std::ranges::lower_bound(loaded_, index, {}, &FeedRowViewModel::Index);
        return it != loaded_.end() && (*it)->Index() == index;
    };
    const auto range = [&](QObject* item) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
        if (auto* vm = qobject_cast<FeedRowViewModel*>(item)) {
            if (vm == live_reply_) return std::nullopt;
            return std::pair{vm->Index(), vm->Index()};
        }
        if (auto* calls = qobject_cast<RoundCalls*>(item); calls && !calls->Rows().empty())
            return std::pair{calls->Rows().front()->Index(), calls->Rows().back()->Index()};
        if (auto* thoughts = qobject_cast<RoundThoughts*>(item);
            thoughts && !thoughts->Rows().empty())
            return std::pair{thoughts->Rows().front()->Index(), thoughts->Rows().back()->Index()};
        return std::nullopt;
    };
    QObject* before = nullptr;
    for (QObject* item : display_rows_->items()) {
        const auto r = range(item);
        if (!r) continue;
        if (r->first <= row && row <= r->second) return item;
        if (r->first > row) {
            QObject* result = before ? before : item;
            return loaded(row) ? result : nullptr;
        }
        before = item;
    }
    return before && loaded(row) ? before : nullptr;
}

}  // namespace brelk::desktop
