#include "brelk/desktop/shell_link.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/private_home.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "fake_host.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A stand-in for the interface thread: runs posted work in order.
class InterfaceThread {
  public:
    InterfaceThread() : thread_([this] { Run(); }) {}
    ~InterfaceThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    PostFunction Post() {
        return [this](std::function<void()> work) {
            {
                const std::lock_guard lock(mutex_);
                queue_.push_back(std::move(work));
            }
            wake_.notify_all();
        };
    }
    bool OnIt() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// What the link reported, in order.
class Recorder {
  public:
    IShellLink::Handlers Handlers(const InterfaceThread& ui) {
        const auto record = [this, &ui](std::string event) {
            const std::lock_guard lock(mutex_);
            on_interface_ = on_interface_ && ui.OnIt();
            events_.push_back(std::move(event));
            wake_.notify_all();
        };
        return {[record] { record("connected"); },
                [record](const std::string& message) { record("lost: " + message); },
                [record](const tov::ProjectView& view) {
                    record("snapshot " + std::to_string(view.revision));
                },
                [record](const std::string& desktop) { record("paired: " + desktop); },
                [record](const std::vector<FeedMark>& moved) {
                    for (const FeedMark& mark : moved)
                        record("feed " + mark.Session + " " + std::to_string(mark.Count));
                }};
    }
    // Waits until `count` events are in; the events.
    std::vector<std::string> WaitFor(std::size_t count,
                                     std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }
    bool AllOnInterface() {
        const std::lock_guard lock(mutex_);
        return on_interface_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> events_;
    bool on_interface_ = true;
};

// An event stream's head, its line of revision 7, and a reply whose body never comes.
constexpr std::string_view kStreamHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kSnapshot7 = "f\r\n{\"revision\":7}\n\r\n";
constexpr std::string_view kNeverEnds = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{";

tov::ProjectView view(std::int64_t revision) {
    tov::ProjectView v;
    v.revision = revision;
    return v;
}

TEST(SnapshotBatch, DeliversTheNewestOfABurstOnceAfterItsWindow) {
    InterfaceThread ui;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::pair<std::int64_t, Clock::time_point>> delivered;
    {
        SnapshotBatch batch(
            [&](tov::ProjectView v) {
                const std::lock_guard lock(mutex);
                delivered.emplace_back(v.revision, Clock::now());
                wake.notify_all();
            },
            ui.Post());
        const auto first = Clock::now();
        for (int i = 1; i <= 10; ++i) batch.Post(view(i));
        ASSERT_LT(Clock::now() - first, std::chrono::milliseconds(5));
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::seconds(5), [&] { return !delivered.empty(); });
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].first, 10);
            EXPECT_GE(delivered[0].second - first, std::chrono::milliseconds(32));
        }
        // A snapshot after the flush opens a new window.
        batch.Post(view(11));
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(5), [&] { return delivered.size() == 2; });
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_EQ(delivered[1].first, 11);
    }
    // A batch that goes drops what is pending, and its timer posts nothing later.
    {
        SnapshotBatch batch(
            [&](tov::ProjectView v) {
                const std::lock_guard lock(mutex);
                delivered.emplace_back(v.revision, Clock::now());
            },
            ui.Post(), std::chrono::seconds(10));
        batch.Post(view(12));
    }
    std::promise<void> drained;
    ui.Post()([&] { drained.set_value(); });
    drained.get_future().get();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(delivered.size(), 2u);
}

// Each snapshot names the feeds it moved since the one before: new sessions, and those whose
// row count or feed revision changed; a session it no longer names is new when it comes back.
TEST(FeedMarks, NameTheFeedsEachSnapshotMoved) {
    const auto snapshot = [](std::vector<std::tuple<const char*, int, int>> sessions) {
        tov::ProjectView v;
        for (const auto& [id, count, revision] : sessions) {
            tov::SessionView s;
            s.id = id;
            s.count = count;
            s.feed_revision = revision;
            v.sessions.push_back(std::move(s));
        }
        return v;
    };
    struct Step {
        tov::ProjectView snapshot;
        std::vector<FeedMark> moved;
    };
    const Step steps[] = {
        {snapshot({{"a", 3, 4}, {"b", 0, 0}}), {{"a", 3, 4}, {"b", 0, 0}}},
        {snapshot({{"a", 3, 4}, {"b", 0, 0}}), {}},
        {snapshot({{"a", 4, 5}, {"b", 0, 0}}), {{"a", 4, 5}}},
        {snapshot({{"a", 4, 6}, {"b", 0, 0}}), {{"a", 4, 6}}},  // a row written again
        {snapshot({{"b", 0, 0}}), {}},
        {snapshot({{"b", 0, 0}, {"a", 4, 6}}), {{"a", 4, 6}}},
    };
    FeedMarks marks;
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(marks.Moved(steps[i].snapshot), steps[i].moved) << "step " << i;
}

