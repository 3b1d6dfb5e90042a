// Drives the real server program over pipes.

#include <gtest/gtest.h>

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "scenarios.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

using testing::ChildProcess;
using testing::Json;
using testing::TempDir;

using common::text::base64_encode;

TEST(Harness, InitializeErrorsAndAFiveMegabyteImagePrompt) {
    TempDir dir;
    const auto root = dir.path() / "code";
    ChildProcess child({BRELK_ACP_HARNESS, root.string(), "0.1.151+deadbeef (portable)"});
    auto& c = child.client();
    // A blank line is not skipped. It gets a parse error with a null id, as there is no id to
    // repeat, and the server reads on.
    c.write_raw("\r\n");
    EXPECT_EQ(c.read_line().value_or(""),
              R"({"error":{"code":-32700,"message":"Invalid JSON."},"id":null,"jsonrpc":"2.0"})");
    // This method works further down, but before initialize it is refused. The id could be read,
    // so it is repeated in the error.
    c.send(R"({"jsonrpc":"2.0","id":1,"method":"session/new"})");
    EXPECT_EQ(c.read_line().value_or(""),
              R"({"error":{"code":-32600,"message":"Invalid request."},"id":1,"jsonrpc":"2.0"})");
    c.send(
        R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":2,"info":{"name":"host","version":"9"}}})");
    // The version given to the program is cut at the plus sign: "0.1.151+deadbeef (portable)" is
    // reported as "0.1.151".
    EXPECT_EQ(
        c.read_line().value_or(""),
        R"({"id":"i","jsonrpc":"2.0","result":{"capabilities":{"prompt":{"audio":true,"embeddedContext":true,"image":true},)"
        R"("session":{"delete":{}}},"info":{"name":"brelk-code","title":"Brelk Code","version":"0.1.151"},"protocolVersion":2}})");
    c.send(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{}})");
    const std::string sid = c.read_json()["result"]["sessionId"];

    // A 5 MiB image: the line is staged, the session sees a placeholder backed by a file.
    std::string image(5 * 1024 * 1024, '\0');
    // The pattern runs 0, 31, 62 and so on and repeats after 256 bytes, so it holds every byte
    // value, zero included. In base64 the 5242880 bytes become 6990508 characters on one line.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 31) & 0xFF);
    const Json prompt = {{"jsonrpc", "2.0"},
                         {"id", 3},
                         {"method", "session/prompt"},
                         {"params",
                          {{"sessionId", sid},
                           {"prompt", Json::array({{{"type", "text"}, {"text", "see"}},
                                                   {{"type", "image"},
                                                    {"mimeType", "image/png"},
                                                    {"data", base64_encode(image)}}})}}}};
    c.send(prompt.dump());
    std::vector<Json> others;
    // Messages that arrive before the reply are collected, because the session's report on the
    // image is a notification of its own.
    const auto reply = c.read_response(3, &others);
    EXPECT_EQ(reply["result"]["messageId"], "user-see");
    ASSERT_FALSE(others.empty());
    // The session reports its digest in upper case. Size and digest together prove that each
    // decoded byte reached the file.
    std::string expected_digest = platform::sha256_hex(image);
    for (auto& ch : expected_digest)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(others[0]["params"]["update"]["content"]["text"],
              "staged " + std::to_string(image.size()) + " " + expected_digest);
    // The program has to end before the folder is searched, or a file about to be removed could
    // still be seen.
    EXPECT_EQ(child.finish(), 0);
    // The staged file went away with its request.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("brelk-stage-")) << entry.path();
    }
}

TEST(Harness, AnswersEachMalformedLineAsDocumented) {
    TempDir dir;
    ChildProcess child(
        {BRELK_ACP_HARNESS, (dir.path() / "code").string(), "0.1.151+abc123 (portable)"});
    testing::check_malformed_lines(child.client());
    EXPECT_EQ(child.finish(), 0);
}

TEST(Harness, OrderingAndCancellation) {
    TempDir dir;
    ChildProcess child(
        {BRELK_ACP_HARNESS, (dir.path() / "code").string(), "0.1.151+abc123 (portable)"});
    testing::check_cancel_waits_for_prompt(child.client());
    EXPECT_EQ(child.finish(), 0);
    // A second program gives the next scenario a connection that has not been initialized or used.
    // It starts only after the first has ended, as both work on the same sessions folder.
    ChildProcess second(
        {BRELK_ACP_HARNESS, (dir.path() / "code").string(), "0.1.151+abc123 (portable)"});
    testing::check_cancel_request_waits_for_registration(second.client());
    EXPECT_EQ(second.finish(), 0);
}

TEST(Harness, ArchiveUnavailableWithoutArchiveRoot) {
    TempDir dir;
    ChildProcess child({BRELK_ACP_HARNESS, (dir.path() / "code").string(), "0.1.151"});
    auto& c = child.client();
    c.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":3}})");
    // A version without a plus sign is passed on whole.
    EXPECT_EQ(c.read_json()["result"]["info"]["version"], "0.1.151");
    // The empty params would be invalid too, but as in a direct call the missing archive root is
    // reported first.
    c.send(R"({"jsonrpc":"2.0","id":1,"method":"session/archive","params":{}})");
    EXPECT_EQ(
        c.read_line().value_or(""),
        R"({"error":{"code":-32601,"message":"Archive unavailable."},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace brelk::acp
