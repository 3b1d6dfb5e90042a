/*
 * Turns a stream of state changes and timer ticks into a limited series of list loads, and
 * publishes the running children each load brings back. Track and Watch either load at once, mark
 * the load in progress as pending, or arm a follow-up timer. LoadAsync numbers each request, the
 * reply passes through ApplyList, and CompleteLoad decides whether another follow-up is due. Stop
 * ends the cycle by making the outstanding numbers stale.
 */
#include "subagent_browser.hpp"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

SubagentClock SubagentClock::System() {
    return {
        .Now = [] { return std::chrono::steady_clock::now(); },
        .After =
            [](std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) {
                QTimer::singleShot(delay, context, std::move(fire));
            },
    };
}

SubagentBrowser::SubagentBrowser(tov::TovCommand command, LoadFunction load, OpenFunction open,
                                 SubagentClock clock,
                                 std::optional<std::chrono::milliseconds> minimumInterval,
                                 QObject* parent)
    : QObject(parent),
      command_(std::move(command)),
      load_(std::move(load)),
      open_(std::move(open)),
      clock_(std::move(clock)),
      minimum_interval_(minimumInterval.value_or(kMinimumInterval)) {}

QVariantList SubagentBrowser::childList() const { return FaceList<SubagentInfoItem>(children_); }

// Collapsing only announces the change; reloads already under way or scheduled go on.
void SubagentBrowser::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    emit expandedChanged();
    if (expanded_) LoadAsync({});
}

void SubagentBrowser::openChild(const QString& id) {
    const std::string wanted = id.toStdString();
    const auto found = std::ranges::find(children_, wanted, &tov::SubagentInfo::id);
    if (found != children_.end()) OpenChild(*found, {});
}

// With session "S" and ancestry "A", child "B" gets the id "S/A/B". SubagentCatalog::ListCommand
// splits an id the same way, so both must keep the same separator and order.
TabKey SubagentBrowser::ChildKey(const tov::SubagentInfo& child) const {
    std::string path = command_.session.value_or("");
    for (const auto& segment : command_.ancestry) path += "/" + segment;
    return {"subagent", path + "/" + child.id};
}

void SubagentBrowser::SetStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

// Repeated values are ignored. A changed running flag or hook loads at once, while a changed
// revision alone may have to wait.
void SubagentBrowser::Track(bool running, std::int64_t revision,
                            const std::optional<std::string>& hookName) {
    if (stopped_) return;
    if (running == tracked_running_ && revision == tracked_revision_ && hookName == tracked_hook_)
        return;
    // A new revision alone is not a change of state: it waits for the interval.
    const bool stateChanged = running != tracked_running_ || hookName != tracked_hook_;
    // Stored before any early return, so the same values arriving again during the wait count as
    // known.
    tracked_running_ = running;
    tracked_revision_ = revision;
    tracked_hook_ = hookName;
    // No second load is started beside the first; CompleteLoad sees the mark and schedules the
    // reload.
    if (loading_) {
        pending_ = true;
        return;
    }
    // With an interval of 1000 ms and a load started 400 ms ago, a new revision waits 600 ms.
    // Before the first load there is no start time, so nothing holds it back.
    if (!stateChanged && last_load_start_ && minimum_interval_.count() > 0) {
        const auto since = clock_.Now() - *last_load_start_;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(minimum_interval_ - since);
        if (remaining.count() > 0) {
            ScheduleFollowUp(remaining);
            return;
        }
    }
    StartTrackedLoad();
}

void SubagentBrowser::Watch() {
    if (watched_ || stopped_) return;
    watched_ = true;
    // A load already running needs no second one, since CompleteLoad finds watched_ set and
    // schedules the next poll.
    if (!loading_) StartTrackedLoad();
}

void SubagentBrowser::StartTrackedLoad() {
    // This load does the work of an armed follow-up, so the new generation makes that timer do
    // nothing when it fires.
    ++track_generation_;
    follow_up_scheduled_ = false;
    follow_up_due_ = {};
    LoadAsync({});
}

