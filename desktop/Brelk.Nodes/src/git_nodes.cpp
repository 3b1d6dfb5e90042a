/*
 * Describes two git node kinds as data: one for local operations, one for network and working-tree
 * operations. Each constructor hands its CatalogueNode base an identity and a list of parameter
 * looks, then stores the services it was given; no git command runs here. The operation parameter
 * drives the form, because the conditions on other fields name its values. The same strings
 * therefore appear in the operation lists and in the conditions, and have to change together.
 */
#include "brelk/nodes/git_nodes.hpp"

#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

// Ties a field to the operation parameter. The names are views, not copies, so callers pass string
// literals, which live as long as the program. Nothing checks at compile time that a name also
// occurs in Operations(), so a misspelt one would simply not match.
ShownWhen for_operations(std::vector<std::string_view> operations) {
    return {"operation", std::move(operations)};
}

}  // namespace

const ReadOnlyList<std::string>& GitOpNode::Operations() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid after the call.
    static const auto list =
        List({"status", "diff", "log", "show", "branch", "rev-parse", "add", "commit"});
    return list;
}

// Picking commit shows the message field and leaves out ref and paths; diff shows ref and paths
// but no message; status and branch match no condition and get just the unconditional fields. No
// parameter names a credential, so the node takes no secret resolver.
GitOpNode::GitOpNode(std::shared_ptr<IProcessRunner> processRunner)
    : CatalogueNode(
          {"git.op", "Git Op",
           "Runs a local git operation (status, diff, log, show, branch, rev-parse, add, commit) "
           "and captures "
           "stdout, stderr, and exit code.",
           "Git", "git"},
          {{.Name = "operation", .Label = "Operation", .Editor = Choice, .Choices = Operations()},
           {.Name = "repository", .Label = "Repository", .Editor = Path},
           {.Name = "ref",
            .Label = "Ref (commit/branch/range)",
            .VisibleWhen = for_operations({"diff", "log", "show", "rev-parse"})},
           {.Name = "message",
            .Label = "Commit message",
            .Editor = Multiline,
            .VisibleWhen = for_operations({"commit"})},
           {.Name = "paths",
            .Label = "Paths (one per line)",
            .Editor = Multiline,
            .VisibleWhen = for_operations({"add", "diff", "log", "show"})},
           ExtraArgs("args"),
           TimeoutOrNone(),
           FailOnNonZeroExit()}),
      process_runner_(std::move(processRunner)) {}

const ReadOnlyList<std::string>& GitRemoteNode::Operations() {
    static const auto list = List({"clone", "fetch", "pull", "push", "checkout", "worktree-add",
                                   "worktree-list", "worktree-remove"});
    return list;
}

// For clone, the fields url, ref, credentialRef, username and depth join the unconditional ones;
// for push, remote and allowPush take the place of url and depth. worktree-list matches no
// condition. credentialRef holds the name of a secret, not the token itself, and the resolver
// stored here is what can turn one into the other.
GitRemoteNode::GitRemoteNode(std::shared_ptr<IProcessRunner> processRunner,
                             std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode(
          {"git.remote", "Git Remote",
           "Runs a network/auth or working-tree git operation (clone, fetch, pull, push, checkout, "
           "worktree "
           "add/list/remove) and captures stdout, stderr, and exit code.",
           "Git", "git-remote"},
          {{.Name = "operation", .Label = "Operation", .Editor = Choice, .Choices = Operations()},
           {.Name = "url", .Label = "Repository URL", .VisibleWhen = for_operations({"clone"})},
           {.Name = "repository",
            .Label = "Repository (clone target / existing repo)",
            .Editor = Path},
           {.Name = "remote",
            .Label = "Remote",
            .VisibleWhen = for_operations({"fetch", "pull", "push"})},
           {.Name = "ref",
            .Label = "Ref (branch/commit)",
            .VisibleWhen =
                for_operations({"clone", "fetch", "pull", "push", "checkout", "worktree-add"})},
           {.Name = "worktreePath",
            .Label = "Worktree path",
            .Editor = Path,
            .VisibleWhen = for_operations({"worktree-add", "worktree-remove"})},
           {.Name = "credentialRef",
            .Label = "Credential (token secret name)",
            .Editor = Secret,
            .VisibleWhen = for_operations({"clone", "fetch", "pull", "push"})},
           {.Name = "username",
            .Label = "Auth username",
            .VisibleWhen = for_operations({"clone", "fetch", "pull", "push"})},
           {.Name = "depth",
            .Label = "Shallow depth (0 = full)",
            .Editor = Number,
            .VisibleWhen = for_operations({"clone", "fetch"})},
           ExtraArgs("args"),
           {.Name = "allowPush",
            .Label = "Allow push",
            .Editor = Bool,
            .VisibleWhen = for_operations({"push"})},
           TimeoutOrNone(),
           FailOnNonZeroExit()}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)) {}

}  // namespace brelk::nodes
