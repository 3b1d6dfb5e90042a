// The hook rail against a real host on a temporary project: a hook the host stored is listed,
// "Pause" makes the host hold it disabled and the row read "Paused", enabling it in a folder
// that is no longer trusted shows the host's refusal on the fault line, and "Delete" removes it.
// Snapshots are read from the project's event stream, as the shell would hand them on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "hook_rail.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

class HookRailOnHost : public testing::RealHost {
  protected:
    tov::CommandReply Reply(const tov::TovCommand& command) const {
        const std::string body = post(command);
        auto reply = TovWebJsonContext::Read<tov::CommandReply>(body);
        EXPECT_TRUE(reply && *reply) << body;
        return reply && *reply ? **reply : tov::CommandReply::failure("unreadable reply");
    }

    tov::ProjectView CurrentView() const {
        auto view = TovJsonContext::ReadProjectView(first_event_line());
        EXPECT_TRUE(view && *view);
        return view && *view ? **view : tov::ProjectView{};
    }

    std::vector<TabKey> opened_;
    std::vector<QString> faults_;
    HookRail rail_{
        [this](const TabKey& key, NavigationDone done) {
            opened_.push_back(key);
            done({});
        },
        [this](const tov::TovCommand& command, CommandDone done) { done(Reply(command)); },
        [this](const QString& text, std::optional<ErrorKind>) { faults_.push_back(text); }};
};

TEST_F(HookRailOnHost, ListsPausesEnablesAndDeletesTheHostsHook) {
    trust(true);
    auto save = new_command("hook-save");
    tov::SessionHookView hook;
    hook.project = project_.string();
    hook.name = "Reviewer";
    hook.model = tov::ModelChoice{"home", "m", "c1", std::nullopt};
    hook.prompt = "check it";
    save.hook = hook;
    const tov::CommandReply saved = Reply(save);
    ASSERT_FALSE(saved.error) << *saved.error;
    ASSERT_TRUE(saved.hook);

    rail_.Reset(project_.string());
    rail_.Apply(CurrentView());
    ASSERT_EQ(rail_.Items().size(), 1u);
    EXPECT_EQ(rail_.Items().at(0).title(), QStringLiteral("Reviewer"));
    EXPECT_EQ(rail_.Items().at(0).summary(), QStringLiteral("m"));
    EXPECT_EQ(rail_.Items().at(0).toggleLabel(), QStringLiteral("Pause"));
    EXPECT_EQ(rail_.Find(saved.hook->id)->permission_mode, "read_only");

    rail_.edit()->execute(QVariant::fromValue(rail_.Items().at(0)));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_.back(), (TabKey{"hook-edit", saved.hook->id}));

    rail_.toggle()->execute(QVariant::fromValue(rail_.Items().at(0)));
    ASSERT_FALSE(faults_.empty());
    EXPECT_EQ(faults_.back(), QString());
    rail_.Apply(CurrentView());
    ASSERT_EQ(rail_.Items().size(), 1u);
    EXPECT_FALSE(rail_.Items().at(0).Hook.enabled);
    EXPECT_EQ(rail_.Items().at(0).summary(), QStringLiteral("Paused"));
    EXPECT_EQ(rail_.Items().at(0).toggleLabel(), QStringLiteral("Enable"));

    // The host refuses to enable a hook of a folder it no longer trusts.
    trust(false);
    rail_.toggle()->execute(QVariant::fromValue(rail_.Items().at(0)));
    EXPECT_FALSE(faults_.back().isEmpty());
    rail_.Apply(CurrentView());
    EXPECT_FALSE(rail_.Items().at(0).Hook.enabled);

    rail_.remove()->execute(QVariant::fromValue(rail_.Items().at(0)));
    EXPECT_EQ(faults_.back(), QString());
    rail_.Apply(CurrentView());
    EXPECT_EQ(rail_.Items().size(), 0u);
}

}  // namespace
}  // namespace brelk::desktop
