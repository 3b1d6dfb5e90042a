// Runs real one-shot brelk-code runs against a scripted OpenAI-compatible model: the answer and
// the JSON result, the session folder and its resumption, refusals with their exit codes, a
// background command followed up until it ends, and goal mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;

// Creates just the work folder, which has to exist before a process can start in it. The data,
// sessions and logs folders that tests name under the same path are left for brelk-code to make.
struct OneShotTempDir : brelk::test_support::TempDir {
    OneShotTempDir() : brelk::test_support::TempDir("brelk-e2e-run") {
        fs::create_directories(path() / "work");
    }
};

// One chunk carries the full text, the finish reason and the usage. The token counts 11 and 3 come
// back as inputTokens and outputTokens in the JSON result, so changing them here breaks that
// check. The extra braces around the choice matter: nlohmann::json turns a list into an object
// only when its items are pairs that start with a string, so here "choices" becomes an array with
// one object.
std::string answer_event(const std::string& text) {
    nlohmann::json chunk = {
        {"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}};
    return chunk.dump();
}

ScriptedResponse one_shot_answer(const std::string& text) {
    return ScriptedResponse::sse({answer_event(text)});
}

// The API carries a tool's arguments as a string that holds JSON, not as an object, hence the
// inner dump(). For example {"command":"ls"} is sent as "{\"command\":\"ls\"}". This reply has no
// usage part, unlike answer_event.
ScriptedResponse one_shot_shell_call(const std::string& id, const nlohmann::json& arguments) {
    nlohmann::json call = {{"index", 0},
                           {"id", id},
                           {"type", "function"},
                           {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
    nlohmann::json chunk = {
        {"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    return ScriptedResponse::sse({chunk.dump()});
}

// Every run lists the connection's models once before its first chat request.
ScriptedResponse one_shot_listing() { return ScriptedResponse::models(R"({"data":[{"id":"m"}]})"); }

// What a finished run leaves behind. The test suite can carry the same name because gtest builds
// its class names from the suite name, the test name and "_Test".
struct OneShotRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The options that point brelk-code at the scripted server, with the key in `key_env`.
std::vector<std::string> connection_args(const ScriptedServer& server, const std::string& key_env) {
    return {"--base-url",    server.url("/v1"), "--model",     "m",
            "--api-key-env", key_env,           "--allow-http"};
}

// brelk-code in the test's work folder with exactly these arguments and environment.
OneShotRun run_exact(const OneShotTempDir& temp, std::vector<std::string> args,
                     std::vector<std::string> env, const std::string& input) {
    // Throws when the process could not be run; a refusal or failure of brelk-code itself comes
    // back as the exit code. The limit of 120 seconds leaves room for the runs that wait on
    // background commands.
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = std::move(args);
    options.environment = std::move(env);
    options.working_directory = (temp.path() / "work").string();
    auto done = brelk::platform::run_process(std::move(options), input, std::chrono::seconds(120));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return OneShotRun{done->exit_code, done->out, done->err};
}

// The data folder lies under temp, so calls with the same temp share their saved sessions, which
// --resume and --continue depend on. The extra options go after the connection options.
OneShotRun run_code(const OneShotTempDir& temp, const ScriptedServer& server,
                    const std::string& input, std::vector<std::string> extra) {
    auto args = connection_args(server, "TEST_KEY");
    args.insert(args.end(), extra.begin(), extra.end());
    return run_exact(temp, std::move(args),
                     {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(), "TEST_KEY=sk-e2e",
                      "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"},
                     input);
}

// The chat requests the scripted model received (listing requests left out).
std::vector<brelk::test_support::RecordedRequest> chats(const ScriptedServer& server) {
    // With the listings gone, index 0 is the first model call and the size is the number of calls.
    // The list covers the server's whole life, so it grows across several runs against one server.
    std::vector<brelk::test_support::RecordedRequest> out;
    for (auto& r : server.requests()) {
        if (r.target.ends_with("/chat/completions")) out.push_back(std::move(r));
    }
    return out;
}

// Finds the first 32 lowercase hex digits in a row in the error output, where the run prints its
// session ID. Returns an empty string when there are none, so callers assert that it is not empty
// before building a path with it.
std::string session_id_of(const std::string& err) {
    std::smatch m;
    static const std::regex id(R"(([0-9a-f]{32}))");
    return std::regex_search(err, m, id) ? m[1].str() : std::string();
}

// Three runs share one server and one data folder: the first creates the session, the second
// resumes it by its ID, and the third finds it through --continue.
TEST(OneShotRun, PrintsTheAnswerAndKeepsTheSession) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_answer("Four."));
    const auto got = run_code(temp, server, "  what is 2+2?\n", {});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Four.\n");
    const std::string id = session_id_of(got.err);
    ASSERT_FALSE(id.empty()) << got.err;
    // A session lives in code/<id> under the data folder, and its conversation is kept in
    // scratch/messages.json.
    const fs::path dir = temp.path() / "data" / "code" / id;
    EXPECT_TRUE(fs::is_regular_file(dir / "scratch" / "messages.json"));
    const auto requests = chats(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-e2e");
    EXPECT_NE(requests[0].body.find("what is 2+2?"), std::string::npos);

    // --resume and --continue take the conversation up.
    server.push(one_shot_listing());
    server.push(one_shot_answer("Eight."));
    const auto resumed = run_code(temp, server, "and 4+4?", {"--resume", id});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Eight.\n");
    server.push(one_shot_listing());
    server.push(one_shot_answer("Sixteen."));
    const auto continued =
        run_code(temp, server, "and 8+8?", {"--continue", "--output-format", "json"});
    ASSERT_EQ(continued.code, 0) << continued.err;
    // These are the calls of all three runs: index 1 belongs to --resume and index 2 to
    // --continue. The last body holds the question and the answer of the second run, so --continue
    // took up the session as the resumed run had left it.
    const auto bodies = chats(server);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[1].body.find("what is 2+2?"), std::string::npos);
    EXPECT_NE(bodies[2].body.find("and 4+4?"), std::string::npos);
    EXPECT_NE(bodies[2].body.find("Eight."), std::string::npos);

    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them by
    // name, and the two order checks below would then compare the wrong thing.
    const auto result = nlohmann::ordered_json::parse(continued.out);
    // The first newline is also the last character, so the result is a single line. An empty
    // output would pass this comparison, as npos equals size() - 1 for size 0, but parse() above
    // already throws on it.
    EXPECT_EQ(continued.out.find('\n'), continued.out.size() - 1);
    std::vector<std::string> keys;
    for (const auto& [k, v] : result.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"answer", "sessionId", "metrics"}));
    EXPECT_EQ(result["answer"], "Sixteen.");
    EXPECT_EQ(result["sessionId"], id);
    keys.clear();
    for (const auto& [k, v] : result["metrics"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"turns", "cacheHitTurns", "inputTokens",
                                              "cachedInputTokens", "outputTokens", "tokensComplete",
                                              "costUsd", "costEstimated", "elapsedSeconds"}));
    // The metrics count this run alone, not the session: one turn and 11 input tokens, where the
    // three runs together would give 3 and 33.
    EXPECT_EQ(result["metrics"]["turns"], 1);
    EXPECT_EQ(result["metrics"]["inputTokens"], 11);
    EXPECT_EQ(result["metrics"]["outputTokens"], 3);
    EXPECT_EQ(result["metrics"]["tokensComplete"], true);
    EXPECT_TRUE(result["metrics"]["elapsedSeconds"].is_number());
}

TEST(OneShotRun, SessionFoldersAndTheUsageLogArePrivateUnderAnyUmask) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_answer("Done."));
    const fs::path sessions = temp.path() / "sessions";
    const fs::path usage = temp.path() / "logs" / "usage.jsonl";
    // The umask belongs to the whole process and passes to the child. With 0 it removes no
    // permission bits, so the modes checked below must come from brelk-code itself. It is set back
    // before the first ASSERT, which could leave the test early.
    const mode_t old_mask = ::umask(0);
    // Calls run_exact directly because run_code has no way to add variables. BRELK_CODE_SESSIONS
    // moves the session folders out of the data folder, so the ID is looked up right below
    // sessions.
    const auto got = run_exact(
        temp, connection_args(server, "TEST_KEY"),
        {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
         "BRELK_CODE_SESSIONS=" + sessions.string(), "BRELK_CODE_USAGE_LOG=" + usage.string(),
         "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"},
        "hello");
    ::umask(old_mask);
    ASSERT_EQ(got.code, 0) << got.err;
    const std::string id = session_id_of(got.err);
    ASSERT_FALSE(id.empty()) << got.err;
    using brelk::test_support::mode_of;
    EXPECT_EQ(mode_of(sessions), 0700u);
    EXPECT_EQ(mode_of(sessions / id), 0700u);
    // Nothing in the test creates the logs folder, so its mode too is the one brelk-code chose.
    EXPECT_EQ(mode_of(usage.parent_path()), 0700u);
    EXPECT_EQ(mode_of(usage), 0600u);
}

