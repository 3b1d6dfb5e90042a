#pragma once

// Stand-ins for outside programs (git, docker, brelk, agent programs) in a folder that the
// run context puts first on the children's PATH. Each records every call: its arguments,
// working folder and environment, and its standard input; then runs the given shell body.
//
//     FakePrograms fakes;
//     fakes.install("git", "echo done");
//     auto outcome = test::run("git.op", {}, {}, base, fakes.context());
//     EXPECT_EQ(fakes.calls("git").at(0).args, (std::vector<std::string>{"--no-pager", ...}));

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::flow::test {

struct FakeCall {
    std::vector<std::string> args;
    std::string working_folder;
    std::map<std::string, std::string> environment;
    std::string input;
};

class FakePrograms {
  public:
    FakePrograms() { std::filesystem::create_directories(bin()); }

    std::filesystem::path bin() const { return dir_ / "bin"; }
    std::filesystem::path log_dir() const { return dir_.path(); }

    // Writes the program; `body` runs after the call is recorded (its standard input is read).
    void install(const std::string& name, const std::string& body = "") const {
        const auto log = (dir_ / name).string();
        const auto path = bin() / name;
        test_support::write_text(path,
                                 "#!/bin/sh\n"
                                 "n=$(ls '" +
                                     log +
                                     "'.*.args 2>/dev/null | wc -l)\n"
                                     "if [ $# -gt 0 ]; then printf '%s\\0' \"$@\"; fi > '" +
                                     log +
                                     ".'$n'.args'\n"
                                     "pwd > '" +
                                     log +
                                     ".'$n'.pwd'\n"
                                     "env -0 > '" +
                                     log +
                                     ".'$n'.env'\n"
                                     "cat > '" +
                                     log + ".'$n'.stdin'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // The recorded calls of the program, in order.
    std::vector<FakeCall> calls(const std::string& name) const {
        std::vector<FakeCall> found;
        for (int n = 0;; ++n) {
            const auto base = (dir_ / name).string() + "." + std::to_string(n);
            if (!std::filesystem::exists(base + ".args")) break;
            FakeCall call;
            call.args = split(test_support::read_text(base + ".args"));
            call.working_folder = test_support::read_text(base + ".pwd");
            if (!call.working_folder.empty()) call.working_folder.pop_back();
            for (const auto& entry : split(test_support::read_text(base + ".env"))) {
                const auto equals = entry.find('=');
                call.environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
            }
            call.input = test_support::read_text(base + ".stdin");
            found.push_back(std::move(call));
        }
        return found;
    }

    // A run context whose children find these programs first.
    RunContext context(std::function<void(FlowRuntimeContext&)> adjust = {}) const {
        auto settings = std::make_shared<ProcessSettings>();
        settings->extra_executable_folders = {bin().string()};
        auto shared = std::make_shared<FlowRuntimeContext>();
        shared->process_settings = settings;
        if (adjust) adjust(*shared);
        return shared;
    }

  private:
    static std::vector<std::string> split(std::string_view text) {
        std::vector<std::string> parts;
        while (!text.empty()) {
            const auto nul = text.find('\0');
            parts.emplace_back(text.substr(0, nul));
            if (nul == std::string_view::npos) break;
            text.remove_prefix(nul + 1);
        }
        return parts;
    }

    test_support::TempDir dir_{"fake-programs"};
};

}  // namespace brelk::flow::test
