#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "brelk/shell/runner.hpp"

namespace brelk::shell {

namespace asio = boost::asio;

namespace {

// Owns the run threads started for one execution context. When the context shuts down
// (its destructor), every run still going is cancelled and its thread joined, so that no
// thread completes a handler on a context that no longer exists.
class RunThreads final : public asio::execution_context::service {
  public:
    using key_type = RunThreads;
    static inline asio::execution_context::id id;

    explicit RunThreads(asio::execution_context& context)
        : asio::execution_context::service(context) {}
    ~RunThreads() override { join_all(); }
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;

    // Starts `body` on a new thread; `token` stops it when the context shuts down.
    template <class Body>
    void start(common::CancellationToken token, Body body) {
        const std::lock_guard lock(mutex_);
        std::erase_if(threads_, [](Entry& entry) {
            if (!*entry.done) return false;
            entry.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([body = std::move(body), done]() mutable {
            body();
            done->store(true);
        });
        threads_.push_back(Entry{std::move(thread), std::move(done), std::move(token)});
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        common::CancellationToken token;
    };

    void shutdown() override { join_all(); }

    void join_all() {
        std::list<Entry> threads;
        {
            const std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& entry : threads) entry.token.cancel();
        for (auto& entry : threads) entry.thread.join();
    }

    std::mutex mutex_;
    std::list<Entry> threads_;
};

// Starts the blocking run on a thread of its own and completes the handler on its executor.
struct StartRun {
    std::shared_ptr<const ShellRunner> runner;
    common::CancellationToken token;

    template <class Handler>
    void operator()(Handler handler, ShellRunRequest request) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([token = token](asio::cancellation_type) { token.cancel(); });
        }
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto& threads = asio::use_service<RunThreads>(
            asio::query(work.get_executor(), asio::execution::context));
        // Shared so that the handler survives when the thread cannot be started.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto complete = [shared, work](ShellOutcome outcome) mutable {
            // The guard travels with the completion and is released on the executor: once
            // the handler has run, the program may end and destroy the executor's context
            // while this thread still unwinds, so nothing here may touch it after the post.
            auto executor =
                asio::prefer(work.get_executor(), asio::execution::outstanding_work.untracked);
            asio::post(executor,
                       [shared, outcome = std::move(outcome), work = std::move(work)]() mutable {
                           work.reset();
                           std::move (*shared)(std::move(outcome));
                       });
        };
        try {
            threads.start(token, [runner = runner, request = std::move(request),
                                  complete]() mutable { complete(runner->run_blocking(request)); });
        } catch (const std::system_error& e) {
            complete(std::unexpected(
                ShellError::message(std::string("Shell run task failed: ") + e.what())));
        }
    }
};

// Fires the run's token when the awaiting coroutine ends, so that abandoning the operation
// kills the process; after a completed run it changes nothing.
struct CancelOnExit {
    common::CancellationToken token;
    ~CancelOnExit() { token.cancel(); }
};

asio::awaitable<ShellOutcome> run_on_thread(std::shared_ptr<const ShellRunner> runner,
                                            ShellRunRequest request) {
    // The run gets a token of its own that fires with the caller's token, with the
    // cancellation of this operation, or when the operation is abandoned.
    const common::CancellationToken internal = request.cancellation.child();
    const CancelOnExit cancel_on_exit{internal};
    request.cancellation = internal;
    StartRun start{std::move(runner), internal};
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>, void(ShellOutcome)>(
        std::move(start), asio::use_awaitable, std::move(request));
    ShellOutcome outcome = co_await std::move(operation);
    co_return outcome;
}

}  // namespace

boost::asio::awaitable<ShellOutcome> ShellRunner::run(ShellRunRequest request) const {
    return run_on_thread(shared_from_this(), std::move(request));
}

}  // namespace brelk::shell
