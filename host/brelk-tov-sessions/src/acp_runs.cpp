// One-shot runs of the agent program and the listing they print.
#include "brelk/tov_sessions/acp_runs.hpp"

#include <fcntl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <set>
#include <tuple>
#include <utility>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"

namespace brelk::sessions {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// A member name in camelCase, or its PascalCase twin.
bool names(std::string_view key, std::string_view camel) {
    if (key.size() != camel.size() || key.empty()) return false;
    return key.substr(1) == camel.substr(1) &&
           (key[0] == camel[0] || key[0] == camel[0] - 'a' + 'A');
}

// An object of values by free names; a name given twice is refused.
template <class Value, class ReadValue>
bool read_map(tov::codec::Reader& r, std::string_view what, std::map<std::string, Value>& out,
              ReadValue read_value) {
    if (!r.begin_object(what)) return false;
    while (auto key = r.next_key()) {
        std::string name(*key);
        if (out.contains(name)) return r.fail_at(r.key_end(), "duplicate field `" + name + "`");
        Value value{};
        if (!read_value(r, value)) return false;
        out.emplace(std::move(name), std::move(value));
    }
    return !r.failed();
}

bool read_texts(tov::codec::Reader& r, std::vector<std::string>& out) {
    if (!r.begin_array("a sequence")) return false;
    while (r.next_element()) {
        std::string text;
        if (!r.read_text(text)) return false;
        out.push_back(std::move(text));
    }
    return !r.failed();
}

struct RunOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};

asio::awaitable<std::string> read_all(platform::PipeEnd end) {
    Descriptor pipe(co_await asio::this_coro::executor, end.release());
    std::string text;
    std::array<char, 8192> buffer{};
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer),
                                                     asio::as_tuple(asio::use_awaitable));
        text.append(buffer.data(), n);
        if (ec) break;
    }
    co_return text;
}

// The child's exit code, once it has ended.
asio::awaitable<int> wait_exit(const platform::Process& child) {
    const auto executor = co_await asio::this_coro::executor;
    const int fd = child.exit_fd() >= 0 ? ::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        Descriptor exited(executor, fd);
        co_await exited.async_wait(Descriptor::wait_read, asio::use_awaitable);
    } else {
        asio::steady_timer timer(executor);
        while (!child.try_wait()) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    co_return child.try_wait().value_or(-1);
}

// Runs the agent program once with `arguments` and the command's provider setup.
// When the awaiting caller gives up, the frame unwinds and the child's group is
// killed and reaped with it.
asio::awaitable<acp::AcpResult<RunOutput>> run_once(acp::AgentCommand command) {
    auto spawn = command.spawn_options();
    spawn.in = platform::Stdio::null();
    auto child = platform::Process::spawn(spawn);
    if (!child)
        co_return std::unexpected(
            acp::RpcError::local(tov::tov_text::text("CouldNotStartTheAgent")));
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    auto [out_text, err_text] =
        co_await common::both(read_all(std::move(out)), read_all(std::move(err)));
    RunOutput run;
    run.exit_code = co_await wait_exit(*child);
    run.out = std::move(out_text);
    run.err = std::move(err_text);
    co_return run;
}

// The base command of a one-shot run: the agent program's folder as working folder.
acp::AgentCommand run_command(const AgentLaunch& launch,
                              const std::vector<std::string>& host_environment) {
    const auto parent = launch.program.parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    return acp::build_agent_command(launch, folder, host_environment);
}

std::string trimmed_output(std::string_view bytes) {
    return std::string(common::text::trim(common::text::sanitize_utf8(bytes)));
}

}  // namespace

Result<ModelListing> ModelListing::parse(std::string_view json) {
    tov::codec::Reader r(json);
    ModelListing listing;
    std::set<std::string_view> seen;
    bool has_status = false;
    const auto member = [&](std::string_view key, std::string_view camel) {
        if (!names(key, camel)) return false;
        if (!seen.insert(camel).second)
            r.fail_at(r.key_end(), "duplicate field `" + std::string(camel) + "`");
        return true;
    };
    if (r.begin_object("struct ModelListing")) {
        while (auto key = r.next_key()) {
            const std::string name(*key);
            if (member(name, "status")) {
                has_status = r.read_text(listing.status);
            } else if (member(name, "models")) {
                if (!r.take_null()) read_texts(r, listing.models);
            } else if (member(name, "effortLevels")) {
                if (!r.take_null()) read_map(r, "a map", listing.effort_levels, read_texts);
            } else if (member(name, "quota")) {
                if (!r.take_null()) {
                    tov::ProviderQuota quota;
                    if (read_json(r, quota)) listing.quota = std::move(quota);
                }
            } else if (member(name, "displayNames")) {
                if (!r.take_null()) {
                    read_map(
                        r, "a map", listing.display_names,
                        [](tov::codec::Reader& in, std::string& v) { return in.read_text(v); });
                }
            } else if (member(name, "contexts")) {
                if (!r.take_null()) {
                    read_map(
                        r, "a map", listing.contexts,
                        [](tov::codec::Reader& in, std::int32_t& v) { return in.read_int32(v); });
                }
            } else {
                r.skip_value();
            }
            if (r.failed()) break;
        }
    }
    if (!r.failed() && !has_status) r.fail("missing field `status`");
    if (!r.failed()) r.expect_end();
    if (r.failed()) return fail(ErrorKind::Parse, r.message());
    return listing;
}

namespace acp {

asio::awaitable<AcpResult<ModelListing>> list_models(AgentLaunch launch, AgentOptions options,
                                                     std::vector<std::string> host_environment) {
    auto command = run_command(launch, host_environment);
    command.arguments = {"models"};
    if (auto added = add_provider_args(command, options); !added)
        co_return std::unexpected(added.error());
    auto run = co_await run_once(std::move(command));
    if (!run) co_return std::unexpected(run.error());
    const auto rejected = [] {
        return std::unexpected(
            RpcError::local(tov::tov_text::text("TheAgentRejectedTheConnectionSettings")));
    };
    if (run->exit_code != 0 && run->exit_code != 1) co_return rejected();
    const std::string output = trimmed_output(run->out);
    if (output.empty()) co_return rejected();
    auto listing = ModelListing::parse(output);
    if (!listing) co_return rejected();
    co_return std::move(*listing);
}

asio::awaitable<AcpResult<bool>> sign_in_command(AgentLaunch launch, std::string operation,
                                                 std::vector<std::string> host_environment) {
    std::vector<std::string> arguments;
    if (operation == "status") {
        arguments = {"login", "--active"};
    } else if (operation == "login") {
        arguments = {"login"};
    } else if (operation == "logout") {
        arguments = {"logout"};
    } else {
        co_return std::unexpected(RpcError::local(tov::tov_text::text("UnknownSignInOperation")));
    }
    auto command = run_command(launch, host_environment);
    command.arguments = std::move(arguments);
    auto run = co_await run_once(std::move(command));
    if (!run) co_return std::unexpected(run.error());
    if (operation == "status") co_return run->exit_code == 0 && trimmed_output(run->out) == "true";
    if (run->exit_code != 0) {
        co_return std::unexpected(
            RpcError::local(tov::tov_text::text("TheChatGPTSignInOperationDid")));
    }
    co_return true;
}

}  // namespace acp
}  // namespace brelk::sessions
