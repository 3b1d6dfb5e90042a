/*
 * Runs real shell children through run_process and checks captured text, limits, exit handling,
 * environment and usage logs. Tests fill a ProcessSpec, usually with shell(), drive the coroutine
 * to its end with run_coroutine and unwrap the outcome with finished(). The line sink is not bound
 * by the capture limit, so the kept text and the lines seen are checked separately. Tests about
 * killing learn the pids from what the child prints, then wait for those processes to disappear.
 * The AgentRun fixture adds fake agent scripts and settings in a temporary folder.
 */
#include "brelk/flow_engine/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using test_support::run_coroutine;
using test_support::TempDir;

// The script is started as a program of its own, so it needs both the interpreter line and the
// executable bit.
void write_script(const fs::path& path, const std::string& body) {
    test_support::write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

ProcessSpec shell(const std::string& script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    return spec;
}

// A failed outcome is reported but does not stop the test, because an ASSERT cannot be used in a
// function that returns a value; the caller goes on with an empty result. The error is read only
// when the check fails.
ProcessResult finished(ProcessOutcome outcome) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    return outcome ? std::move(*outcome) : ProcessResult{};
}

// Collects the sink's lines from any thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> seen;
    // The sink points back to this object, which must therefore outlive the run. Each line is
    // copied because a view does not own its text.
    LineSink sink() {
        return [this](bool is_stderr, std::string_view line) {
            const std::lock_guard lock(mutex);
            seen.emplace_back(is_stderr, std::string(line));
        };
    }
};

TEST(SearchPath, PrependsOnlyNewExistingFolders) {
    TempDir tmp("flow-path");
    const std::string a = (tmp / "a").string();
    const std::string b = (tmp / "b").string();
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string missing = (tmp / "missing").string();
    struct Case {
        std::string name;
        std::optional<std::string> path;
        std::vector<std::string> folders;
        std::optional<std::string> expected;  // none: no PATH entry at all
    };
    // Trailing slashes are ignored when folders are compared, but the PATH text already there is
    // not rewritten. New folders are compared with the old PATH and not with each other, which is
    // why a listed twice appears twice. With an empty PATH the separator is still added, giving a
    // and a colon.
    const std::vector<Case> cases = {
        {"new folder first", "/usr/bin:/bin", {a}, a + ":/usr/bin:/bin"},
        {"list order kept", "/bin", {b, a}, b + ":" + a + ":/bin"},
        {"present with a trailing slash", a + "/:/bin", {a}, a + "/:/bin"},
        {"listed with a trailing slash", a + ":/bin", {a + "//"}, a + ":/bin"},
        {"case differs: another folder on Linux", "/BIN", {"/bin"}, "/bin:/BIN"},
        {"missing and blank skipped", "/bin", {missing, "  "}, "/bin"},
        {"no folders", "/bin", {}, "/bin"},
        {"duplicates in the list both kept", "/bin", {a, a}, a + ":" + a + ":/bin"},
        {"empty PATH", "", {a}, a + ":"},
    };
    for (const auto& c : cases) {
        EnvironmentMap environment;
        if (c.path) environment["PATH"] = *c.path;
        runtime::prepend_search_path(environment, c.folders);
        const auto found = environment.find("PATH");
        ASSERT_EQ(found != environment.end(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(found->second, *c.expected) << c.name;
        }
    }
    // Without an entry in the map the host's PATH is the base.
    EnvironmentMap inherited;
    // With nothing to add, the map gets no PATH of its own and the child simply inherits the
    // host's.
    runtime::prepend_search_path(inherited, {missing});
    EXPECT_FALSE(inherited.contains("PATH"));
    runtime::prepend_search_path(inherited, {a});
    EXPECT_EQ(inherited.at("PATH"), a + ":" + std::getenv("PATH"));
}

TEST(RunProcess, CapturesUpToTheLimitAtACharacterBoundary) {
    Lines lines;
    // Stdout is 14 bytes against a limit of 10: "abcdef" with its newline takes 7, which leaves
    // room for "ghi". The sink still gets "ghijkl" whole. Stderr has its own limit and keeps the
    // "\r" that the sink's line loses.
    auto spec = shell("printf 'abcdef\\nghijkl\\n'; printf 'x\\r\\n' >&2");
    spec.capture_limit = 10;
    spec.line_sink = lines.sink();
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec))));
    EXPECT_EQ(result.stdout_text, "abcdef\nghi");
    EXPECT_TRUE(result.stdout_truncated);
    EXPECT_EQ(result.stderr_text, "x\r\n");
    EXPECT_FALSE(result.stderr_truncated);
    EXPECT_EQ(result.exit_code, 0);
    std::vector<std::string> out_lines;
    // The order between the two streams is not fixed, so the lines are sorted by stream before
    // they are compared.
    for (const auto& [is_err, line] : lines.seen) {
        if (is_err) {
            EXPECT_EQ(line, "x");
        } else {
            out_lines.push_back(line);
        }
    }
    EXPECT_EQ(out_lines, (std::vector<std::string>{"abcdef", "ghijkl"}));

    // "é" is two bytes: a limit that falls inside it keeps neither byte.
    auto utf8 = shell("printf 'ab\\303\\251cd'");
    utf8.capture_limit = 3;
    const auto cut = finished(run_coroutine(runtime::run_process(std::move(utf8))));
    EXPECT_EQ(cut.stdout_text, "ab");
    EXPECT_TRUE(cut.stdout_truncated);
}