void SubagentBrowser::ScheduleFollowUp(std::chrono::milliseconds delay) {
    const auto now = clock_.Now();
    // A delay that would run past the end of the clock's range is capped at the maximum, because
    // adding it to now would overflow.
    const auto due = delay > SubagentClock::TimePoint::max() - now ? SubagentClock::TimePoint::max()
                                                                   : now + delay;
    // The earliest due time wins: a follow-up due in 200 ms stays when one for 1000 ms is asked
    // for, while the reverse replaces it and leaves the older timer with a stale generation.
    if (follow_up_scheduled_ && follow_up_due_ <= due) return;
    follow_up_scheduled_ = true;
    follow_up_due_ = due;
    const std::uint32_t generation = ++track_generation_;
    clock_.After(delay, this, [self = QPointer<SubagentBrowser>(this), generation] {
        if (!self || generation != self->track_generation_) return;
        self->follow_up_scheduled_ = false;
        self->follow_up_due_ = {};
        // A direct LoadAsync, such as a refresh, does not disarm the timer, so it can fire during
        // a load.
        if (self->loading_)
            self->pending_ = true;
        else
            self->StartTrackedLoad();
    });
}

void SubagentBrowser::LoadAsync(Done done) {
    if (stopped_ || !load_) {
        if (done) done();
        return;
    }
    // A newer load takes over from an older one still in flight; the older reply then changes
    // nothing here but still calls its done.
    const std::uint32_t number = ++load_number_;
    loading_ = true;
    last_load_start_ = clock_.Now();
    // Later polls keep the current status, so a list already shown does not flip back to the
    // loading text.
    if (!listed_) SetStatus(TovText::Text(tov_keys::LoadingSubagents));
    load_([self = QPointer<SubagentBrowser>(this), number,
           done = std::move(done)](Result<tov::CommandReply> reply) {
        if (self && number == self->load_number_) {
            if (reply) {
                // An error reply leaves the children as they were and changes only the status.
                if (!reply->error && reply->subagents) self->ApplyList(*reply->subagents);
                if (reply->error)
                    self->SetStatus(QString::fromStdString(*reply->error));
                else
                    self->SetStatus(self->children_.empty() ? TovText::Text(tov_keys::NoSubagents)
                                                            : QString());
            }
            // Checked again because the signals sent while applying the reply can stop this
            // browser or start a newer load.
            if (number == self->load_number_) self->CompleteLoad();
        }
        if (done) done();
    });
}

void SubagentBrowser::ApplyList(const std::vector<tov::SubagentInfo>& list) {
    const bool first = !listed_;
    listed_ = true;
    std::vector<tov::SubagentInfo> running;
    std::ranges::copy_if(list, std::back_inserter(running), &tov::SubagentInfo::running);
    const bool changed = running != children_;
    if (changed) {
        // hasChildren is announced only when the list turns from empty to filled or back, not when
        // two children become three.
        const bool had = !children_.empty();
        children_ = std::move(running);
        if (had != !children_.empty()) emit hasChildrenChanged();
    }
    // A first list is announced even when empty, since listeners can now tell "no children" from
    // "not known yet".
    if (first || changed) emit childrenChanged();
}

void SubagentBrowser::CompleteLoad() {
    loading_ = false;
    if (stopped_) return;
    std::chrono::milliseconds delay{0};
    if (pending_) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            clock_.Now() - last_load_start_.value_or(clock_.Now()));
        // The interval counts from the start of the load: after a load of 300 ms the follow-up
        // waits 700 ms, and after one of 1500 ms it runs without delay.
        delay = std::max(std::chrono::milliseconds{0}, minimum_interval_ - since);
    } else if (watched_ || tracked_running_ || !children_.empty()) {
        delay = kPollDelay;
    } else {
        return;
    }
    pending_ = false;
    ScheduleFollowUp(delay);
}

void SubagentBrowser::OpenChild(const tov::SubagentInfo& child, Done done) {
    // A child that has left the list since the caller got it is not opened.
    if (std::ranges::find(children_, child) == children_.end() || !open_) {
        if (done) done();
        return;
    }
    open_(ChildKey(child), std::move(done));
}

void SubagentBrowser::Stop() {
    stopped_ = true;
    // The reply in flight now carries an old number, and the next line does the same to an armed
    // timer.
    ++load_number_;
    ++track_generation_;
    follow_up_scheduled_ = false;
}

}  // namespace brelk::desktop
