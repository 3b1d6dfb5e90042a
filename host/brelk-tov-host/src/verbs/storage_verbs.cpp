#include "verbs/storage_verbs.hpp"

#include <exception>
#include <utility>

#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "maintenance/retention.hpp"
#include "sessions/hub_blocking.hpp"

namespace brelk::host::verbs::storage_verbs {

namespace asio = boost::asio;

namespace {

std::chrono::system_clock::time_point now_of(const Clock& clock) {
    return clock ? clock() : std::chrono::system_clock::now();
}

tov::codec::UtcTime utc(std::chrono::system_clock::time_point time) {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

std::shared_ptr<stores::UsageDb> usage_store(const sessions::SessionHub& hub) {
    const auto& stores = hub.services().maintenance;
    return stores ? stores->usage : nullptr;
}

tov::CommandReply usage_reply(stores::UsageDb* usage, const tov::TovCommand& command,
                              tov::codec::UtcTime now) {
    tov::CommandReply reply;
    reply.usage = usage ? usage->usage_stats(command.usage_query.value_or(tov::UsageQuery{}), now)
                        : stores::usage_db::default_report();
    return reply;
}

// Runs the measurement on the blocking pool; a worker that ends abnormally gives its
// text as the verb's error.
template <class Measure>
asio::awaitable<links::CommandOutcome> storage_reply(sessions::SessionHub& hub, Measure measure,
                                                     bool accepted) {
    tov::StorageSummary summary;
    try {
        summary = co_await sessions::run_on_hub_pool(hub, std::move(measure));
    } catch (const std::exception& e) {
        co_return fail(ErrorKind::Internal, e.what());
    }
    tov::CommandReply reply;
    reply.storage = summary;
    reply.accepted = accepted;
    co_return reply;
}

}  // namespace

links::VerbHandler usage_stats_handler(Clock clock) {
    return [clock = std::move(clock)](
               sessions::SessionHub& hub,
               const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto usage = usage_store(hub);
        const auto now = utc(now_of(clock));
        auto work = [&usage, &command, now] { return usage_reply(usage.get(), command, now); };
        co_return co_await sessions::run_on_hub_pool(hub, std::move(work));
    };
}

links::VerbHandler usage_clear_handler(Clock clock) {
    return [clock = std::move(clock)](
               sessions::SessionHub& hub,
               const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto usage = usage_store(hub);
        const auto now = utc(now_of(clock));
        auto work = [&usage, &command, now] {
            if (usage) {
                std::optional<std::string> project;
                if (!command.all_projects) project = command.project;
                static_cast<void>(usage->clear_usage(project));
                usage->notify_changed();
            }
            return usage_reply(usage.get(), command, now);
        };
        co_return co_await sessions::run_on_hub_pool(hub, std::move(work));
    };
}

links::VerbHandler storage_stats_handler() {
    return [](sessions::SessionHub& hub,
              const tov::TovCommand&) -> asio::awaitable<links::CommandOutcome> {
        const auto data_dir = hub.services().data_dir;
        auto measure = [&data_dir] { return sessions::storage_stats(data_dir); };
        co_return co_await storage_reply(hub, std::move(measure), false);
    };
}

links::VerbHandler storage_compact_handler(Clock clock) {
    return [clock = std::move(clock)](
               sessions::SessionHub& hub,
               const tov::TovCommand&) -> asio::awaitable<links::CommandOutcome> {
        auto stores = hub.services().maintenance;
        if (!stores) {
            auto bare = std::make_shared<maintenance::MaintenanceStores>();
            bare->data_dir = hub.services().data_dir;
            stores = std::move(bare);
        }
        const auto now = now_of(clock);
        auto measure = [&hub, &stores, now] {
            return maintenance::compact_storage(hub, *stores, now);
        };
        co_return co_await storage_reply(hub, std::move(measure), true);
    };
}

}  // namespace brelk::host::verbs::storage_verbs