// A line far longer than anything kept reaches the sink as its first 64 KiB, cut on
// a character boundary; the lines after it arrive whole.
TEST(RunProcess, AVeryLongLineReachesTheSinkCut) {
    Lines lines;
    // The line is 1 + 100000 * 2 = 200001 bytes. The leading "a" puts the first byte of each "é"
    // at an odd offset, so the last byte of the 64 KiB, offset 65535, begins a character that
    // cannot be completed. Without the "a" the cut would fall between two characters and prove
    // nothing.
    auto spec =
        shell("printf a; yes '\xc3\xa9' | head -n 100000 | tr -d '\\n'; printf '\\nafter\\n'");
    spec.capture_limit = 16;
    spec.line_sink = lines.sink();
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec))));
    EXPECT_TRUE(result.stdout_truncated);
    // Must stop the test here, as the two entries are indexed below.
    ASSERT_EQ(lines.seen.size(), 2u);
    const std::string& first = lines.seen[0].second;
    EXPECT_EQ(first.size(), 64u * 1024 - 1);  // the cut falls inside an "é": it goes whole
    EXPECT_TRUE(first.starts_with("a\xc3\xa9"));
    // These three bytes are the UTF-8 form of U+FFFD, the character that decoders put in place of
    // broken input.
    EXPECT_EQ(first.find("\xef\xbf\xbd"), std::string::npos);  // no broken character
    EXPECT_EQ(lines.seen[1].second, "after");
}

