#pragma once

// The kinds that run git: local operations on a repository, and operations that reach a
// remote or change working trees. Most fields show only for the operations that use them.

#include <memory>

#include "brelk/nodes/catalogue_node.hpp"
#include "brelk/nodes/services.hpp"

namespace brelk::nodes {

class GitOpNode final : public CatalogueNode {
  public:
    explicit GitOpNode(std::shared_ptr<IProcessRunner> processRunner);

    // "status", "diff", "log", "show", "branch", "rev-parse", "add", "commit": one list.
    static const ReadOnlyList<std::string>& Operations();

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
};

class GitRemoteNode final : public CatalogueNode {
  public:
    GitRemoteNode(std::shared_ptr<IProcessRunner> processRunner,
                  std::shared_ptr<ISecretResolver> secretResolver);

    // "clone", "fetch", "pull", "push", "checkout", "worktree-add", "worktree-list",
    // "worktree-remove": one list.
    static const ReadOnlyList<std::string>& Operations();

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

}  // namespace brelk::nodes
