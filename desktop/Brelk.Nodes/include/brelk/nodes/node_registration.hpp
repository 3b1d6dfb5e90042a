#pragma once

// The 34 built-in node kinds, registered in one fixed order, and the named factories of the
// kinds built with services.
//
//     NodeRegistry registry;
//     auto ok = NodeRegistration::RegisterBuiltIns(registry, runner, files, http, secrets, models,
//                                                  nullptr, nullptr, nullptr);   // placeholders
//                                                  for the last three

#include <expected>
#include <memory>

#include "brelk/core/node_registry.hpp"
#include "brelk/nodes/container_nodes.hpp"
#include "brelk/nodes/control_nodes.hpp"
#include "brelk/nodes/flow_nodes.hpp"
#include "brelk/nodes/git_nodes.hpp"
#include "brelk/nodes/http_nodes.hpp"
#include "brelk/nodes/node_factory.hpp"
#include "brelk/nodes/process_nodes.hpp"
#include "brelk/nodes/services.hpp"
#include "brelk/nodes/value_nodes.hpp"

namespace brelk::nodes {

using ShellNodeFactory = ServiceNodeFactory<ShellNode, IProcessRunner, ISecretResolver>;
using ScriptNodeFactory = ServiceNodeFactory<ScriptNode, IProcessRunner, ISecretResolver>;
using ProcessStartNodeFactory =
    ServiceNodeFactory<ProcessStartNode, IProcessHost, IExecutableResolver>;
using CustomLlmNodeFactory = ServiceNodeFactory<CustomLlmNode, IModelClient, ISecretResolver>;
using LlmNodeFactory = ServiceNodeFactory<LlmNode, IModelClient, ISecretResolver>;
using ApiQueryNodeFactory = ServiceNodeFactory<ApiQueryNode, IHttpClient, ISecretResolver>;
using HttpRequestNodeFactory = ServiceNodeFactory<HttpRequestNode, IHttpClient>;
using GitOpNodeFactory = ServiceNodeFactory<GitOpNode, IProcessRunner>;
using GitRemoteNodeFactory = ServiceNodeFactory<GitRemoteNode, IProcessRunner, ISecretResolver>;
using FlowRunNodeFactory = ServiceNodeFactory<FlowRunNode, IProcessRunner>;
using FileReadNodeFactory = ServiceNodeFactory<FileReadNode, IFileSystem>;
using FileWriteNodeFactory = ServiceNodeFactory<FileWriteNode, IFileSystem>;
using ContainerRunNodeFactory =
    ServiceNodeFactory<ContainerRunNode, IProcessRunner, ISecretResolver>;
using ContainerServiceStartNodeFactory =
    ServiceNodeFactory<ContainerServiceStartNode, IProcessRunner, ISecretResolver, IHttpClient>;
using UiAutomateNodeFactory = ServiceNodeFactory<UiAutomateNode, IAutomationRunner>;
using AgentCliNodeFactory = ServiceNodeFactory<AgentCliNode, IProcessRunner, ISecretResolver>;

namespace NodeRegistration {

// Registers the 34 kinds in table order, input.manual first and ui.automate last, stopping
// at the first refusal of the registry (a second call stops at once, on input.manual, with
// the kinds registered before kept). An absent process host, executable resolver or
// automation runner becomes its placeholder: the shared UnavailableProcessHost, a new
// PassthroughExecutableResolver, the shared UnavailableAutomationRunner.
std::expected<void, core::InvalidArgument> RegisterBuiltIns(
    core::INodeRegistry& registry, std::shared_ptr<IProcessRunner> processRunner,
    std::shared_ptr<IFileSystem> fileSystem, std::shared_ptr<IHttpClient> httpClient,
    std::shared_ptr<ISecretResolver> secretResolver, std::shared_ptr<IModelClient> modelClient,
    std::shared_ptr<IProcessHost> processHost,
    std::shared_ptr<IExecutableResolver> executableResolver,
    std::shared_ptr<IAutomationRunner> automationRunner);

}  // namespace NodeRegistration

}  // namespace brelk::nodes