// Far more output than the limit on both streams at once: each keeps exactly its first
// bytes up to the limit (a character that does not fit goes whole), in no more room than
// the limit, while the child is read to its end, so it finishes and the sink sees all.
TEST(RunProcess, FarMoreThanTheLimitKeepsExactlyTheCutOutput) {
    constexpr std::size_t kLimit = 10'485'760;
    // The sink may be called from more than one thread, so the counters are atomic and the last
    // line has a mutex. Stderr calls return before the lock, as only the last stdout line matters.
    std::atomic<std::size_t> out_lines = 0;
    std::atomic<std::size_t> err_lines = 0;
    std::mutex last_mutex;
    std::string last;
    // The stderr writer runs in the background so that both pipes fill at once; a reader that
    // drained one stream before the other would leave the child blocked. After the wait, the bare
    // echo ends the stdout line that head cut short, and "end" follows on its own line.
    auto spec = shell(
        "(yes '\303\251' | head -c 16777216 >&2) & yes abcdef | head -c 33554432; wait; echo; echo "
        "end");
    spec.capture_limit = kLimit;
    spec.line_sink = [&](bool is_stderr, std::string_view line) {
        ++(is_stderr ? err_lines : out_lines);
        if (is_stderr) return;
        const std::lock_guard lock(last_mutex);
        last = line;
    };
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec))));
    EXPECT_EQ(result.exit_code, 0);

    std::string expected_out;
    while (expected_out.size() < kLimit) expected_out += "abcdef\n";
    // The text was built past the limit and is cut back here: 1497965 whole lines of 7 bytes make
    // 10485755, so the last 5 bytes are "abcde".
    expected_out.resize(kLimit);
    EXPECT_TRUE(result.stdout_truncated);
    EXPECT_EQ(result.stdout_text.size(), kLimit);
    EXPECT_TRUE(result.stdout_text == expected_out);
    // A buffer that doubles as it grows could pass the size check and still take more memory than
    // the limit allows.
    EXPECT_LE(result.stdout_text.capacity(), kLimit);

    // Three bytes a line: the byte that would begin the next "é" is not kept.
    std::string expected_err;
    // 3495253 whole lines make 10485759 bytes. The one byte left cannot hold an "é", so the result
    // is a byte short of the limit.
    for (std::size_t i = 0; i < kLimit / 3; ++i) expected_err += "\xc3\xa9\n";
    EXPECT_TRUE(result.stderr_truncated);
    EXPECT_EQ(result.stderr_text.size(), kLimit - 1);
    EXPECT_TRUE(result.stderr_text == expected_err);
    EXPECT_LE(result.stderr_text.capacity(), kLimit);

    EXPECT_EQ(out_lines.load(), 33554432u / 7 + 2);  // the last "abcdef" cut short, and "end"
    // 16777216 bytes are 5592405 lines of 3 bytes and one byte over. That byte has no newline
    // after it, but it still reaches the sink as a last line, hence the 1.
    EXPECT_EQ(err_lines.load(), 16777216u / 3 + 1);
    EXPECT_EQ(last, "end");
}

TEST(RunProcess, InputDirectoryExitCodeAndStartFailure) {
    TempDir tmp("flow-run");
    // The cat ends only when its standard input is closed after the text. The text has no final
    // newline, so the output of pwd follows it directly.
    auto spec = shell("cat; pwd; exit 3");
    spec.stdin_text = "one\ntwo";
    // A blank working directory counts as not set, and the fallback is used.
    spec.working_directory = "   ";
    spec.fallback_directory = tmp.path().string();
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec))));
    EXPECT_EQ(result.stdout_text, "one\ntwo" + tmp.path().string() + "\n");
    EXPECT_EQ(result.exit_code, 3);

    // Without input text standard input is the null device.
    const auto empty = finished(run_coroutine(runtime::run_process(shell("wc -c"))));
    // Trimmed because wc may pad its number and ends it with a newline.
    EXPECT_EQ(common::text::trim(empty.stdout_text), "0");

    ProcessSpec missing;
    missing.program = "brelk-no-such-program";
    const auto failed = run_coroutine(runtime::run_process(std::move(missing)));
    // A program that cannot be started is an error of the outcome, whereas the exit code 3 above
    // came back in an ordinary result.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "START_FAILED:brelk-no-such-program");
    EXPECT_EQ(runtime::truncation_note("abc", true, "stdout"),
              "abc\n[brelk: stdout truncated at 10485760 bytes]");
    EXPECT_EQ(runtime::truncation_note("abc", false, "stderr"), "abc");
}

