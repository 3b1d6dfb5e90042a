#pragma once

// The event-stream lines of each project, built once per hub revision and shared by
// every stream of that project.
//
//     auto line = co_await lines.at_least(context, "/p", revision, ended);
//     send(carries_providers ? *line->with_providers : *line->without_providers);
//
// One stream builds a missing line (on the blocking pool, off the threads that answer
// requests); the others of its project wait for it and take the same bytes.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"

namespace brelk::host {

struct HostContext;

// One project's snapshot as event-stream lines (compact JSON and a line feed).
struct ProjectLine {
    std::uint64_t revision = 0;                     // the hub's revision it shows
    std::optional<std::int64_t> providers_revision;  // the connections' revision in it, if any
    std::shared_ptr<const std::string> with_providers;
    std::shared_ptr<const std::string> without_providers;
};

class ProjectLines {
  public:
    ProjectLines();
    ~ProjectLines();
    ProjectLines(const ProjectLines&) = delete;
    ProjectLines& operator=(const ProjectLines&) = delete;

    // The project's line of `revision` or a later one; nothing when `ended` fired first
    // or the view could not be written. The project is held by value: the coroutine may run
    // after the caller's argument is gone.
    boost::asio::awaitable<std::shared_ptr<const ProjectLine>> at_least(std::shared_ptr<const HostContext> context,
                                                                        std::string project,
                                                                        std::uint64_t revision,
                                                                        common::CancellationToken ended);

    // Projects with a line kept now (for tests).
    std::size_t size() const;

  private:
    struct Entry;
    std::shared_ptr<Entry> entry(const std::string& project);

    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Entry>, std::less<>> entries_;
};

// Builds the project's line now, on the calling thread; throws when the view cannot be
// written.
ProjectLine build_project_line(const HostContext& context, const std::string& project);

}  // namespace brelk::host
