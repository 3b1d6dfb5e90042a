#include "brelk/tov_host/ipc/project_lines.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <utility>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/watch.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/ipc/host_context.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;

namespace {

// A stream asleep in next() whose newer lines the project's task writes in place; every
// field but `wake` under the entry's parked lock.
struct Parked {
    explicit Parked(LineWriter& line_writer, std::uint64_t taken_version)
        : writer(line_writer), taken(taken_version) {}
    LineWriter& writer;
    std::uint64_t taken;                      // the version of the line last handed out
    std::shared_ptr<const ProjectLine> held;  // the line its writer held, when one was
    bool awake = false;                       // woken: the task writes nothing more for it
    common::Watch<bool> wake{false};
};

}  // namespace

// What the streams of one project share: the latest line, how many streams wait for a
// newer one, the streams asleep whose lines the task writes, and the end of the
// project's task.
struct ProjectStream::Entry {
    std::string project;
    common::Watch<std::shared_ptr<const ProjectLine>> line{nullptr};  // none after a failed build
    std::atomic<std::size_t> waiting = 0;
    common::Watch<bool> demand{false};  // moves when a stream starts waiting
    common::CancellationToken ended;    // the last stream gone, the host's stop or a failed build
    std::size_t streams = 0;            // under the registry's lock
    std::mutex parked_mutex;
    std::vector<Parked*> parked;
};

namespace {

using Entry = ProjectStream::Entry;

// Waits until the hub's revision differs from `seen`: true then, false once `ended` fired.
asio::awaitable<bool> revision_moved(sessions::SessionHub& hub, std::uint64_t seen,
                                     const common::CancellationToken& ended) {
    auto& revisions = hub.revisions();
    auto current = revisions.borrow();
    while (current.value == seen) {
        auto next = co_await revisions.changed(current.version, ended);
        if (!next) co_return false;
        current = *next;
    }
    co_return true;
}

// Waits until a stream waits for a newer line: true then, false once `ended` fired.
asio::awaitable<bool> a_stream_waits(Entry& entry, const common::CancellationToken& ended) {
    for (;;) {
        const auto seen = entry.demand.borrow();
        if (entry.waiting.load() > 0) co_return true;
        if (!co_await entry.demand.changed(seen.version, ended)) co_return false;
    }
}

// Hands the line sent as `version` to each stream asleep that has not had it, on this
// thread; wakes those whose writer did not take it whole.
void write_in_place(Entry& entry, const std::shared_ptr<const ProjectLine>& line,
                    std::uint64_t version) {
    if (!line) return;
    const std::lock_guard lock(entry.parked_mutex);
    for (Parked* parked : entry.parked) {
        if (parked->awake || parked->taken >= version) continue;
        const LineWriter::Took took = parked->writer.write(*line);
        if (took != LineWriter::Took::refused) parked->taken = version;
        if (took == LineWriter::Took::whole) continue;
        if (took == LineWriter::Took::held) parked->held = line;
        parked->awake = true;
        parked->wake.send(true);  // resumes the stream on its own executor, never here
    }
}

// Builds the project's line, hands it out and writes it to the streams asleep, all on
// the blocking pool's thread that built it: the streams get their bytes without a turn
// of the project's task in between. A line that cannot be built ends the project's
// streams. The revision of the line, or nothing.
asio::awaitable<std::optional<std::uint64_t>> publish_line(
    std::shared_ptr<Entry> entry, std::shared_ptr<const HostContext> context) {
    auto publish = [entry, context]() -> std::optional<std::uint64_t> {
        std::shared_ptr<const ProjectLine> line;
        try {
            line =
                std::make_shared<const ProjectLine>(build_project_line(*context, entry->project));
        } catch (const std::exception&) {
            line = nullptr;
        }
        if (!line) entry->ended.cancel();
        entry->line.send(line);
        write_in_place(*entry, line, entry->line.borrow().version);
        if (!line) return std::nullopt;
        return line->revision;
    };
    if (context->blocking)
        co_return co_await common::run_blocking(*context->blocking, std::move(publish));
    co_return publish();
}

// A stream's stay in the entry's list of streams asleep, from its registration to leave().
class Parking {
  public:
    Parking(Entry& entry, LineWriter& writer, std::uint64_t taken)
        : entry_(entry), parked_(writer, taken) {
        const std::lock_guard lock(entry_.parked_mutex);
        entry_.parked.push_back(&parked_);
    }
    ~Parking() { leave(); }
    Parking(const Parking&) = delete;
    Parking& operator=(const Parking&) = delete;

    Parked& parked() { return parked_; }

    // Out of the list: the version of the line last handed out, and the line held.
    std::pair<std::uint64_t, std::shared_ptr<const ProjectLine>> leave() {
        const std::lock_guard lock(entry_.parked_mutex);
        if (!left_) {
            std::erase(entry_.parked, &parked_);
            left_ = true;
        }
        return {parked_.taken, std::exchange(parked_.held, nullptr)};
    }

