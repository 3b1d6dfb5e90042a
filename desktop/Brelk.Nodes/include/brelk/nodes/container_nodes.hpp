#pragma once

// The kinds that reach furthest outside the flow: a whole flow run inside a throw-away
// container, the scoped pair that starts and stops a service container, a UI-automation
// script run against the desktop, and a run of a coding-agent command-line tool.

#include <memory>

#include "brelk/nodes/catalogue_node.hpp"
#include "brelk/nodes/services.hpp"

namespace brelk::nodes {

class ContainerRunNode final : public CatalogueNode {
  public:
    ContainerRunNode(std::shared_ptr<IProcessRunner> processRunner,
                     std::shared_ptr<ISecretResolver> secretResolver, IdGenerator newId = {},
                     EnvironmentLookup environment = {});

    // "docker", "podman": one list.
    static const ReadOnlyList<std::string>& Runtimes();

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
    IdGenerator new_id_;
    EnvironmentLookup environment_;
};

class ContainerServiceStartNode final : public CatalogueNode {
  public:
    ContainerServiceStartNode(std::shared_ptr<IProcessRunner> processRunner,
                              std::shared_ptr<ISecretResolver> secretResolver,
                              std::shared_ptr<IHttpClient> httpClient,
                              IdGenerator newContainerId = {}, IdGenerator newProbeId = {});

    // "docker", "podman".
    static const ReadOnlyList<std::string>& Runtimes();
    // "none", "healthcheck", "tcp", "http", "command".
    static const ReadOnlyList<std::string>& ReadyProbes();
    // "graceful", "force".
    static const ReadOnlyList<std::string>& KillStrategies();

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
    std::shared_ptr<IHttpClient> http_client_;
    IdGenerator new_container_id_;
    IdGenerator new_probe_id_;
};

class ContainerServiceStopNode final : public CatalogueNode {
  public:
    ContainerServiceStopNode();
};

// The script's help is the automation verbs' reference text.
class UiAutomateNode final : public CatalogueNode {
  public:
    explicit UiAutomateNode(std::shared_ptr<IAutomationRunner> automationRunner);

    const std::shared_ptr<IAutomationRunner>& AutomationRunner() const {
        return automation_runner_;
    }

  private:
    std::shared_ptr<IAutomationRunner> automation_runner_;
};

class AgentCliNode final : public CatalogueNode {
  public:
    AgentCliNode(std::shared_ptr<IProcessRunner> processRunner,
                 std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

}  // namespace brelk::nodes