// Pauses the link on the interface thread and waits until it has.
void PauseOn(InterfaceThread& ui, ShellLink& link) {
    std::promise<void> paused;
    ui.Post()([&] {
        link.Pause();
        paused.set_value();
    });
    paused.get_future().get();
}

// Sends a command of `action` for "/p" from the interface thread and waits for its answer.
Result<tov::CommandReply> SendOn(InterfaceThread& ui, ShellLink& link, std::string action) {
    std::promise<Result<tov::CommandReply>> sent;
    ui.Post()([&] {
        tov::TovCommand command;
        command.project = "/p";
        command.action = action;
        link.Send(command, common::CancellationToken(),
                  [&](Result<tov::CommandReply> r) { sent.set_value(r); });
    });
    return sent.get_future().get();
}

// Waits until the host has seen two more event streams than now: two more tries of the link.
bool TwoMoreTries(const std::atomic<int>& streams) {
    const int seen = streams;
    const auto tries = Clock::now();
    while (streams < seen + 2 && Clock::now() - tries < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return streams >= seen + 2;
}

struct FakeHostBundle {
    test_support::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path bundle = dir.path() / "bundle";
    std::unique_ptr<testing::FakeHost> host;

    explicit FakeHostBundle(testing::FakeHost::Script script) {
        host = std::make_unique<testing::FakeHost>(dir.path() / "s", std::move(script));
        HostInstance record = host->Instance();
        record.executable = (bundle / "host" / "brelk-tov-host").string();
        AtomicJsonFile::Write(data / "host.json", record, LocalJsonContext::Default);
    }
    std::shared_ptr<const HostConnector> Connector() const {
        TovPaths paths;
        paths.Root = data.string();
        return std::make_shared<const HostConnector>(paths, bundle);
    }
};

// A host whose event stream sends `stream` and stays open until `release`; it accepts every
// command.
testing::FakeHost::Script StreamingHost(std::string stream, const std::atomic<bool>& release) {
    return [stream = std::move(stream), &release](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) {
            testing::FakeHost::Write(socket, stream);
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        testing::FakeHost::Write(socket,
                                 testing::FakeHost::Reply(200, "OK", R"({"accepted":true})"));
    };
}

// The feeds a snapshot moved are told as it arrives, each snapshot of a burst in turn, while
// the window delivers only the newest of them once it ends.
TEST(ShellLink, TellsTheFeedsASnapshotMovedBeforeItsWindowEnds) {
    std::atomic<bool> release{false};
    const auto chunk = [](std::string line) {
        line += "\n";
        return fmt::format("{:x}\r\n{}\r\n", line.size(), line);
    };
    FakeHostBundle fake(StreamingHost(
        std::string(kStreamHead) +
            chunk(
                R"({"revision":5,"sessions":[{"id":"a","project":"/p","count":3,"feedRevision":4}]})") +
            chunk(
                R"({"revision":6,"sessions":[{"id":"a","project":"/p","count":4,"feedRevision":5}]})"),
        release));
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.Window = std::chrono::milliseconds(300);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        ui.Post()([&] { link.Watch("/p"); });
        const auto events = recorder.WaitFor(4);
        EXPECT_EQ(events,
                  (std::vector<std::string>{"connected", "feed a 3", "feed a 4", "snapshot 6"}));
        PauseOn(ui, link);
    }
    release = true;
    EXPECT_TRUE(recorder.AllOnInterface());
}

