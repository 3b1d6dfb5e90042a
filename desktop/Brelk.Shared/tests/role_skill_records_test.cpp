// Role skills on the command channel: the view the host lists, and the write
// and reset requests the project settings send.
#include <gtest/gtest.h>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/git_requests.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using testing::expect_parity;
using testing::Parity;
using testing::read_command;
using tov::RoleSkillResetRequest;
using tov::RoleSkillView;
using tov::RoleSkillWriteRequest;

// Reads a view with four of its eight keys, then one with all of them, and writes both back.
// Absent text members become empty strings, while fullPath and defaultContent stay unset.
TEST(DesktopRoleSkillRecords, ViewFromItsConstructorKeys) {
    const auto view = read_command<RoleSkillView>(
        R"({"role":"reviewer","name":"review","description":"Reviews","source":"builtin"})");
    EXPECT_EQ(view.relative_path, "");
    EXPECT_EQ(view.content, "");
    EXPECT_FALSE(view.full_path);
    EXPECT_FALSE(view.default_content);
    // The whole text is compared, so key order counts, and unset members are written as null and
    // not left out.
    EXPECT_EQ(
        TovWebJsonContext::Write(view),
        R"({"role":"reviewer","name":"review","description":"Reviews","source":"builtin","relativePath":"",)"
        R"("fullPath":null,"content":"","defaultContent":null})");

    // Keys match whatever their case, and the unknown "other" is skipped with its array. Writing
    // the record back gives the usual spelling: "ROLE" returns as "role".
    const auto full = read_command<RoleSkillView>(
        R"({"ROLE":"reviewer","Name":"review","description":"","source":"override","relativePath":"skills/review.md",)"
        R"("fullPath":"/p/skills/review.md","content":"Be brief.\n","DefaultContent":"Be thorough.","other":[1]})");
    EXPECT_EQ(full.role, "reviewer");
    EXPECT_EQ(full.name, "review");
    EXPECT_EQ(full.full_path, "/p/skills/review.md");
    EXPECT_EQ(full.content, "Be brief.\n");
    EXPECT_EQ(full.default_content, "Be thorough.");
    EXPECT_EQ(
        TovWebJsonContext::Write(full),
        R"({"role":"reviewer","name":"review","description":"","source":"override",)"
        R"("relativePath":"skills/review.md","fullPath":"/p/skills/review.md","content":"Be brief.\n",)"
        R"("defaultContent":"Be thorough."})");
    // One view has its optional members filled and the other has them unset, so both forms are
    // covered.
    expect_parity(full);
    expect_parity(view);

    // A null inside the list is dropped, so two elements give one view. The remaining element is
    // kept although it has no description or source.
    const auto reply = read_command<tov::CommandReply>(
        R"({"accepted":true,"roleSkills":[{"role":"a","name":"b"},null],"roleSkill":null})");
    ASSERT_TRUE(reply.role_skills);
    // Has to stop the test on a wrong size, since front() on an empty vector is undefined.
    ASSERT_EQ(reply.role_skills->size(), 1u);
    EXPECT_EQ(reply.role_skills->front().role, "a");
    EXPECT_FALSE(reply.role_skill);
}

TEST(DesktopRoleSkillRecords, Requests) {
    const RoleSkillWriteRequest write{
        .role = "reviewer", .name = "review", .content = "Line \"one\"\n"};
    EXPECT_EQ(TovWebJsonContext::Write(write),
              R"({"role":"reviewer","name":"review","content":"Line \u0022one\u0022\n"})");
    // Unset text goes out as empty strings, unlike the optional members of the view, which go out
    // as null.
    EXPECT_EQ(TovWebJsonContext::Write(RoleSkillWriteRequest{}),
              R"({"role":"","name":"","content":""})");
    // Requests are checked with DesktopToHost, while the views above use the default direction.
    expect_parity(write, Parity::DesktopToHost);

    const RoleSkillResetRequest reset{.role = "reviewer", .name = "review"};
    EXPECT_EQ(TovWebJsonContext::Write(reset), R"({"role":"reviewer","name":"review"})");
    expect_parity(reset, Parity::DesktopToHost);

    tov::TovCommand command;
    command.project = "/p";
    command.action = "project-role-skill-save";
    // The request is nested unchanged, so the command must contain the same JSON that it gave when
    // written alone.
    command.role_skill_write = write;
    const auto body = TovWebJsonContext::Write(command);
    // Looks for a part of the body, as the command writes its other members around it.
    EXPECT_NE(
        body.find(
            R"("roleSkillWrite":{"role":"reviewer","name":"review","content":"Line \u0022one\u0022\n"})"),
        std::string::npos)
        << body;
    // The request that was not set is still present as null, so the body names both but carries
    // just one.
    EXPECT_NE(body.find(R"("roleSkillReset":null)"), std::string::npos) << body;
}

}  // namespace
}  // namespace brelk::desktop
