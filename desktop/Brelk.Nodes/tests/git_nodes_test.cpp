/*
 * Checks what the two git node kinds declare: descriptors, labels, ports, defaults and the rules
 * that show or hide a field for the chosen operation. The nodes are built with null services
 * because git is never run here; the tests read declarations only. The helpers labels, ports,
 * param and shown flatten those declarations into strings, so a mismatch prints as two readable
 * lists. Texts and orders are compared exactly, so a reworded label or a moved parameter needs a
 * matching edit in these lists.
 */
#include "brelk/nodes/git_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

TEST(GitNodes, DescribeBothKinds) {
    const GitOpNode op(nullptr);
    EXPECT_EQ(
        op.Descriptor(),
        (NodeDescriptor{"git.op", "Git Op",
                        "Runs a local git operation (status, diff, log, show, branch, rev-parse, "
                        "add, commit) and captures stdout, stderr, and exit code.",
                        "Git", "git"}));
    EXPECT_EQ(labels(op),
              (std::vector<std::string>{"Operation", "Repository", "Ref (commit/branch/range)",
                                        "Commit message", "Paths (one per line)",
                                        "Extra args (one token per line)", "Timeout (s, 0 = none)",
                                        "Fail on non-zero exit"}));
    const GitRemoteNode remote(nullptr, nullptr);
    EXPECT_EQ(
        remote.Descriptor(),
        (NodeDescriptor{"git.remote", "Git Remote",
                        "Runs a network/auth or working-tree git operation (clone, fetch, pull, "
                        "push, checkout, "
                        "worktree add/list/remove) and captures stdout, stderr, and exit code.",
                        "Git", "git-remote"}));
    EXPECT_EQ(
        labels(remote),
        (std::vector<std::string>{
            "Operation", "Repository URL", "Repository (clone target / existing repo)", "Remote",
            "Ref (branch/commit)", "Worktree path", "Credential (token secret name)",
            "Auth username", "Shallow depth (0 = full)", "Extra args (one token per line)",
            "Allow push", "Timeout (s, 0 = none)", "Fail on non-zero exit"}));
    for (const core::INode* node : std::initializer_list<const core::INode*>{&op, &remote}) {
        // A port string is the name, a ? when the port is not required, then the kind; a closing !
        // means that both burst bounds are 1. So in?:Json is an optional Json input, and of the
        // three outputs only stdout has the ! mark. Both kinds must keep the same port shape.
        EXPECT_EQ(ports(node->Inputs()), (std::vector<std::string>{"in?:Json"}));
        EXPECT_EQ(ports(node->Outputs()),
                  (std::vector<std::string>{"stdout:Text!", "stderr:Text", "exitCode:Text"}));
    }
    // Defaults are strings even for numbers and flags, so depth is "0" and allowPush is "false". A
    // new remote node therefore starts with a full clone and with pushing not allowed, as the two
    // labels describe them.
    EXPECT_EQ(param(remote, "credentialRef").Editor, ParameterEditor::Secret);
    EXPECT_EQ(param(remote, "username").Default, "x-access-token");
    EXPECT_EQ(param(remote, "remote").Default, "origin");
    EXPECT_EQ(param(remote, "depth").Default, "0");
    EXPECT_EQ(param(remote, "allowPush").Default, "false");
    EXPECT_EQ(param(op, "repository").Editor, ParameterEditor::Path);
}

