#include "git_work_watch.hpp"

#include <algorithm>
#include <ranges>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

GitWorkWatch::GitWorkWatch(std::function<void(const QString&)> changed, QObject* parent,
                           std::function<Clock::time_point()> now)
    : QObject(parent),
      changed_(std::move(changed)),
      now_(std::move(now)),
      self_(std::make_shared<GitWorkWatch*>(this)) {
    timer_.setInterval(std::chrono::milliseconds(1000));
    connect(&timer_, &QTimer::timeout, this, &GitWorkWatch::Tick);
}

SendCommand GitWorkWatch::Wrap(SendCommand send) {
    if (!send) return send;
    return [weak = std::weak_ptr<GitWorkWatch*>(self_), send = std::move(send)](
               const tov::TovCommand& command, CommandDone done) {
        const auto self = weak.lock();
        if (!self) return send(command, std::move(done));
        GitWorkWatch& watch = **self;
        const std::int64_t number = ++watch.last_;
        watch.running_.emplace(number, watch.now_());
        if (!watch.timer_.isActive()) watch.timer_.start();
        send(command, [weak, number, done = std::move(done)](Result<tov::CommandReply> reply) {
            if (const auto owner = weak.lock()) (*owner)->Finish(number);
            if (done) done(std::move(reply));
        });
    };
}

void GitWorkWatch::Tick() {
    if (running_.empty()) {
        timer_.stop();
        return SetNotice({});
    }
    const auto oldest = std::ranges::min(running_ | std::views::values);
    const auto working = std::chrono::duration_cast<std::chrono::seconds>(now_() - oldest);
    if (working < kSlowAfter) return SetNotice({});
    SetNotice(
        TovText::Format(tov_keys::GitStillWorking, static_cast<std::int64_t>(working.count())));
}

void GitWorkWatch::Finish(std::int64_t number) {
    running_.erase(number);
    Tick();
}

void GitWorkWatch::SetNotice(const QString& notice) {
    if (notice == notice_) return;
    notice_ = notice;
    if (changed_) changed_(notice_);
}

}  // namespace brelk::desktop
