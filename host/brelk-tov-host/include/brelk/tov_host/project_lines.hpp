#pragma once

// The event-stream lines of each project, built once per hub revision and shared by
// every stream of that project.
//
//     auto feed = lines.join(context, "/p", executor);      // held while the stream lives
//     auto line = co_await feed->at_least(revision, ended);
//     send(carries_providers ? line->with_providers : line->without_providers);
//
// While a project has a stream, one task of its own builds the project's line once the
// hub's revision has moved and a stream is ready for a newer line, on the blocking pool
// (off the threads that answer requests, with no hand-off to them and back), and then
// wakes the project's streams, which all take the same bytes. A stream that does not
// read holds up neither the task nor the other streams.

#include <boost/asio/any_io_executor.hpp>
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

// The lines of one project, built while a stream holds this; the last holder to go
// ends the task that builds them.
class ProjectFeed {
  public:
    struct Shared;
    explicit ProjectFeed(std::shared_ptr<Shared> shared);
    ~ProjectFeed();
    ProjectFeed(const ProjectFeed&) = delete;
    ProjectFeed& operator=(const ProjectFeed&) = delete;

    // The project's line of `revision` or a later one; nothing when `ended` fired first,
    // the view could not be written or the host stopped.
    boost::asio::awaitable<std::shared_ptr<const ProjectLine>> at_least(std::uint64_t revision,
                                                                        common::CancellationToken ended);

  private:
    std::shared_ptr<Shared> shared_;
};

class ProjectLines {
  public:
    ProjectLines();
    ~ProjectLines();
    ProjectLines(const ProjectLines&) = delete;
    ProjectLines& operator=(const ProjectLines&) = delete;

    // The feed of the project's lines: the one its other streams hold, or a new one
    // whose building task starts on the host's blocking pool (on `executor` without one).
    std::shared_ptr<ProjectFeed> join(std::shared_ptr<const HostContext> context, const std::string& project,
                                      const boost::asio::any_io_executor& executor);

    // Projects with a feed held now (for tests).
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<ProjectFeed>, std::less<>> feeds_;
};

// Builds the project's line now, on the calling thread; throws when the view cannot be
// written.
ProjectLine build_project_line(const HostContext& context, const std::string& project);

}  // namespace brelk::host
