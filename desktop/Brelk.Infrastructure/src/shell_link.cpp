#include "brelk/desktop/shell_link.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "brelk/desktop/cancel_timer.hpp"
#include "brelk/desktop/quiet_watch.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::desktop {

namespace {

constexpr std::chrono::seconds kStopBudget{10};
constexpr std::chrono::seconds kStopIfIdleBudget{5};

Error not_connected() {
    return Error::closed(std::string(TovText::Get(tov_keys::HostNotConnected)));
}

// What a quiet connection asks: a read of what the host holds in memory, answered at once.
constexpr std::string_view kProbeAction = tov::verbs::terminal_list;

}  // namespace

struct ShellLink::Core {
    std::shared_ptr<const HostConnector> connector;
    PostFunction post;
    std::string log_level;
    Options options;

    // Interface thread only.
    Handlers handlers;
    std::string client_id;
    std::optional<common::CancellationToken> watch;

    // The current connection's client: written on the interface thread, read by
    // terminal pumps on their workers.
    mutable std::mutex mutex;
    std::shared_ptr<const TovHostClient> client;
    // The current connection's own token, and why it was ended early (a command that got no
    // reply in time), under `mutex`.
    std::optional<common::CancellationToken> pass;
    std::optional<Error> pass_failure;
    // The current connection's watch for silence, once it is up (owned by the pass).
    QuietWatch* quiet = nullptr;
    // A pass got the host's first snapshot since the loop last reported a loss (loop thread only).
    std::atomic<bool> answered_since_lost{false};

    common::CancellationToken life;  // cancelled when the link goes
    std::vector<std::thread> loops;
    boost::asio::thread_pool workers{2};
    std::weak_ptr<Core> self;

    std::shared_ptr<const TovHostClient> Client() const {
        const std::lock_guard lock(mutex);
        return client;
    }
    void SetClient(std::shared_ptr<const TovHostClient> next) {
        const std::lock_guard lock(mutex);
        client = std::move(next);
    }

    // Posts `work` to the interface thread, where it runs unless the link is gone.
    void Post(std::function<void(Core&)> work) const {
        post([self = self, work = std::move(work)] {
            if (auto core = self.lock()) work(*core);
        });
    }

