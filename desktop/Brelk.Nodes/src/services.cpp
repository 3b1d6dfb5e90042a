/*
 * Supplies small services that nodes depend on. Three functions return callables that look up an
 * environment variable, find the running executable or make an id, each doing its work when called
 * rather than when created. The Unavailable classes implement the service interfaces by refusing
 * each call, since flows run in the host and not in the desktop. Their refusals go through one
 * helper and so share an error kind and a wording.
 */
#include "brelk/nodes/services.hpp"

#include <cstdlib>

#include "brelk/common/text.hpp"
#include "brelk/core/ulid.hpp"
#include "brelk/platform/executable.hpp"

namespace brelk::nodes {
namespace {

// The text passed in must end with its verb, because the rest of the sentence is appended:
// "Running processes is" becomes "Running processes is not available in the desktop: flows run in
// the host."
std::unexpected<Error> unavailable(std::string_view what) {
    return fail(ErrorKind::Unsupported,
                std::string(what) + " not available in the desktop: flows run in the host.");
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a view does not promise, hence the temporary
        // copy. A variable that is set but empty gives an empty string; only an unset one gives
        // nullopt.
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
}

ExecutablePathSource OwnExecutablePath() {
    return [] {
        // A failed lookup turns into an empty string, so callers have to test for that.
        const auto path = platform::executable_path();
        return path ? path->string() : std::string();
    };
}

IdGenerator NewUlidText() {
    return [] { return core::Ulid::NewId(); };
}

Result<ProcessOutcome> UnavailableProcessRunner::Run(const ProcessRequest&) {
    return unavailable("Running processes is");
}

Result<std::string> UnavailableFileSystem::Read(const std::string&) {
    return unavailable("Reading files is");
}

Status UnavailableFileSystem::Write(const std::string&, std::string_view, bool) {
    return unavailable("Writing files is");
}

Result<HttpReply> UnavailableHttpClient::Send(const HttpRequest&) {
    return unavailable("Sending HTTP requests is");
}

Result<std::string> UnavailableSecretResolver::Resolve(std::string_view) {
    return unavailable("Resolving secrets is");
}

Result<std::string> UnavailableModelClient::Complete(const ModelRequest&) {
    return unavailable("Calling models is");
}

std::shared_ptr<UnavailableProcessHost> UnavailableProcessHost::Instance() {
    // One object shared by all callers, created on first use; it holds nothing that one caller
    // could change for another.
    static const auto instance = std::make_shared<UnavailableProcessHost>();
    return instance;
}

Status UnavailableProcessHost::Start(const ScopedProcessRequest&) {
    return unavailable("Scoped processes are");
}

Status UnavailableProcessHost::Stop(std::string_view) {
    return unavailable("Scoped processes are");
}

Result<std::string> PassthroughExecutableResolver::Resolve(std::string_view command) {
    // Trimming serves the emptiness test alone: a command of blanks fails with an Input error,
    // while any other comes back exactly as given, outer spaces included.
    if (common::text::trim(command).empty()) return fail(ErrorKind::Input, "The command is empty.");
    return std::string(command);
}

std::shared_ptr<UnavailableAutomationRunner> UnavailableAutomationRunner::Instance() {
    static const auto instance = std::make_shared<UnavailableAutomationRunner>();
    return instance;
}

Result<std::string> UnavailableAutomationRunner::Run(std::string_view, std::chrono::seconds) {
    return unavailable("UI automation is");
}

}  // namespace brelk::nodes