TEST(ShellLink, StampsItsLogLevelOnCommandsAndPausesQuietly) {
    std::atomic<bool> release{false};
    FakeHostBundle fake(StreamingHost(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\n{\"revision\":5}\n\r\n",
        release));
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink link(fake.Connector(), ui.Post(), "Debug", {});
        link.SetHandlers(recorder.Handlers(ui));
        std::promise<Result<tov::CommandReply>> early;
        ui.Post()([&] {
            tov::TovCommand command;
            link.Send(command, common::CancellationToken(),
                      [&](Result<tov::CommandReply> r) { early.set_value(r); });
        });
        auto not_connected = early.get_future().get();
        ASSERT_FALSE(not_connected);
        EXPECT_EQ(not_connected.error().message, "Not connected to the host.");
        // Its kind tells it apart, whatever the language of its words.
        EXPECT_EQ(not_connected.error().kind, ErrorKind::Closed);

        ui.Post()([&] { link.Watch("/p"); });
        const auto events = recorder.WaitFor(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], "connected");
        EXPECT_EQ(events[1], "snapshot 5");

        std::promise<Result<tov::CommandReply>> sent;
        std::string id;
        ui.Post()([&] {
            id = link.ClientId();
            tov::TovCommand command;
            command.project = "/p";
            command.action = "status";
            command.log_level = "Verbose";
            link.Send(command, common::CancellationToken(),
                      [&](Result<tov::CommandReply> r) { sent.set_value(r); });
        });
        auto reply = sent.get_future().get();
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_TRUE(reply->accepted);
        EXPECT_EQ(id.size(), 32u);
        const auto requests = fake.host->Requests();
        EXPECT_NE(requests.at(0).find("client=" + id), std::string::npos);
        EXPECT_NE(requests.at(1).find(R"("logLevel":"Debug")"), std::string::npos)
            << requests.at(1);

        PauseOn(ui, link);
    }
    release = true;
    EXPECT_EQ(recorder.WaitFor(3, std::chrono::seconds(0)).size(), 2u);  // no Lost after Pause
    EXPECT_TRUE(recorder.AllOnInterface());
}

// A host that accepts and never answers: without a first snapshot the link reports the loss
// and connects again; a command without a reply fails in time, and the question asked at once
// finds the host silent, so the connection ends too. After that silence, a new connection's
// snapshot alone does not count as the host answering again: nothing says connected.
TEST(ShellLink, ASilentHostIsLostWithinTheLimits) {
    std::atomic<bool> release{false};
    std::atomic<int> streams{0};
    std::atomic<bool> questions{true};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events") && streams++ > 0) {
            // The second connection has its snapshot; its command is never answered.
            testing::FakeHost::Write(socket, std::string(kStreamHead) + std::string(kSnapshot7));
        } else if (request.starts_with("GET /events")) {
            testing::FakeHost::Write(socket, kStreamHead);
        } else if (questions && request.find("\"terminal-list\"") != std::string::npos) {
            testing::FakeHost::Write(socket,
                                     testing::FakeHost::Reply(200, "OK", R"({"terminals":[]})"));
            return;
        } else {
            testing::FakeHost::Write(socket, kNeverEnds);
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::milliseconds(10);
        options.CommandLimit = std::chrono::milliseconds(300);
        options.FirstLineLimit = std::chrono::milliseconds(300);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        const auto started = Clock::now();
        ui.Post()([&] { link.Watch("/p"); });
        // Connected only once a snapshot came: the first connection never was.
        auto events = recorder.WaitFor(3);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0],
                  "lost: Not connected to the host. The TOV host did not answer within 1 s.");
        EXPECT_EQ(events[1], "connected");
        EXPECT_EQ(events[2], "snapshot 7");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

        // From now on the host answers nothing but its event stream.
        questions = false;
        std::promise<Result<tov::CommandReply>> sent;
        ui.Post()([&] {
            tov::TovCommand command;
            command.project = "/p";
            command.action = "list";
            link.Send(command, common::CancellationToken(),
                      [&](Result<tov::CommandReply> r) { sent.set_value(r); });
        });
        const auto reply = sent.get_future().get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "The TOV host did not answer within 1 s.");
        events = recorder.WaitFor(4);
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[3],
                  "lost: Not connected to the host. The TOV host did not answer within 1 s.");
        // Further connections get their snapshot but no answer to the question.
        ASSERT_TRUE(TwoMoreTries(streams));
        EXPECT_EQ(recorder.WaitFor(5, std::chrono::seconds(0)).size(), 4u);
        PauseOn(ui, link);
    }
    release = true;
    EXPECT_TRUE(recorder.AllOnInterface());
}