TEST(RunProcess, TimeOutKillsTheChild) {
    // The exec makes the sleep take over the shell's process, so killing that one process is
    // enough here; the group is tested further down.
    auto spec = shell("echo started; exec sleep 5");
    spec.timeout_ms = 1000;
    const auto began = std::chrono::steady_clock::now();
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec))));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    // What was printed before the kill is still returned.
    EXPECT_EQ(result.stdout_text, "started\n");
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    // The bound lies below the 5 seconds of the sleep, so passing it shows that the child was
    // killed and did not end by itself.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST(RunProcess, StripsInheritedCredentialsByUpperCasedName) {
    ::setenv("brelk_credential_flow_lower", "secret-a", 1);
    ::setenv("BRELK_CREDENTIAL_FLOW_UPPER", "secret-b", 1);
    auto spec = shell("env");
    spec.strip_credentials = true;
    // Stripping applies to inherited variables only: a credential that the node sets itself has
    // the same prefix and must get through.
    spec.environment["BRELK_CREDENTIAL_FLOW_NODE"] = "node-set";
    // The spec is copied into the call, not moved, because it is run again below with stripping
    // off. That second run shows that the lower-case variable really was there to inherit.
    const auto stripped = finished(run_coroutine(runtime::run_process(spec)));
    EXPECT_EQ(stripped.stdout_text.find("secret-a"), std::string::npos);
    EXPECT_EQ(stripped.stdout_text.find("secret-b"), std::string::npos);
    EXPECT_NE(stripped.stdout_text.find("BRELK_CREDENTIAL_FLOW_NODE=node-set\n"),
              std::string::npos);

    spec.strip_credentials = false;
    const auto kept = finished(run_coroutine(runtime::run_process(spec)));
    EXPECT_NE(kept.stdout_text.find("brelk_credential_flow_lower=secret-a\n"), std::string::npos);
    ::unsetenv("brelk_credential_flow_lower");
    ::unsetenv("BRELK_CREDENTIAL_FLOW_UPPER");
}

// Expects a line that starts with a number, as the echoed pids do; std::stol throws on anything
// else.
pid_t parse_pid(const std::string& line) { return static_cast<pid_t>(std::stol(line)); }

TEST(RunProcess, CancelKillsTheWholeGroup) {
    common::CancellationToken stop;
    std::vector<pid_t> pids;
    // The script prints the pid of the background sleep and then its own. The sleep is a child of
    // the shell, so it goes away in time only if the whole group is killed.
    auto spec = shell("sleep 30 & echo $!; echo $$; wait");
    spec.line_sink = [&](bool, std::string_view line) {
        pids.push_back(parse_pid(std::string(line)));
        // Cancelling waits for the second line, so both pids are known before the kill.
        if (pids.size() == 2) stop.cancel();
    };
    const auto result = finished(run_coroutine(runtime::run_process(std::move(spec), stop)));
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exit_code, -1);
    ASSERT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) EXPECT_TRUE(test_support::wait_gone(pid)) << pid;
}

TEST(RunProcess, DroppedTaskKillsTheChild) {
    std::vector<pid_t> pids;
    auto spec = shell("sleep 30 & echo $!; echo $$; wait");
    spec.line_sink = [&](bool, std::string_view line) {
        pids.push_back(parse_pid(std::string(line)));
    };
    // The limit lies outside run_process, so the task is dropped halfway and returns no result;
    // the error comes from with_limit. The 300 ms must be long enough for the shell to print both
    // pids, and short against the 30 second sleep.
    const auto raced = run_coroutine(
        common::with_limit(runtime::run_process(std::move(spec)), std::chrono::milliseconds(300)));
    ASSERT_FALSE(raced.has_value());
    EXPECT_EQ(raced.error().kind, ErrorKind::TimedOut);
    ASSERT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) EXPECT_TRUE(test_support::wait_gone(pid)) << pid;
}

