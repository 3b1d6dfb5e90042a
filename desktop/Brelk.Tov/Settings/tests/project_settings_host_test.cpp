// The Project section's model against a real host on a real project folder: the role skills
// listed, one saved as the project's own SKILL.md and reset to the built-in text again, the
// folder restricted and trusted, and the project's own command policy started and stored.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "brelk/test_support/temp_dir.hpp"
#include "host_send.hpp"
#include "project_settings_view_model.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

class ProjectSettingsOnHost : public testing::RealHost {
  protected:
    void SetUp() override {
        RealHost::SetUp();
        HostInstance instance;
        instance.address = host_->socket().string();
        instance.token = token_;
        send_ = std::make_unique<testing::HostSend>(instance, project_.string());
        model_ = std::make_unique<ProjectSettingsViewModel>(
            send_->Send(), [this] { return project_.string(); },
            ProjectSettingsViewModel::OpenFile{});
    }

    void TearDown() override {
        model_.reset();
        send_->Join();
    }

    // The host's own word on the project's trust.
    bool HostTrusts() const {
        const auto read = TovWebJsonContext::Read<tov::CommandReply>(post(new_command("list")));
        const bool viewed = read && *read && (*read)->view;
        EXPECT_TRUE(viewed) << "no view in the host's list reply";
        return viewed && (*read)->view->project_trusted;
    }

    std::unique_ptr<testing::HostSend> send_;
    std::unique_ptr<ProjectSettingsViewModel> model_;
};

TEST_F(ProjectSettingsOnHost, SkillSavedResetAndTrustChanged) {
    ProjectSettingsViewModel& model = *model_;
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.EnsureLoadedAsync({}, done); }));
    ASSERT_EQ(model.fault(), QString());
    ASSERT_TRUE(model.IsLoaded());
    ASSERT_GT(model.Skills().size(), 0u);
    EXPECT_EQ(model.projectName(), QStringLiteral("Proj"));
    EXPECT_TRUE(model.policy()->IsLoaded());
    EXPECT_TRUE(model.policy()->showInheritBanner());

    // A built-in skill, taken into the project with a text of its own.
    const auto builtin = std::ranges::find_if(
        model.Skills().items(), [](RoleSkillItem* item) { return item->isBuiltIn(); });
    ASSERT_NE(builtin, model.Skills().items().end());
    model.SelectSkill(*builtin);
    const std::string role = model.selectedSkill()->Skill().role;
    const std::string name = model.selectedSkill()->Skill().name;
    EXPECT_TRUE(model.canSave());
    model.setDraftContent(QStringLiteral("# Mine\n\nDo it the project's way.\n"));
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.SaveAsync(done); }));
    ASSERT_EQ(model.fault(), QString());
    EXPECT_EQ(model.status(), QStringLiteral("Saved to project repository."));
    ASSERT_TRUE(model.selectedSkill());
    EXPECT_EQ(model.selectedSkill()->Skill().role, role);
    EXPECT_EQ(model.selectedSkill()->Skill().name, name);
    EXPECT_TRUE(model.selectedSkill()->isOverride());
    EXPECT_TRUE(model.canReset());
    EXPECT_FALSE(model.isDirty());
    const auto file = project_ / ".agents" / "roles" / role / name / "SKILL.md";
    EXPECT_EQ(test_support::read_text(file), "# Mine\n\nDo it the project's way.\n");

    // Back to the built-in text: the file goes.
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.ResetAsync(done); }));
    ASSERT_EQ(model.fault(), QString());
    EXPECT_EQ(model.status(), QStringLiteral("Reset to built-in default."));
    EXPECT_TRUE(model.selectedSkill()->isBuiltIn());
    EXPECT_FALSE(std::filesystem::exists(file));

    // Restricted, then trusted again, as the host stores it.
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.SetTrustAsync(false, done); }));
    ASSERT_EQ(model.fault(), QString());
    EXPECT_TRUE(model.isRestricted());
    EXPECT_EQ(model.trustStatusLabel(), QStringLiteral("Restricted"));
    EXPECT_FALSE(HostTrusts());
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.SetTrustAsync(true, done); }));
    EXPECT_TRUE(model.isTrusted());
    EXPECT_TRUE(HostTrusts());
    EXPECT_EQ(model.status(),
              QStringLiteral("Reset to built-in default."));  // trust leaves the notice

    // The project's own policy, started from the global one and stored; read again it stays.
    CommandPolicyViewModel& policy = model.Policy();
    policy.CustomizeForProject();
    policy.AddCommandRule();
    policy.Commands().at(policy.Commands().size() - 1)->setPattern(QStringLiteral("make deploy"));
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { policy.SaveAsync(done); }));
    ASSERT_EQ(policy.fault(), QString());
    EXPECT_EQ(policy.status(), QStringLiteral("Policy saved."));
    model.Invalidate();
    ASSERT_TRUE(testing::AwaitDone([&](auto done) { model.EnsureLoadedAsync({}, done); }));
    EXPECT_TRUE(policy.showEditor());
    EXPECT_TRUE(policy.showResetProject());
    EXPECT_TRUE(std::ranges::any_of(policy.Commands().items(), [](const CommandRuleRow* row) {
        return row->pattern() == QStringLiteral("make deploy");
    }));
    const std::vector<std::string> verbs = send_->verbs;
    EXPECT_EQ(std::ranges::count(verbs, std::string("project-role-skills-list")), 2);
    EXPECT_EQ(std::ranges::count(verbs, std::string("policy-get")), 2);
}

}  // namespace
}  // namespace brelk::desktop