// A command that runs out of time while the host answers everything else is that command's
// failure alone: the question asked at once is answered, nothing is reported lost, and the next
// command is answered on the same connection.
TEST(ShellLink, ACommandThatRunsOutOfTimeFailsAloneWhileTheHostAnswers) {
    std::atomic<bool> release{false};
    std::atomic<int> streams{0};
    std::atomic<int> probes{0};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) {
            ++streams;
            testing::FakeHost::Write(socket, std::string(kStreamHead) + std::string(kSnapshot7));
        } else if (request.find("\"terminal-list\"") != std::string::npos) {
            ++probes;
            testing::FakeHost::Write(socket,
                                     testing::FakeHost::Reply(200, "OK", R"({"terminals":[]})"));
            return;
        } else if (request.find("\"status\"") != std::string::npos) {
            testing::FakeHost::Write(socket,
                                     testing::FakeHost::Reply(200, "OK", R"({"accepted":true})"));
            return;
        } else {
            testing::FakeHost::Write(socket, kNeverEnds);
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::milliseconds(10);
        options.CommandLimit = std::chrono::milliseconds(300);
        options.FirstLineLimit = std::chrono::milliseconds(300);
        options.QuietLimit = std::chrono::seconds(30);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        ui.Post()([&] { link.Watch("/p"); });
        ASSERT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"connected", "snapshot 7"}));
        const auto send = [&](std::string action) { return SendOn(ui, link, std::move(action)); };
        const auto listed = send("list");
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().kind, ErrorKind::TimedOut);
        // The question goes out at once (the spell is 30 s) and is answered.
        const auto asked = Clock::now();
        while (probes == 0 && Clock::now() - asked < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(probes.load(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(recorder.WaitFor(3, std::chrono::seconds(0)).size(), 2u);
        EXPECT_EQ(streams.load(), 1);
        const auto status = send("status");
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_TRUE(status->accepted);
        PauseOn(ui, link);
    }
    release = true;
    EXPECT_TRUE(recorder.AllOnInterface());
}

// A host that never answers is reported lost once: the tries after it that find it as silent
// leave the text alone, and nothing says connected in between.
TEST(ShellLink, ASilentHostIsReportedOnceWhileItStaysSilent) {
    std::atomic<bool> release{false};
    std::atomic<int> streams{0};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) ++streams;
        testing::FakeHost::Write(socket, kStreamHead);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::milliseconds(10);
        options.FirstLineLimit = std::chrono::milliseconds(200);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        ui.Post()([&] { link.Watch("/p"); });
        const auto started = Clock::now();
        while (streams < 4 && Clock::now() - started < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(streams.load(), 4);
        EXPECT_EQ(recorder.WaitFor(2, std::chrono::seconds(0)),
                  (std::vector<std::string>{
                      "lost: Not connected to the host. The TOV host did not answer within 1 s."}));
        PauseOn(ui, link);
    }
    release = true;
}

