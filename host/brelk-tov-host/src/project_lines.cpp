/*
 * Builds the serialized event line of a project and lets concurrent callers share it, so one of
 * them builds while the others wait. A caller takes the kept line if it is new enough, else claims
 * the build through a flag, else sleeps until the line is sent again and starts over. A registry
 * of weak pointers leads callers of the same project to the same entry.
 */
#include "brelk/tov_host/project_lines.hpp"

#include "brelk/common/blocking.hpp"
#include "brelk/common/watch.hpp"
#include "brelk/tov_host/host_context.hpp"
#include "brelk/tov_host/session_hub.hpp"

namespace brelk::host {

namespace asio = boost::asio;

// The line kept for one project, and whether a stream is building the next one. Streams
// of the project hold it; the registry only points at it.
struct ProjectLines::Entry {
    common::Watch<std::shared_ptr<const ProjectLine>> line;
    std::mutex mutex;
    bool building = false;
};

ProjectLines::ProjectLines() = default;
ProjectLines::~ProjectLines() = default;

// Lookup and creation share one lock, so two callers cannot make separate entries for a project.
// Expired entries are cleared only when a new one is made, which is why size() counts the live
// ones.
std::shared_ptr<ProjectLines::Entry> ProjectLines::entry(const std::string& project) {
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(project); found != entries_.end()) {
        if (auto kept = found->second.lock()) return kept;
    }
    std::erase_if(entries_, [](const auto& item) { return item.second.expired(); });
    auto made = std::make_shared<Entry>();
    entries_[project] = made;
    return made;
}

std::size_t ProjectLines::size() const {
    const std::lock_guard lock(mutex_);
    std::size_t alive = 0;
    for (const auto& item : entries_) alive += item.second.expired() ? 0 : 1;
    return alive;
}

ProjectLine build_project_line(const HostContext& context, const std::string& project) {
    tov::ProjectView view = session_hub::build_project_view(*context.hub, project, std::nullopt);
    ProjectLine line;
    line.revision = static_cast<std::uint64_t>(view.revision);
    std::string text;
    text.reserve(4096);
    view.serialize(text);
    text.push_back('\n');
    line.with_providers = std::make_shared<const std::string>(std::move(text));
    // The revision is read before the providers are reset, and the view is then serialized again
    // without them. A view that has none shares one string for both forms and leaves
    // providers_revision empty.
    if (view.providers) {
        line.providers_revision = view.providers->revision;
        view.providers.reset();
        std::string bare;
        bare.reserve(line.with_providers->size());
        view.serialize(bare);
        bare.push_back('\n');
        line.without_providers = std::make_shared<const std::string>(std::move(bare));
    } else {
        line.without_providers = line.with_providers;
    }
    return line;
}

asio::awaitable<std::shared_ptr<const ProjectLine>> ProjectLines::at_least(std::shared_ptr<const HostContext> context,
                                                                           std::string project,
                                                                           std::uint64_t revision,
                                                                           common::CancellationToken ended) {
    // Keeps the entry and its line alive during this call; the registry's weak pointer would not.
    const std::shared_ptr<Entry> kept = entry(project);
    for (;;) {
        const auto seen = kept->line.borrow();
        if (seen.value && seen.value->revision >= revision) co_return seen.value;
        bool mine = false;
        {
            const std::lock_guard lock(kept->mutex);
            if (!kept->building) kept->building = mine = true;
        }
        if (!mine) {
            // Waits from the version borrowed before the flag was read. A fresh version could
            // already include the awaited line, and the caller would sleep past it.
            if (!co_await kept->line.changed(seen.version, ended)) co_return nullptr;
            continue;
        }
        // Whatever happens to this stream, the others wake and one of them builds next.
        struct Done {
            Entry& entry;
            std::shared_ptr<const ProjectLine> line;
            ~Done() {
                {
                    // The flag is cleared before the send. In the other order a woken caller could
                    // still find it set and wait again with nobody building.
                    const std::lock_guard lock(entry.mutex);
                    entry.building = false;
                }
                // After a failed build the old line is sent again, just to wake the waiters; they
                // find it too old, and one of them claims the build.
                entry.line.send(line ? line : entry.line.borrow().value);
            }
        } done{*kept, nullptr};
        // Copies the context and the project, since it may run on another thread. An exception
        // becomes a null line, which ends the stream of the caller that built it.
        auto build = [context, project] {
            try {
                return std::make_shared<const ProjectLine>(build_project_line(*context, project));
            } catch (const std::exception&) {
                return std::shared_ptr<const ProjectLine>();
            }
        };
        if (context->blocking) {
            done.line = co_await common::run_blocking(*context->blocking, std::move(build));
        } else {
            done.line = build();
        }
        co_return done.line;
    }
}

}  // namespace brelk::host
