#include "brelk/tov_host/project_lines.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "brelk/common/blocking.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/common/watch.hpp"
#include "brelk/tov_host/host_context.hpp"
#include "brelk/tov_host/session_hub.hpp"

namespace brelk::host {

namespace asio = boost::asio;

// What a project's feed and its building task share.
struct ProjectFeed::Shared {
    explicit Shared(common::CancellationToken ends) : ended(std::move(ends)) {}

    // The newest line (none before the first), or the mark that a view could not be
    // written, after which no line comes.
    struct Latest {
        std::shared_ptr<const ProjectLine> line;
        bool failed = false;
    };
    common::Watch<Latest> latest;
    // Fires when the last holder of the feed has gone or the host stops.
    common::CancellationToken ended;

    // The newest revision a stream has asked for, and the call that it asked: a line is
    // built only once a stream is ready to take it, so streams that are behind writing
    // their lines cost no builds.
    std::mutex mutex;
    std::uint64_t wanted = 0;
    common::Notify asked;

    void ask(std::uint64_t revision) {
        {
            const std::lock_guard lock(mutex);
            wanted = std::max(wanted, revision);
        }
        asked.notify_one();
    }
    bool wants_past(std::uint64_t revision) {
        const std::lock_guard lock(mutex);
        return wanted > revision;
    }
};

namespace {

// The project's line; none when the view cannot be written.
std::shared_ptr<const ProjectLine> try_build_line(const HostContext& context, const std::string& project) {
    try {
        return std::make_shared<const ProjectLine>(build_project_line(context, project));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Builds the project's line at once, and again once a stream wants a newer one and the
// hub's revision has moved past the one the last line shows, until the feed ends.
// Several changes during one build give one line. It runs on the blocking pool, so a
// build takes no thread that answers requests and needs no hand-off to one and back.
asio::awaitable<void> build_lines(std::shared_ptr<ProjectFeed::Shared> shared,
                                  std::shared_ptr<const HostContext> context, std::string project) {
    auto& revisions = context->hub->revisions();
    while (!shared->ended.is_cancelled()) {
        auto line = try_build_line(*context, project);
        if (!line) {
            shared->latest.send({nullptr, true});
            co_return;
        }
        const std::uint64_t shown = line->revision;
        shared->latest.send({std::move(line), false});
        while (!shared->wants_past(shown)) {
            if (!co_await shared->asked.wait(shared->ended)) co_return;
        }
        auto current = revisions.borrow();
        while (current.value == shown) {
            auto next = co_await revisions.changed(current.version, shared->ended);
            if (!next) co_return;
            current = *next;
        }
    }
}

}  // namespace

ProjectFeed::ProjectFeed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ProjectFeed::~ProjectFeed() { shared_->ended.cancel(); }

asio::awaitable<std::shared_ptr<const ProjectLine>> ProjectFeed::at_least(std::uint64_t revision,
                                                                          common::CancellationToken ended) {
    const std::shared_ptr<Shared> shared = shared_;
    auto seen = shared->latest.borrow();
    for (;;) {
        if (seen.value.failed) co_return nullptr;
        if (seen.value.line && seen.value.line->revision >= revision) co_return seen.value.line;
        shared->ask(revision);
        auto next = co_await shared->latest.changed(seen.version, ended);
        if (!next) co_return nullptr;
        seen = std::move(*next);
    }
}

ProjectLines::ProjectLines() = default;
ProjectLines::~ProjectLines() = default;

std::shared_ptr<ProjectFeed> ProjectLines::join(std::shared_ptr<const HostContext> context, const std::string& project,
                                                const asio::any_io_executor& executor) {
    std::shared_ptr<ProjectFeed> made;
    std::shared_ptr<ProjectFeed::Shared> shared;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = feeds_.find(project); found != feeds_.end()) {
            if (auto kept = found->second.lock()) return kept;
        }
        std::erase_if(feeds_, [](const auto& item) { return item.second.expired(); });
        shared = std::make_shared<ProjectFeed::Shared>(context->stop.token().child());
        made = std::make_shared<ProjectFeed>(shared);
        feeds_[project] = made;
    }
    const auto where = context->blocking ? context->blocking->executor() : executor;
    asio::co_spawn(where, build_lines(std::move(shared), std::move(context), project), asio::detached);
    return made;
}

std::size_t ProjectLines::size() const {
    const std::lock_guard lock(mutex_);
    std::size_t alive = 0;
    for (const auto& item : feeds_) alive += item.second.expired() ? 0 : 1;
    return alive;
}

namespace {

// The line with the providers in the place of their null. The key is the snapshot's
// own, right before its project: no record inside a snapshot has a key of that name,
// and no text holds an unescaped quote.
std::string with_providers(const std::string& bare, std::string_view providers) {
    constexpr std::string_view kKey = "\"providers\":";
    constexpr std::string_view kNull = "null";
    const auto at = bare.find("\"providers\":null,\"project\":");
    if (at == std::string::npos) throw std::runtime_error("The snapshot line has no providers.");
    std::string line;
    line.reserve(bare.size() + providers.size());
    line.append(bare, 0, at + kKey.size());
    line.append(providers);
    line.append(bare, at + kKey.size() + kNull.size());
    return line;
}

}  // namespace

ProjectLine build_project_line(const HostContext& context, const std::string& project) {
    tov::ProjectView view = session_hub::build_project_view(*context.hub, project, std::nullopt);
    ProjectLine line;
    line.revision = static_cast<std::uint64_t>(view.revision);
    // The snapshot is written once; the providers alone are written for the other form.
    const std::optional<tov::ProviderState> providers = std::exchange(view.providers, std::nullopt);
    std::string bare;
    bare.reserve(4096);
    view.serialize(bare);
    bare.push_back('\n');
    line.without_providers = std::make_shared<const std::string>(std::move(bare));
    if (!providers) {
        line.with_providers = line.without_providers;
        return line;
    }
    line.providers_revision = providers->revision;
    std::string written;
    providers->serialize(written);
    line.with_providers = std::make_shared<const std::string>(with_providers(*line.without_providers, written));
    return line;
}

}  // namespace brelk::host