    // Runs `work` on the interface thread unless the token is cancelled first,
    // and waits for it (or for the cancellation).
    void RunOnInterface(const common::CancellationToken& token,
                        std::function<void(Core&)> work) const {
        struct Done {
            std::mutex mutex;
            std::condition_variable wake;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        const auto finish = [done] {
            {
                const std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->wake.notify_all();
        };
        const auto registration = token.on_cancel(finish);
        Post([token, work = std::move(work), finish](Core& core) {
            if (!token.is_cancelled()) work(core);
            finish();
        });
        std::unique_lock lock(done->mutex);
        done->wake.wait(lock, [&] { return done->done; });
    }

    // The host answered a command on `of`: its quiet spell starts again.
    void Heard(const std::shared_ptr<const TovHostClient>& of) {
        const std::lock_guard lock(mutex);
        if (client == of && quiet) quiet->Heard();
    }

    // A command on `of` got no answer in time: that command failed, and whether the host is lost
    // is for the quiet watch's question to tell, asked at once.
    void Doubt(const std::shared_ptr<const TovHostClient>& of) {
        const std::lock_guard lock(mutex);
        if (client == of && quiet) quiet->AskNow();
    }

    // Ends the current connection as lost with `error`, unless it has gone already.
    void EndPass(const std::shared_ptr<const TovHostClient>& of, Error error) {
        const std::lock_guard lock(mutex);
        if (client != of || !pass) return;
        if (!pass_failure) pass_failure = std::move(error);
        pass->cancel();
    }

    void Loop(const std::string& project, const common::CancellationToken& token) {
        // Whether the host was last reported lost for not answering: further tries that find it
        // still silent change nothing on screen, until it answers (Connected) or fails otherwise.
        bool reported_silent = false;
        // When the last try made at once after a lost connection started.
        std::chrono::steady_clock::time_point last_at_once{};
        while (!token.is_cancelled()) {
            const auto own = token.child();
            {
                const std::lock_guard lock(mutex);
                pass = own;
                pass_failure.reset();
            }
            // After a silence a snapshot alone does not show that the host answers again (a
            // host can still send its event stream while it answers nothing else): the pass
            // counts as up only once the host has answered a question too.
            auto error = Pass(project, own, reported_silent);
            if (token.is_cancelled()) return;
            {
                const std::lock_guard lock(mutex);
                if (pass_failure) error = ConnectError{std::move(*pass_failure), {}};
                pass.reset();
                pass_failure.reset();
            }
            if (error.Busy) {
                RunOnInterface(token, [desktop = error.Busy->Desktop](Core& core) {
                    if (core.handlers.PairedDesktopRequired)
                        core.handlers.PairedDesktopRequired(desktop);
                });
                return;
            }
            const bool silent = error.error.kind == ErrorKind::TimedOut;
            const bool answered = answered_since_lost.exchange(false);
            if (answered) reported_silent = false;
            const std::string message =
                std::string(TovText::Get(tov_keys::HostDisconnectedPrefix)) + error.error.message;
            const bool report = !(silent && reported_silent);
            RunOnInterface(token, [message, report](Core& core) {
                core.SetClient(nullptr);
                if (report && core.handlers.Lost) core.handlers.Lost(message);
            });
            reported_silent = silent;
            // A connection that was up and ended (the host went, or was replaced) is looked for
            // again at once: a host that is starting, or one to be started, is found without a
            // pause. Further tries that fail, a host that went silent and one that keeps ending
            // its connections (no sooner than the delay after the last such try) wait the delay.
            const auto now = std::chrono::steady_clock::now();
            if (answered && !silent && now - last_at_once >= options.RetryDelay) {
                last_at_once = now;
                continue;
            }
            if (!WaitFor(token, options.RetryDelay)) return;
        }
    }

    // One connection, from finding the host to the end of its event stream.
    ConnectError Pass(const std::string& project, const common::CancellationToken& token,
                      bool confirm) {
        auto host = connector->ConnectAsync(project, token);
        if (!host) return std::move(host.error());
        auto client = std::make_shared<const TovHostClient>(
            std::move(*host), TovHostClient::Options{
                                  .AcceptLanguage = options.AcceptLanguage,
                                  .Peer = {},
                                  .CommandLimit =
                                      [quick = options.CommandLimit,
                                       every = options.EveryCommandLimit](std::string_view action) {
                                          return every ? *every : CommandLimits::For(action, quick);
                                      },
                                  .FirstLineLimit = options.FirstLineLimit});
        const std::string id = platform::new_uuid_hex();
        // From the first snapshot on, a spell without a word from the host gets a question.
        std::unique_ptr<QuietWatch> watch;
        struct Unwatch {
            Core& core;
            ~Unwatch() {
                const std::lock_guard lock(core.mutex);
                core.quiet = nullptr;
            }
        };
        // The connection counts as up once the host has answered with its first snapshot: a host
        // that accepts and says nothing leaves the window as it was, not connected.
        const auto connected = [this, client, id, &token, &watch, &project] {
            answered_since_lost = true;
            watch = std::make_unique<QuietWatch>(
                QuietWatch::Options{.Quiet = options.QuietLimit},
                [this, client, &project](const common::CancellationToken& asked) {
                    return Probe(*client, project, asked);
                },
                [this, client](Error silence) { EndPass(client, std::move(silence)); });
            {
                const std::lock_guard lock(mutex);
                quiet = watch.get();
            }
            RunOnInterface(token, [client, id](Core& core) {
                core.SetClient(client);
                core.client_id = id;
                if (core.handlers.Connected) core.handlers.Connected();
            });
        };
        const Unwatch unwatch{*this};
        bool first = true;
        // Why the pass ended before it counted as up: the host's silence to the question.
        std::optional<Error> unconfirmed;
        FeedMarks marks;
        SnapshotBatch batch(
            [self = self, client, token](tov::ProjectView snapshot) {
                auto core = self.lock();
                if (!core || token.is_cancelled() || core->Client() != client) return;
                if (core->handlers.Snapshot) core->handlers.Snapshot(snapshot);
            },
            post, options.Window);
        auto end = client->Events(
            project, id,
            [&](tov::ProjectView snapshot) {
                if (token.is_cancelled() || unconfirmed) return;
                if (std::exchange(first, false)) {
                    if (confirm) {
                        if (auto answered = Probe(*client, project, token); !answered) {
                            unconfirmed = std::move(answered.error());
                            token.cancel();
                            return;
                        }
                    }
                    connected();
                }
                watch->Heard();
                // The feeds it moved are told at once: their rows can be read while it waits.
                if (auto moved = marks.Moved(snapshot); !moved.empty()) {
                    post([self = self, client, token, moved = std::move(moved)] {
                        auto core = self.lock();
                        if (!core || token.is_cancelled() || core->Client() != client) return;
                        if (core->handlers.FeedsMoved) core->handlers.FeedsMoved(moved);
                    });
                }
                batch.Post(std::move(snapshot));
            },
            token);
        if (unconfirmed) return ConnectError{std::move(*unconfirmed), {}};
        if (end)
            return ConnectError{
                Error::closed(std::string(TovText::Get(tov_keys::HostDisconnected))), {}};
        return ConnectError{std::move(end.error()), {}};
    }

    // Whether the host still answers: a question it answers at once, within the first-line limit.
    Status Probe(const TovHostClient& of, const std::string& project,
                 const common::CancellationToken& token) const {
        auto command = tov::TovCommand::For(project, std::string(kProbeAction));
        command.log_level = log_level;
        auto reply = of.CommandBlocking(command, token, options.FirstLineLimit);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return {};
    }

    // The host to send a stop request to: the current one, else the folder's.
    std::optional<HostInstance> StopTarget() const {
        if (auto current = Client()) return current->Instance();
        return HostDiscovery::Find(connector->Paths().Root);
    }
};

ShellLink::ShellLink(std::shared_ptr<const HostConnector> connector, PostFunction post,
                     std::string logLevel, Options options)
    : core_(std::make_shared<Core>()) {
    core_->connector = std::move(connector);
    core_->post = std::move(post);
    core_->log_level = std::move(logLevel);
    core_->options = std::move(options);
    core_->self = core_;
}

ShellLink::~ShellLink() {
    Pause();
    core_->life.cancel();
    for (auto& loop : core_->loops) loop.join();
    core_->workers.join();
}

void ShellLink::SetHandlers(Handlers handlers) { core_->handlers = std::move(handlers); }

void ShellLink::Watch(std::string project) {
    Pause();
    auto token = core_->life.child();
    core_->watch = token;
    core_->loops.emplace_back(
        [core = core_.get(), project = std::move(project), token] { core->Loop(project, token); });
}

void ShellLink::Pause() {
    if (core_->watch) core_->watch->cancel();
    core_->watch.reset();
    core_->SetClient(nullptr);
}

const std::string& ShellLink::ClientId() const { return core_->client_id; }

void ShellLink::Send(const tov::TovCommand& command, const common::CancellationToken& token,
                     std::function<void(Result<tov::CommandReply>)> done) {
    auto client = core_->Client();
    if (!client || !core_->watch) {
        core_->Post([done = std::move(done)](Core&) { done(std::unexpected(not_connected())); });
        return;
    }
    // Ends with the caller's token or with this connection's watch.
    auto linked = core_->watch->child();
    auto copy = command;
    copy.log_level = core_->log_level;
    boost::asio::post(core_->workers, [core = core_.get(), client, linked, token,
                                       copy = std::move(copy), done = std::move(done)]() mutable {
        const auto forward = token.on_cancel([linked] { linked.cancel(); });
        auto reply = client->CommandBlocking(copy, linked);
        if (reply) {
            core->Heard(client);
        } else if (reply.error().kind == ErrorKind::TimedOut) {
            core->Doubt(client);
        } else if (!linked.is_cancelled() && reply.error().kind == ErrorKind::Closed) {
            // The host is gone for this command (its socket removed, nobody listening): the
            // connection counts as lost, and is looked for again, so that the window's word that
            // it is not connected lasts only as long as that is true. Any other failure (a host
            // slow to take the connection, an error it answered) is this command's alone.
            core->EndPass(client, reply.error());
        }
        core->Post([reply = std::move(reply), done = std::move(done)](Core&) mutable {
            done(std::move(reply));
        });
    });
}

void ShellLink::Stop(std::string project, std::function<void(Status)> done) {
    auto host = core_->StopTarget();
    Pause();
    if (!host) {
        core_->Post([done = std::move(done)](Core&) { done({}); });
        return;
    }
    boost::asio::post(core_->workers, [core = core_.get(), host = std::move(*host),
                                       project = std::move(project),
                                       done = std::move(done)]() mutable {
        const CancelAfter budget(core->life, kStopBudget);
        const TovHostClient client(std::move(host),
                                   {.AcceptLanguage = core->options.AcceptLanguage});
        auto stopped = client.StopAsync(project, false, budget.Token());
        Status status;
        if (!stopped) status = std::unexpected(stopped.error());
        core->Post([status = std::move(status), done = std::move(done)](Core&) { done(status); });
    });
}

void ShellLink::StopIfIdleAsync(std::string project, std::function<void(bool)> done) {
    auto host = core_->StopTarget();
    if (!host) {
        core_->Post([done = std::move(done)](Core&) { done(true); });
        return;
    }
    boost::asio::post(core_->workers,
                      [core = core_.get(), host = std::move(*host), project = std::move(project),
                       done = std::move(done)]() mutable {
                          const CancelAfter budget(core->life, kStopIfIdleBudget);
                          const TovHostClient client(
                              std::move(host), {.AcceptLanguage = core->options.AcceptLanguage});
                          const auto stopped = client.StopAsync(project, true, budget.Token());
                          const bool accepted = stopped && *stopped;
                          core->Post([accepted, done = std::move(done)](Core&) { done(accepted); });
                      });
}

Result<TerminalStreamHandle> ShellLink::OpenTerminalStreamAsync(
    std::string_view terminalId, const common::CancellationToken& token) {
    auto client = core_->Client();
    if (!client) return std::unexpected(not_connected());
    return client->OpenTerminalStreamAsync(terminalId, token);
}

Status ShellLink::SendTerminalInputAsync(std::string_view terminalId, std::string_view bytes,
                                         const common::CancellationToken& token) {
    auto client = core_->Client();
    if (!client) return std::unexpected(not_connected());
    return client->SendTerminalInputAsync(terminalId, bytes, token);
}

Status ShellLink::ResizeTerminalAsync(std::string_view terminalId, std::int32_t columns,
                                      std::int32_t rows, const common::CancellationToken& token) {
    auto client = core_->Client();
    if (!client) return std::unexpected(not_connected());
    return client->ResizeTerminalAsync(terminalId, columns, rows, token);
}

}  // namespace brelk::desktop