TEST(OneShotRun, TheJournalKeepsTheWholeOutputOfACommand) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    // 300,000 characters on standard output, far past what the model is shown.
    server.push(one_shot_shell_call(
        "call_1",
        {{"command", "head -c 300000 /dev/zero | tr '\\0' a; echo; echo tail-$((40+2))"}}));
    server.push(one_shot_answer("Printed."));
    const auto got = run_code(temp, server, "print a lot", {"--archive", "true"});
    ASSERT_EQ(got.code, 0) << got.err;
    const std::string id = session_id_of(got.err);
    ASSERT_FALSE(id.empty()) << got.err;
    std::ifstream journal(temp.path() / "data" / "code" / id / "events.jsonl");
    std::string line;
    std::string stdout_text;
    // The journal holds one JSON object on each line. The text of the last "shell" event is kept,
    // and this run makes a single shell call.
    while (std::getline(journal, line)) {
        const auto event = nlohmann::json::parse(line);
        if (event["kind"] == "shell") stdout_text = event["data"]["stdout"].get<std::string>();
    }
    // 300,000 letters, 1 newline from the bare echo and 8 characters for "tail-42" with its
    // newline make 300,009.
    EXPECT_EQ(stdout_text.size(), 300009u);
    // Compared inside EXPECT_TRUE so that a failure prints the first 100 characters. EXPECT_EQ
    // would print both long strings.
    EXPECT_TRUE(stdout_text == std::string(300000, 'a') + "\ntail-42\n")
        << stdout_text.substr(0, 100);
    // The model saw the shortened text only.
    const auto requests = chats(server);
    ASSERT_EQ(requests.size(), 2u);
    // The shell works out $((40+2)), so "tail-42" occurs in the output but not in the command,
    // which this request repeats as part of the conversation. A match could therefore come only
    // from the output's end.
    EXPECT_EQ(requests[1].body.find("tail-42"), std::string::npos);
    EXPECT_NE(requests[1].body.find("[output shortened from 300009 characters]"),
              std::string::npos);
    // The spill files went with their commands.
    for (const auto& entry : fs::directory_iterator(temp.path() / "data" / "code" / id))
        EXPECT_NE(entry.path().extension(), ".capture") << entry.path();
}