// A host that sent its snapshot and then stops answering, while nothing waits on it: the link
// notices within its quiet spell and the probe's limit, says so once through the tries that
// find it as silent, and is connected again as soon as the host answers. A healthy quiet host
// is asked once per spell and never counted as lost.
TEST(ShellLink, AHostThatStallsAfterItsSnapshotIsLostWithNothingInFlight) {
    std::atomic<bool> release{false};
    std::atomic<bool> stalled{false};
    std::atomic<int> streams{0};
    std::atomic<int> probes{0};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) {
            ++streams;
            testing::FakeHost::Write(socket, kStreamHead);
            if (!stalled) testing::FakeHost::Write(socket, kSnapshot7);
        } else {
            if (request.find("\"terminal-list\"") != std::string::npos) ++probes;
            if (!stalled) {
                testing::FakeHost::Write(
                    socket, testing::FakeHost::Reply(200, "OK", R"({"terminals":[]})"));
                return;
            }
            testing::FakeHost::Write(socket, kNeverEnds);
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::milliseconds(10);
        options.QuietLimit = std::chrono::milliseconds(100);
        options.FirstLineLimit = std::chrono::milliseconds(300);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        ui.Post()([&] { link.Watch("/p"); });
        ASSERT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"connected", "snapshot 7"}));

        // Healthy and quiet for a second: asked about once per spell, still connected.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(recorder.WaitFor(3, std::chrono::seconds(0)).size(), 2u);
        EXPECT_GE(probes.load(), 3);
        EXPECT_LE(probes.load(), 12);
        EXPECT_EQ(streams.load(), 1);

        // Stalled with nothing in flight: lost within the spell and the probe's limit.
        stalled = true;
        const auto stall = Clock::now();
        auto events = recorder.WaitFor(3, std::chrono::seconds(10));
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2],
                  "lost: Not connected to the host. The TOV host did not answer within 1 s.");
        EXPECT_LT(Clock::now() - stall, std::chrono::seconds(3));

        // Two more tries find it as silent: nothing changes.
        ASSERT_TRUE(TwoMoreTries(streams));
        EXPECT_EQ(recorder.WaitFor(4, std::chrono::seconds(0)).size(), 3u);

        // The host answers again: connected.
        stalled = false;
        events = recorder.WaitFor(4, std::chrono::seconds(10));
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[3], "connected");
        PauseOn(ui, link);
    }
    release = true;
    EXPECT_TRUE(recorder.AllOnInterface());
}

// The quick limit is only for the verbs the host answers at once: a commit, whose host runs the
// user's Git hooks, gets the host's own limit and more, and its late reply arrives.
TEST(ShellLink, ALongVerbWaitsForTheHostsOwnLimit) {
    std::atomic<bool> release{false};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) {
            testing::FakeHost::Write(socket, std::string(kStreamHead) + std::string(kSnapshot7));
        } else if (request.find("\"git-commit\"") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            testing::FakeHost::Write(
                socket, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n{\"accepted\":true}");
            return;
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::milliseconds(10);
        options.CommandLimit = std::chrono::milliseconds(300);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        ui.Post()([&] { link.Watch("/p"); });
        ASSERT_GE(recorder.WaitFor(2).size(), 2u);
        const auto send = [&](std::string action) { return SendOn(ui, link, std::move(action)); };
        const auto committed = send("git-commit");
        ASSERT_TRUE(committed) << committed.error().message;
        EXPECT_TRUE(committed->accepted);
        const auto focused = send("focus");
        ASSERT_FALSE(focused);
        EXPECT_EQ(focused.error().message, "The TOV host did not answer within 1 s.");
        PauseOn(ui, link);
    }
    release = true;
}

TEST(CommandLimits, TheLongVerbsGetTheHostsLimitAndAMargin) {
    using std::chrono::seconds;
    struct Case {
        std::string_view action;
        seconds at_least;
    };
    for (const Case& c : {Case{"git-commit", seconds(75)}, Case{"git-push", seconds(75)},
                          Case{"git-worktree-create", seconds(75)}, Case{"send", seconds(75)}}) {
        EXPECT_GE(CommandLimits::For(c.action), c.at_least + CommandLimits::kMargin) << c.action;
        EXPECT_EQ(CommandLimits::For(c.action, std::chrono::milliseconds(300)),
                  CommandLimits::For(c.action))
            << c.action;
    }
    // The verbs whose work grows with the user's data wait as long as the host answers.
    for (const std::string_view grows :
         {"git-inspect", "git-detail", "git-commit-diff", "git-set-base", "git-artifacts-clean",
          "git-scratch-clean", "git-worktree-clean-merged", "git-worktree-remove",
          "git-worktree-merge", "storage-compact", "storage-stats"}) {
        EXPECT_TRUE(CommandLimits::GrowsWithData(grows)) << grows;
        EXPECT_EQ(CommandLimits::For(grows), std::chrono::milliseconds(0)) << grows;
        EXPECT_EQ(CommandLimits::For(grows, std::chrono::milliseconds(300)),
                  std::chrono::milliseconds(0))
            << grows;
    }
    for (const std::string_view quick : {"focus", "list", "page", "board-write", "terminal-list"}) {
        EXPECT_FALSE(CommandLimits::GrowsWithData(quick)) << quick;
        EXPECT_EQ(CommandLimits::For(quick), seconds(15)) << quick;
        EXPECT_EQ(CommandLimits::For(quick, std::chrono::milliseconds(300)),
                  std::chrono::milliseconds(300))
            << quick;
    }
}

