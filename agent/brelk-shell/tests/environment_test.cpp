/*
 * Tests the steps that prepare a shell command before it starts: the variables the child gets, the
 * command line and script text for each shell, the number of parallel reads for a memory state,
 * and the error texts. The environment tests pass the inherited NAME=value list as an argument, so
 * their results do not depend on the variables of the test process. build_child_environment
 * filters that list first and applies the extender afterwards. The shell-specific changes, such as
 * dropping BASH_ENV, are a separate later step.
 */
#include <gtest/gtest.h>

#include "brelk/shell/runner.hpp"

namespace brelk::shell {
namespace {

using runner::build_child_environment;

TEST(ChildEnvironment, CredentialsAndSecretsNeverReachTheChild) {
    ShellRunnerOptions options;
    // The configured name is matched without regard to case, so my_provider_key is removed too.
    options.provider_key_variable = "MY_PROVIDER_KEY";
    options.secret_name_test = [](std::string_view name) {
        return name == "BRELK_CODE_PROXY_TOKEN";
    };
    const auto env = build_child_environment(
        options, {"OpenAI_Api_Key=sk-1", "BRELK_CREDENTIAL_X=a", "brelk_credential_y=b",
                  "BRELK_CREDENTIAL_=c", "my_provider_key=d", "GigaChat_Credentials=e",
                  "HF_TOKEN=f", "BRELK_CODE_PROXY_TOKEN=g", "KEEP=1", "BRELK_CREDENTIALX=kept"});
    // Eight of the ten entries go. The credential prefix includes its last underscore:
    // BRELK_CREDENTIAL_ is removed even with nothing after it, while BRELK_CREDENTIALX does not
    // have the prefix and stays.
    EXPECT_EQ(env, (EnvMap{{"BRELK_CREDENTIALX", "kept"}, {"KEEP", "1"}}));
}

TEST(ChildEnvironment, HiddenPatternsIgnoreCase) {
    ShellRunnerOptions options;
    // A pattern must cover the whole name. The question mark stands for exactly one character, so
    // SECRET1 is hidden and SECRET12 is not; TOKEN stays because it lacks the underscore.
    options.hidden_variable_patterns = {"*_TOKEN", "SECRET?"};
    const std::vector<std::string> inherited{"MY_TOKEN=1", "my_token=2", "SECRET1=3", "SECRET12=4",
                                             "TOKEN=5"};
    EXPECT_EQ(build_child_environment(options, inherited),
              (EnvMap{{"SECRET12", "4"}, {"TOKEN", "5"}}));
    EXPECT_EQ(build_child_environment(ShellRunnerOptions{}, inherited).size(), 5u);
}

TEST(ChildEnvironment, NamesAreCaseSensitiveAndSortedByBytes) {
    // The last three entries are dropped: one has an empty name, one has no equals sign, and one
    // has a value that is not valid UTF-8.
    const auto env = build_child_environment(
        ShellRunnerOptions{},
        {"http_proxy=a", "HTTP_PROXY=b", "Path=/x", "=odd", "NOEQUALS", "BAD=\xff"});
    std::vector<std::string> names;
    for (const auto& [name, value] : env) names.push_back(name);
    // In byte order capitals come before small letters, and the two proxy spellings remain
    // separate variables.
    EXPECT_EQ(names, (std::vector<std::string>{"HTTP_PROXY", "Path", "http_proxy"}));
    EXPECT_EQ(env.at("Path"), "/x");
}

TEST(ChildEnvironment, ExtenderRunsAfterFilteringAndScratchIsExported) {
    ShellRunnerOptions options;
    // This test matches the very name the extender sets below. The inherited value is removed, and
    // the extender's value survives because no filter runs after it.
    options.secret_name_test = [](std::string_view name) { return name == "BRELK_CODE_PROXY"; };
    options.environment_extender = [](EnvMap& env) {
        env["BRELK_CODE_PROXY"] = "http://127.0.0.1:1";
    };
    options.scratch_folder = "/s/scratch";
    options.temp_folder = "/s/scratch/temp";
    const auto env =
        build_child_environment(options, {"BRELK_CODE_PROXY=inherited", "TMPDIR=/tmp"});
    EXPECT_EQ(env.at("BRELK_CODE_PROXY"), "http://127.0.0.1:1");
    EXPECT_EQ(env.at("BRELK_SCRATCH"), "/s/scratch");
    // Without either flag and without a module cache the temporary folders stay inherited.
    EXPECT_EQ(env.at("TMPDIR"), "/tmp");
    EXPECT_FALSE(env.contains("TEMP"));
}

TEST(ChildEnvironment, RedirectCachesMovesToolCachesIntoTemp) {
    ShellRunnerOptions options;
    options.temp_folder = "/s/temp";
    options.redirect_caches = true;
    // Nothing is inherited, so all thirteen expected entries come from the function itself. The
    // whole map is compared: a variable added to the redirection has to be added here as well.
    const auto env = build_child_environment(options, {});
    const EnvMap expected{
        {"DOTNET_CLI_HOME", "/s/temp/dotnet"},
        {"DOTNET_CLI_TELEMETRY_OPTOUT", "1"},
        {"DOTNET_EnableDiagnostics", "0"},
        {"NPM_CONFIG_CACHE", "/s/temp/npm-cache"},
        {"NUGET_HTTP_CACHE_PATH", "/s/temp/nuget-http"},
        {"NUGET_SCRATCH", "/s/temp/nuget-scratch"},
        {"POWERSHELL_TELEMETRY_OPTOUT", "1"},
        {"POWERSHELL_UPDATECHECK", "Off"},
        {"PSModuleAnalysisCachePath", "/s/temp/ps-module-cache"},
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"TEMP", "/s/temp"},
        {"TMP", "/s/temp"},
        {"TMPDIR", "/s/temp"},
    };
    EXPECT_EQ(env, expected);
    // A module cache folder takes precedence over the one under temp_folder, and its trailing
    // slash is not doubled in the path.
    options.module_cache_folder = "/m/";
    EXPECT_EQ(build_child_environment(options, {}).at("PSModuleAnalysisCachePath"),
              "/m/ModuleAnalysisCache");
}

TEST(ChildEnvironment, QuietToolsWithoutTempFolder) {
    ShellRunnerOptions options;
    options.quiet_tools = true;
    const auto env = build_child_environment(options, {"TEMP=/t"});
    EXPECT_EQ(env.at("GIT_OPTIONAL_LOCKS"), "0");
    EXPECT_EQ(env.at("TEMP"), "/t");
    // The count covers TEMP, the Git setting and five more, so a cache path that appeared without
    // a temp folder to hold it would fail here.
    EXPECT_EQ(env.size(), 7u);
}

TEST(CommandLine, BashReadsItsScriptFromStandardInput) {
    // Bash runs the file named by BASH_ENV when it starts without a terminal, so that variable
    // must go before the start. Names are case-sensitive, so bash_env is an ordinary variable and
    // stays.
    const auto spec = runner::shell_command_spec(ShellKind::Bash, "/w",
                                                 {{"BASH_ENV", "/evil"}, {"bash_env", "x"}});
    EXPECT_EQ(spec.program, "/bin/bash");
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"--noprofile", "--norc", "-s"}));
    EXPECT_EQ(spec.working_directory, "/w");
    EXPECT_EQ(spec.environment, (EnvMap{{"bash_env", "x"}}));
    // Each CR LF pair becomes LF, but a lone CR is part of the script and is kept. Left in place,
    // the CR of a pair would become part of the last word on the line. PowerShell accepts both
    // line ends, so its text is untouched.
    EXPECT_EQ(runner::prepare_script(ShellKind::Bash, "a\r\nb\rc\r\n"), "a\nb\rc\n");
    EXPECT_EQ(runner::prepare_script(ShellKind::PowerShell, "a\r\nb"), "a\r\nb");
}