TEST(OneShotRun, RefusalsGiveTheirTextsAndExitCodes) {
    ScriptedServer server;
    OneShotTempDir temp;
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::string err;
        int code;
    };
    // The cases share one data folder, and the last --continue case needs it to hold no saved
    // session. A case that runs to an answer must not be put before it. An empty err means that
    // the text is not compared: the bytes 0xff 0xfe cannot occur in UTF-8, and that input ends
    // with 1, not 2.
    const std::vector<Case> cases = {
        {" \n\t\n", {}, "The task on stdin is empty.\n", 2},
        {"x",
         {"--interactive", "--output-format", "json"},
         "--output-format json requires one-shot mode.\n",
         2},
        {"x", {"--fork", "--continue"}, "Choose only one of --fork, --resume, or --continue.\n", 2},
        {"x",
         {"--resume", std::string(32, 'a'), "--continue"},
         "Choose either --resume or --continue.\n",
         2},
        {"x",
         {"--resume", "abc"},
         "--resume requires the 32-character session ID printed on stderr.\n",
         2},
        {"x",
         {"--resume", std::string(32, 'a')},
         "No saved transcript for session " + std::string(32, 'a') + ".\n",
         2},
        {"x", {"--continue"}, "No saved session to continue.\n", 2},
        {"\xff\xfe", {}, "", 1},
    };
    for (const auto& c : cases) {
        // A listing is ready for each case whether or not the run gets far enough to ask for it.
        // The check after the loop counts chat requests, so an unused listing does no harm.
        server.push(one_shot_listing());
        const auto got = run_code(temp, server, c.input, c.args);
        EXPECT_EQ(got.code, c.code) << c.err << got.err;
        // Other lines may come before the refusal on standard error, so the text has to match at
        // the end.
        if (!c.err.empty()) {
            EXPECT_TRUE(got.err.ends_with(c.err)) << got.err;
        }
        EXPECT_EQ(got.out, "");
    }
    EXPECT_TRUE(chats(server).empty());
}

