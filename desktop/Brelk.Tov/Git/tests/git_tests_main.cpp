// The Git tab's Qt Test classes; run one by name: brelk-tov-git-ui-tests SelectionTest.

#include <QGuiApplication>

#include "git_items_tests.hpp"
#include "git_tab_tests.hpp"
#include "test_runner.hpp"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    brelk::desktop::TestRunner tests(argc, argv);
    tests.Run<CardItemTest>();
    tests.Run<PlainItemTest>();
    tests.Run<RefreshTest>();
    tests.Run<SnapshotTest>();
    tests.Run<SelectionTest>();
    tests.Run<NoticeTest>();
    tests.Run<BaseBranchTest>();
    tests.Run<ShellTabTest>();
    tests.Run<WorktreeActionTest>();
    tests.Run<CommitActionTest>();
    tests.Run<AgentSessionTest>();
    return tests.Failures();
}
