// The test probe brelk-tov-json: `read RECORD [--events]`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "probe_process.hpp"

namespace brelk::desktop {
namespace {

using testing::run_tov_json_probe;

TEST(DesktopJsonProbe, ReadsTheFourRootRecords) {
    const auto view = run_tov_json_probe(
        {"read", "ProjectView", "--events"},
        R"({"Revision":3,"sessions":[{"id":"s","project":"/p","cost":1.50}],"running":1})");
    EXPECT_EQ(view.exit_code, 0) << view.err;
    EXPECT_TRUE(view.out.starts_with(
        R"({"revision":3,"sessions":[{"id":"s","project":"/p","backgroundTasks":[],)"))
        << view.out;
    EXPECT_NE(view.out.find(R"("cost":1.50,)"), std::string::npos);
    EXPECT_TRUE(view.out.ends_with("}\n")) << view.out;
    EXPECT_EQ(std::count(view.out.begin(), view.out.end(), '\n'), 1);

    const auto session =
        run_tov_json_probe({"read", "SessionView"}, R"({"id":"s","liveChars":"12"})");
    EXPECT_EQ(session.exit_code, 0) << session.err;
    EXPECT_NE(session.out.find(R"("liveChars":12,)"), std::string::npos) << session.out;

    const auto command = run_tov_json_probe(
        {"read", "TovCommand"}, R"({"project":"/p","action":"new","secret":"k","limit":"5"})");
    EXPECT_EQ(command.exit_code, 0) << command.err;
    EXPECT_TRUE(command.out.starts_with(
        R"({"project":"/p","action":"new","attachments":[],"ancestry":[],)"))
        << command.out;
    EXPECT_NE(command.out.find(R"("secret":"k",)"), std::string::npos) << command.out;
    EXPECT_NE(command.out.find(R"("limit":5,)"), std::string::npos) << command.out;

    const auto reply = run_tov_json_probe({"read", "CommandReply"},
                                          R"({"accepted":true,"storage":{"totalBytes":"10"}})");
    EXPECT_EQ(reply.exit_code, 0) << reply.err;
    EXPECT_TRUE(reply.out.starts_with(R"({"requiresModel":false,"accepted":true,"id":null,)"))
        << reply.out;
    EXPECT_NE(reply.out.find(R"("storage":{"totalBytes":10,)"), std::string::npos) << reply.out;
}

TEST(DesktopJsonProbe, NullFailuresAndUnknownRecords) {
    const auto null = run_tov_json_probe({"read", "CommandReply"}, " null\n");
    EXPECT_EQ(null.exit_code, 0);
    EXPECT_EQ(null.out, "null\n");

    // The event stream reads no numbers from strings.
    const auto events =
        run_tov_json_probe({"read", "SessionView", "--events"}, R"({"liveChars":"12"})");
    EXPECT_EQ(events.exit_code, 1);
    EXPECT_EQ(events.out, "");
    EXPECT_EQ(
        events.err,
        "invalid type: string \"12\", expected a 32-bit integer at $.liveChars, line 1, byte 17\n");

    const auto malformed = run_tov_json_probe({"read", "ProjectView"}, "{");
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_NE(malformed.err.find("EOF while parsing"), std::string::npos) << malformed.err;

    const auto unknown = run_tov_json_probe({"read", "NoSuchRecord"}, "{}");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("unknown record: NoSuchRecord"), std::string::npos);

    EXPECT_EQ(run_tov_json_probe({"read"}, "").exit_code, 2);
    EXPECT_EQ(run_tov_json_probe({"read", "ProjectView", "--other"}, "").exit_code, 2);
    EXPECT_EQ(run_tov_json_probe({"write", "ProjectView"}, "").exit_code, 2);
}

}  // namespace
}  // namespace brelk::desktop
