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

}  // namespace

std::string project_line(const HostContext& context, const std::string& project,
                         std::optional<std::int64_t>& last_providers, std::uint64_t& revision) {
    tov::ProjectView view = session_hub::build_project_view(*context.hub, project, last_providers);
    if (view.providers) last_providers = view.providers->revision;
    revision = static_cast<std::uint64_t>(view.revision);
    std::string line;
    line.reserve(128);
    view.serialize(line);
    line.push_back('\n');
    return line;
}

asio::awaitable<void> events_stream(std::string project, std::string client,
                                    std::shared_ptr<const HostContext> context,
                                    common::Sender<std::string> sender, common::CancellationToken gone) {
    SessionHub& hub = *context->hub;
    std::optional<std::int64_t> last_providers;
    std::uint64_t revision = 0;
    // One token for the stop and the reader's end, so each wait is a single await.
    const common::CancellationToken ended;
    const auto on_stop = context->stop.token().on_cancel([ended] { ended.cancel(); });
    const auto on_gone = gone.on_cancel([ended] { ended.cancel(); });
    while (!ended.is_cancelled()) {
        std::string line;
        try {
            line = project_line(*context, project, last_providers, revision);
        } catch (const std::exception&) {
            break;  // a view that cannot be written ends the stream
        }
        if (!co_await sender.send(std::move(line), ended)) break;
        if (!co_await revision_moved(hub, revision, ended)) break;
    }
    forget_client(hub, client);
    sender.close();
}

}  // namespace brelk::host::ipc