// Visibility is tested by giving a node one operation and comparing the names of the fields that
// remain. The names come in declaration order, so a row also pins the order: for diff, ref stands
// before paths.
TEST(GitNodes, FieldsFollowTheOperation) {
    struct Row {
        std::string kind;
        std::optional<std::string> operation;  // none: a new node
        std::vector<std::string> shown;
    };
    // The first row of each kind has no operation and so shows the fields of the default one. For
    // git.op that is status, which needs no ref, message or paths; for git.remote it is clone,
    // which shows url but not remote. Among the rows here allowPush appears for push alone, and
    // depth for clone and fetch.
    const std::vector<Row> rows{
        {"git.op",
         std::nullopt,
         {"operation", "repository", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.op",
         "diff",
         {"operation", "repository", "ref", "paths", "args", "timeoutSeconds",
          "failOnNonZeroExit"}},
        {"git.op",
         "rev-parse",
         {"operation", "repository", "ref", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.op",
         "add",
         {"operation", "repository", "paths", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.op",
         "commit",
         {"operation", "repository", "message", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         std::nullopt,
         {"operation", "url", "repository", "ref", "credentialRef", "username", "depth", "args",
          "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         "fetch",
         {"operation", "repository", "remote", "ref", "credentialRef", "username", "depth", "args",
          "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         "push",
         {"operation", "repository", "remote", "ref", "credentialRef", "username", "args",
          "allowPush", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         "checkout",
         {"operation", "repository", "ref", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         "worktree-add",
         {"operation", "repository", "ref", "worktreePath", "args", "timeoutSeconds",
          "failOnNonZeroExit"}},
        {"git.remote",
         "worktree-list",
         {"operation", "repository", "args", "timeoutSeconds", "failOnNonZeroExit"}},
        {"git.remote",
         "worktree-remove",
         {"operation", "repository", "worktreePath", "args", "timeoutSeconds",
          "failOnNonZeroExit"}},
    };
    const GitOpNode op(nullptr);
    const GitRemoteNode remote(nullptr, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind + " " + row.operation.value_or("(new)"));
        // The cast gives both arms of the conditional one type. The two node classes are unrelated
        // to each other, so without it the expression would not compile. The result binds as a
        // reference and no node is copied.
        const core::INode& node =
            row.kind == "git.op" ? static_cast<const core::INode&>(op) : remote;
        ParameterMap values;
        // A new node's row leaves the key out altogether instead of storing a null, so the
        // visibility rule has to fall back to the parameter's default.
        if (row.operation) values.emplace("operation", row.operation);
        EXPECT_EQ(shown(node, values), row.shown);
    }
}

TEST(GitNodes, OperationsAreOneListPerKindAndRulesAreEachNodesOwn) {
    const GitOpNode a(nullptr);
    const GitOpNode b(nullptr);
    // Choices is compared without a star, so this checks pointers, not contents: each node of the
    // kind must hand out the very list that Operations() returns. The starred comparison below
    // checks the contents.
    EXPECT_EQ(param(a, "operation").Choices, GitOpNode::Operations());
    EXPECT_EQ(param(b, "operation").Choices, GitOpNode::Operations());
    EXPECT_EQ(param(a, "operation").Default, "status");
    EXPECT_EQ(*GitOpNode::Operations(),
              (std::vector<std::string>{"status", "diff", "log", "show", "branch", "rev-parse",
                                        "add", "commit"}));
    // Here the pointers must differ. Each node owns the value list of its visibility rule, in
    // contrast to the shared list of operations.
    EXPECT_NE(param(a, "ref").VisibleWhen->WhenValueIn, param(b, "ref").VisibleWhen->WhenValueIn);
    // For example, branch is not in this list, so choosing it hides ref just as status does.
    EXPECT_EQ(*param(a, "ref").VisibleWhen->WhenValueIn,
              (std::vector<std::string>{"diff", "log", "show", "rev-parse"}));

    const GitRemoteNode remote(nullptr, nullptr);
    EXPECT_EQ(param(remote, "operation").Choices, GitRemoteNode::Operations());
    EXPECT_EQ(param(remote, "operation").Default, "clone");
    EXPECT_EQ(*GitRemoteNode::Operations(),
              (std::vector<std::string>{"clone", "fetch", "pull", "push", "checkout",
                                        "worktree-add", "worktree-list", "worktree-remove"}));
    // The rule names the parameter it watches by key. Renaming operation without changing
    // DependsOn would cut the tie between the two.
    EXPECT_EQ(param(remote, "ref").VisibleWhen->DependsOn, "operation");
}

}  // namespace
}  // namespace brelk::nodes