// A fake agent on a temporary PATH: prints what it got and copies $USAGE_SOURCE into its
// usage log when it has one.
class AgentRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        const std::string body =
            "echo \"pair=$FLOW_AGENT_PAIR\"\n"
            "echo \"provided=$FLOW_PROVIDED\"\n"
            "echo \"log=$BRELK_CODE_USAGE_LOG\"\n"
            "if [ -n \"$BRELK_CODE_USAGE_LOG\" ] && [ -n \"$USAGE_SOURCE\" ]; then cat "
            "\"$USAGE_SOURCE\" > \"$BRELK_CODE_USAGE_LOG\"; fi\n";
        // The first two names are recognised as the agent, by stem and regardless of case. The
        // third only begins with the same text and must be treated as an ordinary program.
        for (const char* name : {"brelk-code", "BRELK-CODE.EXE", "brelk-codex"})
            write_script(bin() / name, body);
        // Lets the tests start a script by its bare name, without changing the PATH of the test
        // process.
        settings_->extra_executable_folders = {bin().string()};
        // The folder is not created here; the run has to create it.
        settings_->usage_folder = (tmp_ / "usage" / "logs").string();
        settings_->agent_environment =
            std::pair<std::string, std::string>("FLOW_AGENT_PAIR", "pair-value");
        settings_->agent_environment_provider = [] {
            return EnvironmentMap{{"FLOW_PROVIDED", "from-provider"}, {"HOME", "/not-used"}};
        };
        // The sink points to the fixture, so events are collected for as long as the fixture
        // lives.
        settings_->usage_sink = [this](const UsageEvent& event) { events_.push_back(event); };
    }

    fs::path bin() const { return tmp_ / "bin"; }
    fs::path usage_folder() const { return tmp_ / "usage" / "logs"; }

    // Writes the usage lines to a file and runs the program, whose script copies them into its
    // usage log. USAGE_SOURCE is set after the caller's variables and so wins over one of the same
    // name. The working directory is also what events report as their project path.
    ProcessResult run(const std::string& program, const std::string& usage_lines,
                      EnvironmentMap environment = {}) {
        test_support::write_text(tmp_ / "usage-source", usage_lines);
        ProcessSpec spec;
        spec.program = program;
        spec.environment = std::move(environment);
        spec.environment["USAGE_SOURCE"] = (tmp_ / "usage-source").string();
        spec.working_directory = tmp_.path().string();
        spec.settings = settings_;
        return finished(run_coroutine(runtime::run_process(std::move(spec))));
    }

    // fs::is_empty throws when the folder does not exist, so call this only after a run that
    // created it.
    bool usage_folder_empty() const { return fs::is_empty(usage_folder()); }

    TempDir tmp_{"flow-agent"};
    std::shared_ptr<ProcessSettings> settings_ = std::make_shared<ProcessSettings>();
    std::vector<UsageEvent> events_;
};

TEST_F(AgentRun, AgentGetsItsEnvironmentAndUsageLog) {
    const std::string valid =
        R"({"model":"gpt-x","provider":"openai","effort":"high","inputTokens":12,"cachedInputTokens":3,)"
        R"("outputTokens":4,"elapsedMs":250,"turn":3,"cost":0.5,"subagent":true})";
    // Only the last line gives an event: the blank lines, the broken JSON and the record that
    // names no model are skipped without stopping the reading.
    const auto result = run("brelk-code", "\n   \n{not json\n{\"model\":\"\"}\n" + valid + "\n");
    EXPECT_NE(result.stdout_text.find("pair=pair-value\n"), std::string::npos);
    EXPECT_NE(result.stdout_text.find("provided=from-provider\n"), std::string::npos);
    // The log line is the last thing the script prints, so the rest of the output is just the path
    // and a newline.
    const auto log_line = result.stdout_text.substr(result.stdout_text.find("log=") + 4);
    EXPECT_TRUE(log_line.starts_with((usage_folder() / "brelk-flow-usage-").string())) << log_line;
    EXPECT_TRUE(log_line.ends_with(".jsonl\n"));
    // Between prefix and suffix the name has 32 characters; ".jsonl" and the newline make up the
    // 7.
    EXPECT_EQ(log_line.size(), (usage_folder() / "brelk-flow-usage-").string().size() + 32 + 7);
    ASSERT_EQ(events_.size(), 1u);
    const auto& event = events_[0];
    // Follows from the subagent field being true; a record without it has the source "flow".
    EXPECT_EQ(event.source, "subagent");
    EXPECT_EQ(event.provider, "openai");
    EXPECT_EQ(event.model, "gpt-x");
    EXPECT_EQ(event.effort, "high");
    EXPECT_EQ(event.turn, 3);
    EXPECT_EQ(event.input_tokens, 12);
    EXPECT_EQ(event.cached_input_tokens, 3);
    EXPECT_EQ(event.output_tokens, 4);
    EXPECT_EQ(event.elapsed_ms, 250);
    EXPECT_EQ(event.cost, 0.5);
    EXPECT_TRUE(event.tokens_complete);
    EXPECT_EQ(event.project_path, tmp_.path().string());
    EXPECT_FALSE(event.session.has_value());
    // The log is deleted once it has been read.
    EXPECT_TRUE(usage_folder_empty());
    EXPECT_EQ(test_support::mode_of(usage_folder()), 0700u);
}