// A connection that was up and ended is looked for again at once, not after the retry delay;
// one that ends again soon after waits the delay, so a host that keeps ending its connections
// is not asked in a loop.
TEST(ShellLink, AConnectionThatEndsIsLookedForAgainAtOnceButNotInALoop) {
    std::atomic<bool> release{false};
    std::atomic<int> streams{0};
    FakeHostBundle fake([&](const std::string& request, int socket) {
        if (request.starts_with("GET /events")) {
            // Every event stream sends its snapshot and ends.
            ++streams;
            testing::FakeHost::Write(socket, std::string(kStreamHead) + std::string(kSnapshot7));
            return;
        }
        testing::FakeHost::Write(socket, kNeverEnds);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    InterfaceThread ui;
    Recorder recorder;
    {
        ShellLink::Options options;
        options.RetryDelay = std::chrono::seconds(3);
        ShellLink link(fake.Connector(), ui.Post(), "Information", options);
        link.SetHandlers(recorder.Handlers(ui));
        // The connections made, by the events that tell them (a snapshot may not outlive the
        // end of its stream).
        const auto connections = [&](std::size_t at_least) {
            for (std::size_t n = 1;; ++n) {
                const auto events = recorder.WaitFor(n, std::chrono::seconds(10));
                const auto made = static_cast<std::size_t>(std::ranges::count(events, "connected"));
                if (made >= at_least || events.size() < n) return made;
            }
        };
        const auto started = Clock::now();
        ui.Post()([&] { link.Watch("/p"); });
        EXPECT_GE(connections(2), 2u);
        // The second connection came before the retry delay could have passed.
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
        // Its end is tried again only after the delay.
        const auto second = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(streams.load(), 2) << "a third connection within 1.5 s";
        // (That one ends too, long after the first try made at once: the next is made at once.)
        EXPECT_GE(connections(3), 3u);
        EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(2500));
        PauseOn(ui, link);
    }
    release = true;
    EXPECT_TRUE(recorder.AllOnInterface());
}

TEST(ShellLink, ReconnectsToANewHostAfterTheHostIsKilled) {
    // The host the connector starts takes this process's environment: a home of the test's own.
    const test_support::PrivateHome home;
    test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    TovPaths paths;
    paths.Root = bundle.data_dir().string();
    paths.Address = bundle.socket_path().string();
    auto connector = std::make_shared<const HostConnector>(paths, bundle.root());
    InterfaceThread ui;
    Recorder recorder;
    ShellLink link(connector, ui.Post(), "Information", {});
    link.SetHandlers(recorder.Handlers(ui));
    const fs::path project = bundle.root();
    ui.Post()([&] { link.Watch(project.string()); });
    auto events = recorder.WaitFor(2);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "connected");
    EXPECT_TRUE(events[1].starts_with("snapshot ")) << events[1];
    std::promise<std::string> first_id;
    ui.Post()([&] { first_id.set_value(link.ClientId()); });
    const std::string id = first_id.get_future().get();

    const auto host =
        AtomicJsonFile::TryRead<HostInstance>(bundle.host_json(), LocalJsonContext::Default);
    ASSERT_TRUE(host);
    ::kill(host->pid, SIGKILL);
    std::size_t lost = 0;
    for (std::size_t n = events.size() + 1; lost == 0 && n < 50; ++n) {
        events = recorder.WaitFor(n);
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].starts_with("lost: ")) lost = i;
        }
    }
    ASSERT_NE(lost, 0u);
    EXPECT_EQ(events[lost], "lost: Not connected to the host. Host disconnected.");
    events = recorder.WaitFor(lost + 2);
    ASSERT_GE(events.size(), lost + 2);
    EXPECT_EQ(events[lost + 1], "connected");
    std::promise<std::string> second_id;
    ui.Post()([&] { second_id.set_value(link.ClientId()); });
    EXPECT_NE(second_id.get_future().get(), id);
    const auto next =
        AtomicJsonFile::TryRead<HostInstance>(bundle.host_json(), LocalJsonContext::Default);
    ASSERT_TRUE(next);
    EXPECT_NE(next->pid, host->pid);
    EXPECT_TRUE(recorder.AllOnInterface());
}

}  // namespace
}  // namespace brelk::desktop
