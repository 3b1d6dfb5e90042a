// The event stream of GET /events: one snapshot line at once, then one per seen
// revision of the hub.
#include <boost/asio/this_coro.hpp>

#include "brelk/tov_host/ipc.hpp"
#include "brelk/tov_host/session_hub.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;

namespace {

// Removes what the hub keeps for one event-stream client.
void forget_client(SessionHub& hub, std::string_view client) {
    hub.with_state([client](HubState& state) {
        if (const auto found = state.focus.find(client); found != state.focus.end()) state.focus.erase(found);
        if (const auto found = state.flow_focus.find(client); found != state.flow_focus.end()) {
            state.flow_focus.erase(found);
        }
    });
}

// Waits until the hub's revision differs from `seen`: true then, false once `ended` fired.
asio::awaitable<bool> revision_moved(SessionHub& hub, std::uint64_t seen, common::CancellationToken ended) {
    auto& revisions = hub.revisions();
    auto current = revisions.borrow();
    while (current.value == seen) {
        auto next = co_await revisions.changed(current.version, ended);
        if (!next) co_return false;
        current = *next;
    }
    co_return true;
}

// The form of the line for a stream that last saw the connections at `last_providers`;
// moves it on when the line carries them.
const std::shared_ptr<const std::string>& take_line(const ProjectLine& line, std::optional<std::int64_t>& last_providers) {
    if (line.providers_revision && last_providers != line.providers_revision) {
        last_providers = line.providers_revision;
        return line.with_providers;
    }
    return line.without_providers;
}

}  // namespace

std::string project_line(const HostContext& context, const std::string& project,
                         std::optional<std::int64_t>& last_providers, std::uint64_t& revision) {
    const ProjectLine line = build_project_line(context, project);
    revision = line.revision;
    return std::string(*take_line(line, last_providers));
}

asio::awaitable<void> events_stream(std::string project, std::string client,
                                    std::shared_ptr<const HostContext> context,
                                    common::Sender<std::shared_ptr<const std::string>> sender,
                                    common::CancellationToken gone) {
    SessionHub& hub = *context->hub;
    std::optional<std::int64_t> last_providers;
    // One token for the stop and the reader's end, so each wait is a single await.
    const common::CancellationToken ended;
    const auto on_stop = context->stop.token().on_cancel([ended] { ended.cancel(); });
    const auto on_gone = gone.on_cancel([ended] { ended.cancel(); });
    std::uint64_t wanted = hub.revisions().borrow().value;
    while (!ended.is_cancelled()) {
        // The project's streams share one line per revision.
        const auto line = co_await context->project_lines->at_least(context, project, wanted, ended);
        if (!line) break;  // the end, or a view that cannot be written
        // The bytes go to every stream of the project as they are, without a copy.
        if (!co_await sender.send(take_line(*line, last_providers), ended)) break;
        if (!co_await revision_moved(hub, line->revision, ended)) break;
        wanted = hub.revisions().borrow().value;
    }
    forget_client(hub, client);
    sender.close();
}

}  // namespace brelk::host::ipc