TEST_F(AgentRun, UsageRecordDefaults) {
    run("brelk-code",
        R"({"model":"m","inputTokens":-5,"outputTokens":1.5,"turn":0,"tokensComplete":"yes"})"
        "\n"
        R"({"model":"n","inputTokens":1,"outputTokens":2,"tokensComplete":false})"
        "\n");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].source, "flow");
    EXPECT_EQ(events_[0].provider, "");
    EXPECT_FALSE(events_[0].effort.has_value());
    // Counts that are negative or not integers become 0, and a turn of 0 becomes 1. The record is
    // still reported, but marked incomplete.
    EXPECT_EQ(events_[0].input_tokens, 0);
    EXPECT_EQ(events_[0].output_tokens, 0);
    EXPECT_EQ(events_[0].turn, 1);
    EXPECT_FALSE(events_[0].cost.has_value());
    EXPECT_FALSE(events_[0].tokens_complete);  // outputTokens is not an integer
    // Both counts are valid here, so this comes from the explicit false in the record.
    EXPECT_FALSE(events_[1].tokens_complete);
    EXPECT_TRUE(usage_folder_empty());
}

TEST_F(AgentRun, AgentFoundByStemIgnoringCase) {
    // Started by its full path: the folder and the extension are left out and the case is ignored
    // before the name is compared.
    const auto upper = run((bin() / "BRELK-CODE.EXE").string(), "");
    EXPECT_NE(upper.stdout_text.find("pair=pair-value\n"), std::string::npos);
    EXPECT_TRUE(usage_folder_empty());  // an empty log gives no event and is deleted
    EXPECT_TRUE(events_.empty());
    // Not an agent, so it gets neither the pair nor a log path. With no log path the script writes
    // nothing, and there is no event to report.
    const auto other = run("brelk-codex", "{\"model\":\"m\"}\n");
    EXPECT_NE(other.stdout_text.find("pair=\n"), std::string::npos);
    EXPECT_NE(other.stdout_text.find("log=\n"), std::string::npos);
    EXPECT_TRUE(events_.empty());
}

TEST_F(AgentRun, NodeSetUsageLogAndVariablesAreLeftAlone) {
    const auto own_log = tmp_ / "own.jsonl";
    // A log path set by the node belongs to the node: its file holds a valid record but is neither
    // read nor deleted. For the same reason the node's FLOW_PROVIDED wins over the provider's
    // value.
    const auto result =
        run("brelk-code", "{\"model\":\"m\"}\n",
            {{"BRELK_CODE_USAGE_LOG", own_log.string()}, {"FLOW_PROVIDED", "node"}});
    EXPECT_NE(result.stdout_text.find("log=" + own_log.string() + "\n"), std::string::npos);
    EXPECT_NE(result.stdout_text.find("provided=node\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(own_log));
    EXPECT_TRUE(events_.empty());
}

TEST(UsageLog, OversizedLogIsDeletedUnread) {
    TempDir tmp("flow-usage");
    const auto log = tmp / "brelk-flow-usage-big.jsonl";
    test_support::write_text(log, "{\"model\":\"m\"}\n");
    // Growing a file fills it with zero bytes, so the valid record stays at the start. If the size
    // check were missing, that record would give an event.
    std::filesystem::resize_file(log, 16ull * 1024 * 1024 + 1);
    std::vector<UsageEvent> events;
    ProcessSettings settings;
    settings.usage_sink = [&](const UsageEvent& event) { events.push_back(event); };
    runtime::forward_agent_usage(settings, log, "");
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(log));

    // Exactly at the limit it is read.
    test_support::write_text(log, "{\"model\":\"m\"}\n");
    // The zero bytes after the first line are not a JSON record and are skipped, which leaves
    // exactly one event.
    std::filesystem::resize_file(log, 16ull * 1024 * 1024);
    runtime::forward_agent_usage(settings, log, "/p");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].project_path, "/p");
    EXPECT_FALSE(fs::exists(log));

    // Without a sink the log is only deleted.
    test_support::write_text(log, "{\"model\":\"m\"}\n");
    runtime::forward_agent_usage(ProcessSettings{}, log, "");
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace brelk::flow