TEST(CommandLine, PowerShellLineAndModulePath) {
    EXPECT_EQ(runner::powershell_path(std::nullopt),
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    // A given Windows folder replaces only the C:\Windows part of the path.
    EXPECT_EQ(runner::powershell_path(std::string("D:\\Win")),
              "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    const auto args = runner::shell_arguments(ShellKind::PowerShell);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[5], "-Command");
    EXPECT_TRUE(args[6].ends_with("Invoke-Expression ([Console]::In.ReadToEnd())"));

    // The module folder that lies beside powershell.exe: the path up to its last backslash, plus
    // Modules.
    const std::string modules =
        runner::powershell_path().substr(0, runner::powershell_path().rfind('\\')) + "\\Modules";
    EnvMap env{{"PsModulePath", "a;;" + modules + ";b;A"}};
    runner::adjust_shell_environment(ShellKind::PowerShell, env);
    // The shell's own folder moves to the front, the empty entry goes, and A is dropped as a
    // repeat of a, since these paths are compared without case. The variable keeps the spelling it
    // had.
    EXPECT_EQ(env, (EnvMap{{"PsModulePath", modules + ";a;b"}}));
    EnvMap none{{"X", "1"}};
    runner::adjust_shell_environment(ShellKind::PowerShell, none);
    // With no module path in the environment, none is invented.
    EXPECT_EQ(none, (EnvMap{{"X", "1"}}));
}

TEST(ParallelReads, CapacityFallsWithUsedMemory) {
    constexpr std::uint64_t GiB = 1ULL << 30;
    // The second number is the memory still free. Of 16 GiB, 8 free allow 3 of the 8 reads, 1 free
    // allows a single one, and all free allows the full 8.
    EXPECT_EQ(runner::parallel_read_capacity(8, runner::MemoryStatus{16 * GiB, 8 * GiB}), 3u);
    EXPECT_EQ(runner::parallel_read_capacity(8, runner::MemoryStatus{16 * GiB, 1 * GiB}), 1u);
    EXPECT_EQ(runner::parallel_read_capacity(8, runner::MemoryStatus{16 * GiB, 16 * GiB}), 8u);
    EXPECT_EQ(runner::parallel_read_capacity(8, std::nullopt), 8u);
    // The result has a floor of 1, so even a count of zero lets one read go ahead.
    EXPECT_EQ(runner::parallel_read_capacity(0, std::nullopt), 1u);
    EXPECT_GE(runner::parallel_read_capacity(), 1u);
}

TEST(ShellErrorText, Displays) {
    EXPECT_EQ(ShellError::cancelled().display(), "Shell command was cancelled.");
    EXPECT_EQ(ShellError::message("x").display(), "x");
    // Wrapping a sandbox error keeps its text, including the name of the failed call and its
    // number.
    EXPECT_EQ(ShellError::from_sandbox(SandboxError::system_call("landlock_create_ruleset", 38))
                  .display(),
              "Windows read-only sandbox failed in landlock_create_ruleset (Win32 error 38).");
    EXPECT_EQ(SandboxError::portable_data_directory("/p", "d").display(),
              "Cannot use portable data directory /p: d");
    EXPECT_EQ(SandboxError::session_store_lock("/p", "d").display(),
              "Cannot lock session store /p: d");
}

}  // namespace
}  // namespace brelk::shell
