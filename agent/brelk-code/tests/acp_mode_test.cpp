/*
 * Drives the ACP server over two pipes, as a client on its standard input and output would. The
 * server runs in a thread while the test writes three JSON-RPC requests, one per line, and reads
 * three answers. Closing the request pipe then ends the server, and its exit code is checked after
 * the join. A separate test fixes the approval mode texts.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "brelk/code/acp_mode.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::code {
namespace {

using Json = nlohmann::json;

TEST(AcpMode, ApprovalTexts) {
    EXPECT_EQ(acp_mode::approval_text(ApprovalMode::Ask), "ask");
    EXPECT_EQ(acp_mode::approval_text(ApprovalMode::Auto), "auto");
    EXPECT_EQ(acp_mode::approval_text(ApprovalMode::Never), "never");
}

// Reads one line from the descriptor, waiting at most 20 seconds.
std::string read_line(int fd, std::string& buffer) {
    // 200 rounds of at most 100 ms make up the 20 seconds. Bytes after the newline stay in buffer
    // for the next call, since one read may bring several answers. An empty result means timeout,
    // end of stream or a read error.
    for (int rounds = 0; rounds < 200; ++rounds) {
        if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
}

TEST(AcpMode, ServesTheSessionMethodsOverPipes) {
    const auto root = std::filesystem::temp_directory_path() / ("brelk-acp-mode-" + platform::new_uuid_hex());
    std::filesystem::create_directories(root / "sessions");
    AgentPaths paths;
    paths.data.sessions_root = root / "sessions";
    paths.data.skills_dir = root / "skills";
    auto config = acp_mode::server_config(paths, ApprovalMode::Never, acp_mode::session_factory(paths));
    // Checked before the thread starts, because config is moved from there.
    EXPECT_EQ(config.approval_mode, "never");
    ASSERT_TRUE(config.session_methods);

    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    int exit_code = -1;
    std::thread server([&] {
        exit_code = acp::acp_server::serve_stdio(std::move(config), in[0], out[1], common::CancellationToken{});
        ::close(out[1]);
    });
    const std::string requests =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":3}})"
        "\n"
        R"({"jsonrpc":"2.0","id":1,"method":"session/list","params":{}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"session/commands","params":{"cwd":")" +
        root.string() + R"("}})" + "\n";
    ASSERT_EQ(::write(in[1], requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    std::string buffer;
    std::map<int, Json> answers;
    for (int i = 0; i < 3; ++i) {
        const auto line = read_line(out[0], buffer);
        ASSERT_FALSE(line.empty());
        const Json j = Json::parse(line);
        // Stored by id, so the answers may come in any order.
        answers[j["id"].get<int>()] = j;
    }
    ::close(in[1]);
    // The write end of the request pipe must be closed by now: the server ends at end of input,
    // and the join would otherwise wait forever. exit_code may be read only after it.
    server.join();
    ::close(in[0]);
    ::close(out[0]);
    EXPECT_EQ(exit_code, 0);
    // The sessions directory was just created and is empty, so the list must be too.
    EXPECT_EQ(answers[1]["result"], Json({{"sessions", Json::array()}}));
    EXPECT_TRUE(answers[2]["result"]["availableCommands"].is_array()) << answers[2].dump();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brelk::code
