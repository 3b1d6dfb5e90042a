// The terminal verbs through the dispatcher, over a real terminal hub whose shells
// run on real pseudo terminals.
#include "verbs/terminal_verbs.hpp"

#include <gtest/gtest.h>

#include "brelk/common/blocking.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/private_home.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "hub_fakes.hpp"
#include "verbs/command_dispatch.hpp"

namespace brelk::host {
namespace {

// One test follows the terminals from creation to shutdown, as later steps use the IDs and the
// count left by earlier ones.
TEST(TerminalVerbs, ListCreateAndClose) {
    // The user's shell starts interactively, with a home of the test's own.
    const test_support::PrivateHome home;
    // The parent of the project, used further down as a folder outside it.
    test_support::TempDir projects("tov-terminal-verbs");
    const auto project = projects / "proj";
    std::filesystem::create_directories(project / "sub");
    // Declared before the pool: the pool's work ends on the io thread's context, which must
    // outlive the pool's threads.
    test_support::IoThread io;
    common::BlockingPool pool(2);
    // Shared because the verb handler is given it as well as this test, which needs it again for
    // the shutdown at the end.
    auto terminals = std::make_shared<terminal::TerminalHub>(pool);
    testing::FakeServices fakes;
    links::VerbTable verbs;
    verbs.terminal = verbs::terminal_verbs::handler(terminals);
    auto hub = testing::make_hub(fakes, std::move(verbs));
    // Dispatches one command on the io thread and hands back its outcome. The fill callback runs
    // after the defaults, so it can replace them.
    const auto run = [&](std::string action,
                         const std::function<void(tov::TovCommand&)>& fill = {}) {
        tov::TovCommand command = tov::TovCommand::empty();
        command.project = project.string();
        command.action = std::move(action);
        if (fill) fill(command);
        return io.run(verbs::dispatch_command(*hub, std::move(command)));
    };
    // A success becomes an empty string, so an unexpected success fails the comparison instead of
    // reading an error that is not there.
    const auto error_of = [](const links::CommandOutcome& o) {
        return o ? std::string() : o.error().message;
    };

    // The list is present and empty; an unset one would not compare equal.
    EXPECT_EQ(run("terminal-list")->terminals, std::vector<tov::TerminalSessionInfo>{});
    auto created = run("terminal-create", [](tov::TovCommand& c) { c.title = "Build"; });
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->terminal->working_directory, project.string());
    EXPECT_EQ(created->terminal->cols, 120);
    EXPECT_EQ(created->terminal->rows, 30);
    EXPECT_EQ(created->terminal->title, "Build");
    EXPECT_TRUE(created->terminal->running);
    // A folder below the project is allowed. The size is held within limits at both ends: 5
    // columns become 10, and 300 rows become 200.
    auto inside = run("terminal-create", [&](tov::TovCommand& c) {
        c.terminal_create = tov::TerminalCreateRequest{
            .working_directory = (project / "sub").string(), .cols = 5, .rows = 300};
    });
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(inside->terminal->cols, 10);
    EXPECT_EQ(inside->terminal->rows, 200);
    // The project's parent is refused even though the project lies in it. The expected text comes
    // from the text table, not from a literal.
    EXPECT_EQ(
        error_of(run("terminal-create",
                     [&](tov::TovCommand& c) { c.working_directory = projects.path().string(); })),
        tov::tov_text::text("FileOutsideTheProject"));

    const auto listed = run("terminal-list");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->terminals->size(), 2u);
    // The terminal created first is listed first.
    EXPECT_EQ(listed->terminals->front().id, created->terminal->id);

    EXPECT_EQ(error_of(run("terminal-close")), "Terminal ID is required.");
    EXPECT_TRUE(run("terminal-close", [&](tov::TovCommand& c) {
                    c.key = created->terminal->id;
                })->accepted);
    // The same ID again: the terminal has gone, which gives an unaccepted reply and no error. The
    // arrow relies on that, as it needs a successful outcome.
    EXPECT_FALSE(run("terminal-close", [&](tov::TovCommand& c) {
                     c.key = created->terminal->id;
                 })->accepted);
    // Closing the second terminal empties the list, which the next check confirms.
    EXPECT_TRUE(
        run("terminal-close", [&](tov::TovCommand& c) { c.key = inside->terminal->id; })->accepted);
    EXPECT_TRUE(run("terminal-list")->terminals->empty());
    // A terminal verb that the handler does not know is refused by name.
    EXPECT_EQ(error_of(run("terminal-resize")), "Unknown terminal command 'terminal-resize'.");
    // Run to its end while the io thread and the pool still exist, before the locals are
    // destroyed.
    io.run(terminals->shutdown());
}

}  // namespace
}  // namespace brelk::host