  private:
    Entry& entry_;
    Parked parked_;
    bool left_ = false;
};

// The project's task: a line for the hub's revision now, then one each time the revision
// has moved and a stream waits for it, until its streams are gone or the host stops.
asio::awaitable<void> feed(std::shared_ptr<Entry> entry,
                           std::shared_ptr<const HostContext> context) {
    const common::CancellationToken ended = entry->ended;
    const auto on_stop = context->stop.token().on_cancel([ended] { ended.cancel(); });
    sessions::SessionHub& hub = *context->hub;
    // The project's files are watched while it has streams: a change made outside
    // moves the revision like any other.
    std::shared_ptr<void> watching =
        context->watch_folder ? context->watch_folder(entry->project) : nullptr;
    while (!ended.is_cancelled()) {
        const std::optional<std::uint64_t> revision = co_await publish_line(entry, context);
        if (!revision || ended.is_cancelled()) break;
        if (!co_await revision_moved(hub, *revision, ended)) break;
        if (!co_await a_stream_waits(*entry, ended)) break;
    }
    // Ending the watch waits for its thread: not on this one. The job is made in a statement of
    // its own: g++ 12 left `watching` owning what a capture moved out of it inside the co_await,
    // and the watch was freed twice.
    if (watching && context->blocking) {
        auto end_watch = [held = std::move(watching)]() mutable { held.reset(); };
        co_await common::run_blocking(*context->blocking, std::move(end_watch));
    }
}

// Counts a stream as waiting for a newer line while it lives.
class Waiting {
  public:
    explicit Waiting(Entry& entry) : entry_(entry) {
        ++entry_.waiting;
        entry_.demand.send(true);
    }
    ~Waiting() { --entry_.waiting; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

  private:
    Entry& entry_;
};

}  // namespace

ProjectStream::ProjectStream(std::shared_ptr<ProjectLines> lines, std::shared_ptr<Entry> entry,
                             std::uint64_t wanted)
    : lines_(std::move(lines)), entry_(std::move(entry)), wanted_(wanted) {}

ProjectStream::~ProjectStream() { lines_->close(entry_); }

asio::awaitable<std::shared_ptr<const ProjectLine>> ProjectStream::next(
    common::CancellationToken ended) {
    return take(std::move(ended), nullptr);
}

asio::awaitable<std::shared_ptr<const ProjectLine>> ProjectStream::next(
    common::CancellationToken ended, LineWriter& writer) {
    return take(std::move(ended), &writer);
}

asio::awaitable<std::shared_ptr<const ProjectLine>> ProjectStream::take(
    common::CancellationToken ended, LineWriter* writer) {
    for (;;) {
        const auto seen = entry_->line.borrow();
        if (seen.version != taken_ && (!seen.value || seen.value->revision >= wanted_)) {
            taken_ = seen.version;
            co_return seen.value;
        }
        if (entry_->ended.is_cancelled() || ended.is_cancelled()) co_return nullptr;
        // Woken by the next line, the project's end or this stream's.
        const common::CancellationToken until = entry_->ended.child();
        const auto on_ended = ended.on_cancel([until] { until.cancel(); });
        const Waiting waiting(*entry_);
        if (writer != nullptr && taken_ != 0) {
            // Asleep until a line is not written whole or the stream ends; a line sent
            // before the stream was listed is taken as before.
            Parking parking(*entry_, *writer, taken_);
            if (entry_->line.borrow().version == taken_) {
                static_cast<void>(co_await parking.parked().wake.changed(0, until));
            }
            auto [taken, held] = parking.leave();
            taken_ = taken;
            if (held) co_return held;
            continue;
        }
        if (!co_await entry_->line.changed(seen.version, until)) {
            // A line sent just before the end is still handed out.
            if (entry_->line.borrow().version == seen.version) co_return nullptr;
        }
    }
}

ProjectLines::ProjectLines() = default;
ProjectLines::~ProjectLines() = default;

std::unique_ptr<ProjectStream> ProjectLines::open(std::shared_ptr<const HostContext> context,
                                                  const std::string& project,
                                                  const asio::any_io_executor& executor) {
    const std::uint64_t wanted = context->hub->revisions().borrow().value;
    std::shared_ptr<Entry> entry;
    bool started = false;
    {
        const std::lock_guard lock(mutex_);
        auto& kept = entries_[project];
        if (!kept || kept->ended.is_cancelled()) {
            kept = std::make_shared<Entry>();
            kept->project = project;
            started = true;
        }
        ++kept->streams;
        entry = kept;
    }
    auto stream = std::make_unique<ProjectStream>(shared_from_this(), entry, wanted);
    if (started) {
        // The task belongs to no request: it starts outside the opening request's scope.
        const tov::tov_text::OutsideRequest outside;
        asio::co_spawn(executor, feed(entry, std::move(context)), asio::detached);
    }
    return stream;
}

void ProjectLines::close(const std::shared_ptr<Entry>& entry) {
    const std::lock_guard lock(mutex_);
    if (--entry->streams > 0) return;
    entry->ended.cancel();
    if (const auto found = entries_.find(entry->project);
        found != entries_.end() && found->second == entry) {
        entries_.erase(found);
    }
}

std::size_t ProjectLines::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

ProjectLine build_project_line(const HostContext& context, const std::string& project) {
    tov::ProjectView view = sessions::build_project_view(*context.hub, project, std::nullopt);
    ProjectLine line;
    line.revision = static_cast<std::uint64_t>(view.revision);
    std::string text;
    text.reserve(4096);
    view.serialize(text);
    text.push_back('\n');
    line.with_providers = std::make_shared<const std::string>(std::move(text));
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

}  // namespace brelk::host::ipc
