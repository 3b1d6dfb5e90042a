// The test probe brelk-tov-json: `read RECORD [--events]`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"

namespace brelk::desktop {
namespace {

platform::CompletedProcess probe(std::vector<std::string> arguments, std::string_view input) {
    platform::SpawnOptions options;
    options.program = BRELK_TOV_JSON_PROBE;
    options.arguments = std::move(arguments);
    options.environment = {"TZ=UTC"};
    auto done = platform::run_process(std::move(options), input, std::chrono::seconds(60));
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return done.value_or(platform::CompletedProcess{});
}

TEST(DesktopJsonProbe, ReadsTheFourRootRecords) {
    const auto view = probe({"read", "ProjectView", "--events"},
                            R"({"Revision":3,"sessions":[{"id":"s","project":"/p","cost":1.50}],"running":1})");
    EXPECT_EQ(view.exit_code, 0) << view.err;
    EXPECT_TRUE(view.out.starts_with(R"({"revision":3,"sessions":[{"id":"s","project":"/p","backgroundTasks":[],)"))
        << view.out;
    EXPECT_NE(view.out.find(R"("cost":1.50,)"), std::string::npos);
    EXPECT_TRUE(view.out.ends_with("}\n")) << view.out;
    EXPECT_EQ(std::count(view.out.begin(), view.out.end(), '\n'), 1);

    const auto session = probe({"read", "SessionView"}, R"({"id":"s","liveChars":"12"})");
    EXPECT_EQ(session.exit_code, 0) << session.err;
    EXPECT_NE(session.out.find(R"("liveChars":12,)"), std::string::npos) << session.out;

    const auto command = probe({"read", "TovCommand"}, R"({"project":"/p","action":"new","secret":"k","limit":"5"})");
    EXPECT_EQ(command.exit_code, 0) << command.err;
    EXPECT_TRUE(command.out.starts_with(R"({"project":"/p","action":"new","attachments":[],"ancestry":[],)"))
        << command.out;
    EXPECT_NE(command.out.find(R"("secret":"k",)"), std::string::npos) << command.out;
    EXPECT_NE(command.out.find(R"("limit":5,)"), std::string::npos) << command.out;

    const auto reply = probe({"read", "CommandReply"}, R"({"accepted":true,"storage":{"totalBytes":"10"}})");
    EXPECT_EQ(reply.exit_code, 0) << reply.err;
    EXPECT_TRUE(reply.out.starts_with(R"({"requiresModel":false,"accepted":true,"id":null,)")) << reply.out;
    EXPECT_NE(reply.out.find(R"("storage":{"totalBytes":10,)"), std::string::npos) << reply.out;
}

TEST(DesktopJsonProbe, NullFailuresAndUnknownRecords) {
    const auto null = probe({"read", "CommandReply"}, " null\n");
    EXPECT_EQ(null.exit_code, 0);
    EXPECT_EQ(null.out, "null\n");

    // The event stream reads no numbers from strings.
    const auto events = probe({"read", "SessionView", "--events"}, R"({"liveChars":"12"})");
    EXPECT_EQ(events.exit_code, 1);
    EXPECT_EQ(events.out, "");
    EXPECT_EQ(events.err, "invalid type: string \"12\", expected a 32-bit integer at $.liveChars, line 1, byte 17\n");

    const auto malformed = probe({"read", "ProjectView"}, "{");
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_NE(malformed.err.find("EOF while parsing"), std::string::npos) << malformed.err;

    const auto unknown = probe({"read", "NoSuchRecord"}, "{}");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("unknown record: NoSuchRecord"), std::string::npos);

    EXPECT_EQ(probe({"read"}, "").exit_code, 2);
    EXPECT_EQ(probe({"read", "ProjectView", "--other"}, "").exit_code, 2);
    EXPECT_EQ(probe({"write", "ProjectView"}, "").exit_code, 2);
}

}  // namespace
}  // namespace brelk::desktop
