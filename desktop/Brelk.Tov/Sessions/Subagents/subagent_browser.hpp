#pragma once

// The running children of one session or subagent, as the host lists them
// ("subagents"), kept fresh while there is something to watch: a watched
// browser, the browser of an active session and one with running children
// reload about once a second; an idle one only when its tracked values change
// or on Expanded, Refresh and Watch. A new feed revision alone reloads at most
// once per minimum interval.
//
//     SubagentBrowser browser(command, load, open, clock);
//     browser.Track(true, revision, std::nullopt);   // loads now: the running flag changed
//     browser.Watch();                                // an open tab follows it
//
// Load numbers and the track generation replace locking: a stale load or a
// stale follow-up finds a newer number and does nothing. Interface thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "record_items.hpp"

namespace brelk::desktop {

// The time source and single-shot timer of the browsers; tests pass a fake.
struct SubagentClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> Now;
    // Runs `fire` once after `delay`, on the interface thread, unless `context` is gone.
    std::function<void(std::chrono::milliseconds delay, QObject* context,
                       std::function<void()> fire)>
        After;

    // The monotonic clock and QTimer::singleShot.
    static SubagentClock System();
};

class SubagentBrowser final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status WRITE SetStatus NOTIFY statusChanged FINAL)
    // SubagentInfoItem values.
    Q_PROPERTY(QVariantList children READ childList NOTIFY childrenChanged FINAL)
    Q_PROPERTY(bool hasChildren READ hasChildren NOTIFY hasChildrenChanged FINAL)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged FINAL)

  public:
    using Done = std::function<void()>;
    using Reply = std::function<void(Result<tov::CommandReply>)>;
    using LoadFunction = std::function<void(Reply done)>;
    using OpenFunction = std::function<void(const TabKey& key, Done done)>;
    static constexpr std::chrono::milliseconds kMinimumInterval{1000};
    static constexpr std::chrono::milliseconds kPollDelay{1000};

    // `command` is the "subagents" list command of the node.
    SubagentBrowser(tov::TovCommand command, LoadFunction load, OpenFunction open,
                    SubagentClock clock,
                    std::optional<std::chrono::milliseconds> minimumInterval = std::nullopt,
                    QObject* parent = nullptr);

    QString status() const { return status_; }
    QVariantList childList() const;
    bool hasChildren() const { return !children_.empty(); }
    bool expanded() const { return expanded_; }
    // A new value is announced; true also loads.
    void setExpanded(bool expanded);

    Q_INVOKABLE void refresh() { LoadAsync({}); }
    // Opens the tab of the listed child with this id.
    Q_INVOKABLE void openChild(const QString& id);

    const tov::TovCommand& ListCommand() const noexcept { return command_; }
    const std::vector<tov::SubagentInfo>& Children() const noexcept { return children_; }
    // A list has been applied at least once.
    bool Listed() const noexcept { return listed_; }
    bool Loading() const noexcept { return loading_; }
    bool Watched() const noexcept { return watched_; }
    bool Stopped() const noexcept { return stopped_; }
    bool FollowUpScheduled() const noexcept { return follow_up_scheduled_; }

    // The child's key: kind "subagent", the node's path and the child's id joined by "/".
    TabKey ChildKey(const tov::SubagentInfo& child) const;
    void Track(bool running, std::int64_t revision, const std::optional<std::string>& hookName);
    // Forgets that the session was running; loads nothing.
    void ClearTrackedRunning() { tracked_running_ = false; }
    // Keeps reloading while the node's tab is open.
    void Watch();
    void LoadAsync(Done done);
    // Opens the child's tab when it is listed; otherwise only `done`.
    void OpenChild(const tov::SubagentInfo& child, Done done);
    // Dropped by the catalog: nothing in flight or scheduled has any effect, and it never loads
    // again.
    void Stop();

  signals:
    void statusChanged();
    // The children changed, or a list arrived for the first time.
    void childrenChanged();
    void hasChildrenChanged();
    void expandedChanged();

  private:
    void SetStatus(const QString& status);
    void ApplyList(const std::vector<tov::SubagentInfo>& list);
    void CompleteLoad();
    void StartTrackedLoad();
    void ScheduleFollowUp(std::chrono::milliseconds delay);

    tov::TovCommand command_;
    LoadFunction load_;
    OpenFunction open_;
    SubagentClock clock_;
    std::chrono::milliseconds minimum_interval_;

    QString status_;
    std::vector<tov::SubagentInfo> children_;
    bool expanded_ = false;
    bool listed_ = false;
    bool loading_ = false;
    std::uint32_t load_number_ = 0;
    bool tracked_running_ = false;
    std::int64_t tracked_revision_ = std::numeric_limits<std::int64_t>::min();
    std::optional<std::string> tracked_hook_;
    std::optional<SubagentClock::TimePoint> last_load_start_;
    std::uint32_t track_generation_ = 0;
    bool follow_up_scheduled_ = false;
    SubagentClock::TimePoint follow_up_due_{};
    bool watched_ = false;
    bool pending_ = false;
    bool stopped_ = false;
};

}  // namespace brelk::desktop
