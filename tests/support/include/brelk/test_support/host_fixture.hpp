#pragma once

// A host program run in a temporary bundle, for tests of the host through its real
// binary.
//
//     test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM, "#!/bin/sh\necho 1.2.3\n");
//     auto host = test_support::HostRun::start(bundle);
//     auto info = host->wait_serving();             // host.json once `starting` is false
//     auto reply = host->http("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
//
// The bundle is "<tmp>/bundle/host/brelk-tov-host" (the built program, hard-linked where
// the file system allows, else copied: replace it, never write into it) and
// "<tmp>/bundle/agent/brelk-code" (any program, placed the same way, or a script); the host keeps
// its data in "<tmp>/bundle/brelk-tov-data". The socket lies in the temporary folder too, and so
// does the host's home, "<tmp>/home" (private_home.hpp): its terminals' shells, git and key store
// never read or write the user's. The host is killed with its process group when the HostRun goes.
// A host nobody here started as a child (the desktop's connector starts it detached) is ended
// when the bundle goes: whatever host.json or starting.json names, if it runs the bundle's own
// program, is asked to stop and waited for, then killed; so is any process still running a
// program from inside the bundle. Only then is the folder removed: nothing writes into it
// while it goes, and nothing is left in the temporary folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/private_home.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::test_support {

class HostBundle {
  public:
    // `agent` is either the path of a program to place or, when it starts with "#!", the
    // text of a script; empty: no agent program.
    explicit HostBundle(const std::filesystem::path& host_program, std::string_view agent = {});
    HostBundle(const HostBundle&) = delete;
    HostBundle& operator=(const HostBundle&) = delete;
    ~HostBundle();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path host_program() const { return root_ / "host" / "brelk-tov-host"; }
    std::filesystem::path agent_program() const { return root_ / "agent" / "brelk-code"; }
    std::filesystem::path data_dir() const { return root_ / "brelk-tov-data"; }
    std::filesystem::path host_json() const { return data_dir() / "host.json"; }
    // The host's HOME (0700, empty unless a test puts something there).
    std::filesystem::path home() const { return tmp_.path() / "home"; }
    // A socket path in the temporary folder, for --endpoint.
    std::filesystem::path socket_path() const { return tmp_.path() / "host.sock"; }
    // "--endpoint <socket_path>".
    std::vector<std::string> endpoint_args() const {
        return {"--endpoint", socket_path().string()};
    }

  private:
    TempDir tmp_;
    std::filesystem::path root_;
};

// Makes the bundle's data folder (0700) with a providers.json whose default is one
// key-less connection "c1" (preset openai, model "gpt"): sessions can start agents.
void seed_default_provider(const HostBundle& bundle);

// host.json as read, or nothing when it is missing or not JSON.
std::optional<nlohmann::ordered_json> read_host_json(const std::filesystem::path& path);

// Waits until `done()` holds, re-checking whenever something changes in `dir` (and at
// least every 50 ms); false when `limit` passes first.
bool wait_for_change(const std::filesystem::path& dir, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends raw bytes to a Unix socket and reads until the server closes the connection
// or `limit` passes; nothing when the connection fails.
std::optional<std::string> unix_exchange(
    const std::filesystem::path& socket, std::string_view request,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

class HostRun {
  public:
    // Starts the bundle's host with the arguments; output is collected. The host gets the
    // test's own environment with the bundle's home; `environment` ("NAME=value" entries)
    // replaces or adds to it.
    static std::unique_ptr<HostRun> start(const HostBundle& bundle,
                                          std::vector<std::string> args = {},
                                          const std::vector<std::string>& environment = {});

    pid_t pid() const { return process_.id(); }
    // host.json once it shows `starting` false; nothing after `limit`.
    std::optional<nlohmann::ordered_json> wait_serving(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The socket of the running host when host.json names a path (else empty).
    std::filesystem::path socket() const;
    // One request over the host's socket; the raw reply.
    std::optional<std::string> http(std::string_view request) const;
    // Sends a signal to the host alone (not its group).
    void signal(int sig) const;
    // Waits for the end; the exit code, or nothing after `limit`. Output is read meanwhile.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    HostRun(const HostBundle& bundle, platform::Process process);

  private:
    const HostBundle& bundle_;
    platform::Process process_;
    platform::PipeEnd out_pipe_;
    platform::PipeEnd err_pipe_;
    std::string out_;
    std::string err_;
};

}  // namespace brelk::test_support
