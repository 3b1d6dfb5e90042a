#include "brelk/code/main.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace brelk::code {
namespace {

AgentPaths some_paths() {
    return AgentPaths{"/data", session::session_files::DataPaths::from_parts("/data", std::nullopt, "/home/u", "/w"),
                      std::filesystem::path("/data/cache")};
}

TEST(VersionText, CarriesTheSourceRevision) {
    EXPECT_TRUE(std::regex_match(main::version_text(), std::regex(R"(0\.1\.151\+[0-9a-f]{40} \(portable\))")))
        << main::version_text();
}

TEST(RunCommand, AcpWithAnInvalidApprovalExitsWith2) {
    ::testing::internal::CaptureStderr();
    const int code = main::run_on_runtime(some_paths(), command::Acp{RunSettings{.approval = "Ask"}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "--approval must be ask, auto or never.\n");
}

TEST(RunCommand, ModesOfLaterWorkEndWithExitCode1AndOneText) {
    const std::vector<std::pair<CliCommand, std::string>> cases = {
        {command::Run{}, "one-shot run"},
        {command::Run{RunArgs{.interactive = true}}, "interactive console"},
        {command::Acp{}, "acp"},
        {command::Models{}, "models"},
        {command::Clean{}, "clean"},
    };
    for (const auto& [command, mode] : cases) {
        ::testing::internal::CaptureStderr();
        const int code = main::run_on_runtime(some_paths(), command);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1) << mode;
        EXPECT_EQ(err, main::mode_unavailable_text(mode) + "\n");
        EXPECT_NE(err.find(mode), std::string::npos);
    }
}

}  // namespace
}  // namespace brelk::code