TEST(OneShotRun, FollowsABackgroundCommandUntilItEnds) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_shell_call(
        "call_1", {{"command", "sleep 1; echo done-marker"}, {"background", true}}));
    server.push(one_shot_answer("Started it."));
    server.push(one_shot_answer("It finished."));
    const auto got = run_code(temp, server, "start the job", {"--output-format", "json"});
    ASSERT_EQ(got.code, 0) << got.err;
    const auto result = nlohmann::json::parse(got.out);
    // The answer is the one given after the command ended, not the earlier "Started it.". The
    // three turns are the tool call, that first answer, and the answer to the notification.
    EXPECT_EQ(result["answer"], "It finished.");
    EXPECT_EQ(result["metrics"]["turns"], 3);
    const auto requests = chats(server);
    // The failure message of the next assertion reads requests[1], so the list must be known to
    // hold two entries before that message can be built.
    ASSERT_GE(requests.size(), 2u);
    ASSERT_EQ(requests.size(), 3u)
        << got.err << requests[1].body.substr(requests[1].body.find("\"tool\"") - 800, 1200);
    EXPECT_NE(requests[2].body.find("[Brelk Code notification] Background task "),
              std::string::npos)
        << requests[2].body;
}

// The command writes its environment to a file in the work folder, so the test reads what a
// command really receives and not what the model is shown of it.
TEST(OneShotRun, CommandsSeeTheChildAgentVariablesButNotTheKey) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_shell_call("call_1", {{"command", "env > child-env.txt"}}));
    server.push(one_shot_answer("Looked."));
    const auto got = run_code(temp, server, "look at the environment", {});
    ASSERT_EQ(got.code, 0) << got.err;
    std::ifstream file(temp.path() / "work" / "child-env.txt");
    const std::string env((std::istreambuf_iterator<char>(file)), {});
    // The depth is 1 for a command started by the outermost run, and the model is the "m" from
    // connection_args.
    EXPECT_NE(env.find("BRELK_CODE_DEPTH=1"), std::string::npos) << env;
    EXPECT_NE(env.find("BRELK_CODE_PARENT_MODEL=m"), std::string::npos) << env;
    // run_code gives this key to brelk-code in TEST_KEY, so it must be taken out before the shell
    // starts.
    EXPECT_EQ(env.find("sk-e2e"), std::string::npos);
}

