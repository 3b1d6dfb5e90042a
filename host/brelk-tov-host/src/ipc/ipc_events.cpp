// The event stream of GET /events: one snapshot line at once, then one per seen
// revision of the hub.
#include "brelk/tov_host/ipc/ipc.hpp"
#include "brelk/tov_host/ipc/ipc_http.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;

namespace {

// Removes what the hub keeps for one event-stream client.
void forget_client(sessions::SessionHub& hub, std::string_view client) {
    hub.with_state([client](sessions::HubState& state) {
        if (const auto found = state.focus.find(client); found != state.focus.end())
            state.focus.erase(found);
        if (const auto found = state.flow_focus.find(client); found != state.flow_focus.end()) {
            state.flow_focus.erase(found);
        }
    });
}

// The form of the line for a stream that last saw the connections at `last_providers`;
// moves it on when the line carries them.
const std::shared_ptr<const std::string>& take_line(const ProjectLine& line,
                                                    std::optional<std::int64_t>& last_providers) {
    if (line.providers_revision && last_providers != line.providers_revision) {
        last_providers = line.providers_revision;
        return line.with_providers;
    }
    return line.without_providers;
}

// The lines of one event stream, as the body of its reply: the connection that writes
// them takes each one straight from the project's lines, or the project's task writes
// them to the connection's socket in place.
class EventLines final : public ReplyStream {
  public:
    EventLines(std::shared_ptr<const HostContext> context, std::unique_ptr<ProjectStream> lines,
               std::string client)
        : context_(std::move(context)), lines_(std::move(lines)), client_(std::move(client)) {}
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;
    ~EventLines() override { forget_client(*context_->hub, client_); }

    asio::awaitable<ReplyPiece> next(common::CancellationToken gone) override {
        const auto line = co_await lines_->next(std::move(gone));
        if (!line) co_return nullptr;
        // The bytes go to every stream of the project as they are, without a copy.
        co_return take_line(*line, last_providers_);
    }

    // While the connection waits, the project's task writes each newer line to its
    // socket itself; this stream wakes only for a line the socket did not take whole.
    asio::awaitable<ReplyPiece> next_in_place(common::CancellationToken gone,
                                              PieceWriter& socket) override {
        InPlace writer(*this, socket);
        const auto line = co_await lines_->next(std::move(gone), writer);
        if (!line) co_return nullptr;
        if (writer.held)
            co_return std::make_shared<const std::string>();  // the connection finishes it
        co_return take_line(*line, last_providers_);
    }

  private:
    // Written on the project task's thread while the stream sleeps.
    struct InPlace final : LineWriter {
        InPlace(EventLines& lines, PieceWriter& to) : stream(lines), socket(to) {}
        Took write(const ProjectLine& line) override {
            std::optional<std::int64_t> providers = stream.last_providers_;
            switch (socket.write(*take_line(line, providers))) {
                case PieceWriter::Wrote::whole:
                    stream.last_providers_ = providers;
                    return Took::whole;
                case PieceWriter::Wrote::held:
                    stream.last_providers_ = providers;
                    held = true;
                    return Took::held;
                case PieceWriter::Wrote::closed:
                    break;
            }
            return Took::refused;
        }
        EventLines& stream;
        PieceWriter& socket;
        bool held = false;
    };

    std::shared_ptr<const HostContext> context_;
    std::unique_ptr<ProjectStream> lines_;
    std::string client_;
    std::optional<std::int64_t> last_providers_;
};

}  // namespace

std::string project_line(const HostContext& context, const std::string& project,
                         std::optional<std::int64_t>& last_providers, std::uint64_t& revision) {
    const ProjectLine line = build_project_line(context, project);
    revision = line.revision;
    return std::string(*take_line(line, last_providers));
}

std::unique_ptr<ReplyStream> event_lines(std::shared_ptr<const HostContext> context,
                                         const std::string& project, std::string client,
                                         const asio::any_io_executor& executor) {
    auto lines = context->project_lines->open(context, project, executor);
    return std::make_unique<EventLines>(std::move(context), std::move(lines), std::move(client));
}

}  // namespace brelk::host::ipc
