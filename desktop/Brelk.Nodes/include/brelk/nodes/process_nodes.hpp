#pragma once

// The kinds that start local programs: a one-shot command, inline code in an interpreter,
// and the pair that opens and closes a scope around a long-lived process.

#include <memory>

#include "brelk/nodes/catalogue_node.hpp"
#include "brelk/nodes/services.hpp"

namespace brelk::nodes {

class ShellNode final : public CatalogueNode {
  public:
    ShellNode(std::shared_ptr<IProcessRunner> processRunner,
              std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

class ScriptNode final : public CatalogueNode {
  public:
    ScriptNode(std::shared_ptr<IProcessRunner> processRunner,
               std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

class ProcessStartNode final : public CatalogueNode {
  public:
    ProcessStartNode(std::shared_ptr<IProcessHost> processHost,
                     std::shared_ptr<IExecutableResolver> executableResolver);

    const std::shared_ptr<IProcessHost>& ProcessHost() const { return process_host_; }
    const std::shared_ptr<IExecutableResolver>& ExecutableResolver() const {
        return executable_resolver_;
    }

  private:
    std::shared_ptr<IProcessHost> process_host_;
    std::shared_ptr<IExecutableResolver> executable_resolver_;
};

class ProcessKillNode final : public CatalogueNode {
  public:
    ProcessKillNode();
};

}  // namespace brelk::nodes