// The model has already answered when the one second runs out, since the run is then waiting for a
// command that sleeps for 60. The run still fails with 1, and the answer "Waiting for it." does
// not reach standard output.
TEST(OneShotRun, TimeBudgetRunningOutDuringTheWaitCancelsTheCommand) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_shell_call(
        "call_1", {{"command", "sleep 60; echo never > marker"}, {"background", true}}));
    server.push(one_shot_answer("Waiting for it."));
    const auto got = run_code(temp, server, "start the long job", {"--max-seconds", "1"});
    EXPECT_EQ(got.code, 1) << got.err;
    EXPECT_TRUE(got.err.ends_with("Session time budget exhausted (1s).\n")) << got.err;
    EXPECT_EQ(got.out, "");
    // The tool call and the answer after it; running out of time causes no further model call.
    EXPECT_EQ(chats(server).size(), 2u);
    EXPECT_FALSE(fs::exists(temp.path() / "work" / "marker"));
}

// No reply is scripted, because the run must end before it asks for one. The task is empty as
// well, which is also an error with exit code 2, so the variable's name in the message shows that
// the missing key was the reason.
TEST(OneShotRun, MissingApiKeyIsAnInputErrorWithoutAModelCall) {
    ScriptedServer server;
    OneShotTempDir temp;
    const auto done = run_exact(
        temp, connection_args(server, "MISSING_KEY"),
        {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(), "HOME=" + temp.path().string()},
        "");
    EXPECT_EQ(done.code, 2) << done.err;
    EXPECT_NE(done.err.find("MISSING_KEY"), std::string::npos) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(chats(server).empty());
}

// libcurl is loaded only when a model is asked: a broken one leaves the commands that
// stay offline alone and ends a run with the loader's own text.
TEST(OneShotRun, RefusedRequestsSayTheServersWordsInEveryShape) {
    struct Case {
        int status;
        std::string body;
        std::string said;
    };
    // The three shapes "detail" can take. A list of errors gives the path joined with dots and
    // then the message, so ["body","model"] and "field required" become "body.model: field
    // required". An object gives the text of its "error", and a plain string is used as it stands.
    const std::vector<Case> cases = {
        {422, R"({"detail":[{"loc":["body","model"],"msg":"field required","type":"missing"}]})",
         "Model API returned HTTP 422. The server said: body.model: field required\n"},
        {400, R"({"detail":{"error":"Model m is not loaded."}})",
         "Model API returned HTTP 400. The server said: Model m is not loaded.\n"},
        {404, R"({"detail":"Not Found"})",
         "Model API returned HTTP 404. The server said: Not Found\n"},
    };
    for (const Case& c : cases) {
        ScriptedServer server;
        OneShotTempDir temp;
        server.push(one_shot_listing());
        // One refusal is scripted, and it must end the run with exit code 1, its text being the
        // last thing on standard error.
        server.push(ScriptedResponse::body(c.status, c.body));
        const auto got = run_code(temp, server, "say hi", {});
        EXPECT_EQ(got.code, 1) << got.err;
        EXPECT_TRUE(got.err.ends_with(c.said)) << got.err;
        EXPECT_EQ(got.out, "");
    }
}

TEST(OneShotRun, ABrokenHttpLibraryIsReportedWhenTheModelIsAsked) {
    ScriptedServer server;
    OneShotTempDir temp;
    fs::create_directories(temp.path() / "lib");
    // The loader searches LD_LIBRARY_PATH before the system folders, so it meets this text file
    // first and cannot load it. The temporary stream closes at the end of the statement, so the
    // file is complete before a process starts.
    std::ofstream(temp.path() / "lib" / "libcurl.so.4") << "not a library";
    const std::vector<std::string> env = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                                          "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(),
                                          "LD_LIBRARY_PATH=" + (temp.path() / "lib").string()};
    // --version works with the same broken library in place, which shows that the program does not
    // need libcurl in order to start.
    const auto shown = run_exact(temp, {"--version"}, env, "");
    EXPECT_EQ(shown.code, 0) << shown.err;

    const auto done = run_exact(temp, connection_args(server, "TEST_KEY"), env, "say hi");
    EXPECT_EQ(done.code, 1) << done.err;
    EXPECT_NE(done.err.find("Cannot load libcurl.so.4: "), std::string::npos) << done.err;
    EXPECT_EQ(done.out, "");
    // All requests are counted here, not just the chats: the listing comes before the first chat
    // and needs the library too.
    EXPECT_TRUE(server.requests().empty());
}

