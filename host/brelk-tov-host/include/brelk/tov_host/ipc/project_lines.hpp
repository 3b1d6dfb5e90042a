#pragma once

// The event-stream lines of each project, built once per hub revision and shared by
// every stream of that project.
//
//     auto stream = lines.open(context, "/p", executor);
//     while (auto line = co_await stream->next(gone)) send(*line->without_providers);
//
// While a project has a stream, one task of its own waits for the hub's revision to move,
// builds the project's line (on the blocking pool, off the threads that answer requests)
// once a stream waits for a newer line, and hands the same bytes to every stream: a
// change wakes each stream once, or, for a stream that writes its lines in place,
// writes them from the task's thread without waking it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"

namespace brelk::host::ipc {

struct HostContext;

// One project's snapshot as event-stream lines (compact JSON and a line feed).
struct ProjectLine {
    std::uint64_t revision = 0;                      // the hub's revision it shows
    std::optional<std::int64_t> providers_revision;  // the connections' revision in it, if any
    std::shared_ptr<const std::string> with_providers;
    std::shared_ptr<const std::string> without_providers;
};

class ProjectLines;

// Takes a newer line for a stream that waits, on the thread of the project's task: a
// line taken whole leaves the stream waiting, asleep; one held (written in part, or the
// write failed) wakes it with that line counted as handed out; one refused wakes it to
// take the line itself.
class LineWriter {
  public:
    enum class Took { whole, held, refused };
    virtual Took write(const ProjectLine& line) = 0;

  protected:
    ~LineWriter() = default;
};

// One stream's hold on its project's lines; the project's task ends with its last stream.
class ProjectStream {
  public:
    struct Entry;
    ProjectStream(std::shared_ptr<ProjectLines> lines, std::shared_ptr<Entry> entry,
                  std::uint64_t wanted);
    ~ProjectStream();
    ProjectStream(const ProjectStream&) = delete;
    ProjectStream& operator=(const ProjectStream&) = delete;

    // The first line at once (of the hub's revision when the stream was opened, or a later
    // one), then each newer line, the latest when several came while the stream was busy;
    // nothing once `ended` fired, the host stops or a line could not be built.
    boost::asio::awaitable<std::shared_ptr<const ProjectLine>> next(
        common::CancellationToken ended);
    // As next, and while it waits after its first line the project's task hands each
    // newer line to `writer`; the line it returns after one held is that line.
    boost::asio::awaitable<std::shared_ptr<const ProjectLine>> next(common::CancellationToken ended,
                                                                    LineWriter& writer);

  private:
    boost::asio::awaitable<std::shared_ptr<const ProjectLine>> take(common::CancellationToken ended,
                                                                    LineWriter* writer);

    std::shared_ptr<ProjectLines> lines_;
    std::shared_ptr<Entry> entry_;
    std::uint64_t wanted_;     // the least revision of the first line
    std::uint64_t taken_ = 0;  // the version of the line last handed out
};

class ProjectLines : public std::enable_shared_from_this<ProjectLines> {
  public:
    ProjectLines();
    ~ProjectLines();
    ProjectLines(const ProjectLines&) = delete;
    ProjectLines& operator=(const ProjectLines&) = delete;

    // A stream of the project's lines; starts the project's task on `executor` when the
    // project has no other stream. The context must hold these lines.
    std::unique_ptr<ProjectStream> open(std::shared_ptr<const HostContext> context,
                                        const std::string& project,
                                        const boost::asio::any_io_executor& executor);

    // Projects with a stream now (for tests).
    std::size_t size() const;

  private:
    friend class ProjectStream;
    void close(const std::shared_ptr<ProjectStream::Entry>& entry);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ProjectStream::Entry>, std::less<>> entries_;
};

// Builds the project's line now, on the calling thread; throws when the view cannot be
// written.
ProjectLine build_project_line(const HostContext& context, const std::string& project);

}  // namespace brelk::host::ipc