// Starts the process by hand, because run_exact returns after the end of the run and this test has
// to send a signal in the middle of it.
TEST(OneShotRun, CtrlCWhileWaitingCancelsTheCommandAndPrintsNoResult) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_shell_call(
        "call_1", {{"command", "sleep 60; echo never > marker"}, {"background", true}}));
    server.push(one_shot_answer("Waiting for it."));
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = connection_args(server, "TEST_KEY");
    options.environment = {"BRELK_TOV_AGENT_DATA=" + (temp.path() / "data").string(),
                           "TEST_KEY=sk-e2e", "HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"};
    options.working_directory = (temp.path() / "work").string();
    const fs::path out_path = temp.path() / "out.txt";
    const fs::path err_path = temp.path() / "err.txt";
    // The output goes to files, so nobody has to empty a pipe while the test waits for requests
    // and for the exit.
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    options.out = brelk::platform::Stdio::from_fd(out_fd);
    options.err = brelk::platform::Stdio::from_fd(err_fd);
    auto child = brelk::platform::Process::spawn(options);
    ::close(out_fd);
    ::close(err_fd);
    ASSERT_TRUE(child);
    {
        // The block ends the life of `in` right after the write. That closes the pipe, and the
        // child sees the end of its task.
        auto in = child->take_stdin();
        ASSERT_TRUE(in.write_all("start the long job"));
    }
    // Both model calls are answered: the run waits for the command now (or is about to).
    ASSERT_TRUE(server.wait_for_requests(3, std::chrono::seconds(60)));
    ASSERT_EQ(::kill(child->id(), SIGINT), 0);
    auto code = child->wait_for(std::chrono::seconds(60));
    // Two things are checked: that the wait itself worked, and that the child ended within the 60
    // seconds. Only then does **code hold an exit code.
    ASSERT_TRUE(code && *code);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(**code, 130);
    std::ifstream out_file(out_path), err_file(err_path);
    const std::string out((std::istreambuf_iterator<char>(out_file)), {});
    const std::string err((std::istreambuf_iterator<char>(err_file)), {});
    EXPECT_EQ(out, "");
    EXPECT_TRUE(err.ends_with("Session cancelled.\n")) << err;
    EXPECT_FALSE(fs::exists(temp.path() / "work" / "marker"));
}

// The model's last line tells whether the goal is reached. "pending" starts another round without
// new input from the user, and "achieved" ends the run.
TEST(OneShotRun, GoalModeContinuesUntilAchieved) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    server.push(one_shot_answer("Step one.\nGOAL_STATUS: pending"));
    server.push(one_shot_answer("All done.\nGOAL_STATUS: achieved"));
    const auto got = run_code(temp, server, "/goal make it work", {});
    ASSERT_EQ(got.code, 0) << got.err;
    // The status line is removed and a sentence for the user takes its place after an empty line.
    // The answer of the first round, "Step one.", is not printed.
    EXPECT_EQ(got.out, "All done.\n\nGoal achieved.\n");
    const auto requests = chats(server);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("This is goal round 2 of 6."), std::string::npos);
}

TEST(OneShotRun, GoalModeStopsAfterSixPendingAnswers) {
    ScriptedServer server;
    OneShotTempDir temp;
    server.push(one_shot_listing());
    for (int i = 0; i < 6; ++i) server.push(one_shot_answer("Working.\nGOAL_STATUS: pending"));
    // A seventh reply is ready, so a round too many would get an answer and show up as a seventh
    // chat request below.
    server.push(one_shot_answer("never asked"));
    const auto got = run_code(temp, server, "/goal keep going", {});
    // Stopping at the limit is not a failure: the exit code stays 0, and the text says that the
    // goal was not reached. The six equal answers are printed once.
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Working.\n\nGoal not yet achieved. Stopped after 6 rounds.\n");
    EXPECT_EQ(chats(server).size(), 6u);
}

}  // namespace
