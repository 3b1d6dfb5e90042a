/*
 * Fills a node registry with factories for the built-in node kinds and hands each factory the
 * services its nodes need. Missing optional services are replaced first, then a fixed series of
 * registrations runs through one shared status that stops the work at the first failure. Kinds
 * without services use the generic NodeFactory, while kinds with services have a factory class of
 * their own.
 */
#include "brelk/nodes/node_registration.hpp"

namespace brelk::nodes {

// processHost, executableResolver and automationRunner may be null and then get a fallback. The
// other services are passed to the factories as they come, null included, so the caller has to
// supply them.
std::expected<void, core::InvalidArgument> NodeRegistration::RegisterBuiltIns(
    core::INodeRegistry& registry, std::shared_ptr<IProcessRunner> processRunner,
    std::shared_ptr<IFileSystem> fileSystem, std::shared_ptr<IHttpClient> httpClient,
    std::shared_ptr<ISecretResolver> secretResolver, std::shared_ptr<IModelClient> modelClient,
    std::shared_ptr<IProcessHost> processHost,
    std::shared_ptr<IExecutableResolver> executableResolver,
    std::shared_ptr<IAutomationRunner> automationRunner) {
    // These replacements must come before the registrations, which pass on whatever the pointers
    // hold at that moment. The two unavailable fallbacks answer each call with an Unsupported
    // error, so their node kinds still register; the passthrough resolver returns any non-blank
    // command unchanged.
    if (!processHost) processHost = UnavailableProcessHost::Instance();
    if (!executableResolver) executableResolver = std::make_shared<PassthroughExecutableResolver>();
    if (!automationRunner) automationRunner = UnavailableAutomationRunner::Instance();

    // A default-constructed expected<void> holds success, which lets the first registration run.
    std::expected<void, core::InvalidArgument> status;
    // Builds the factory only while every registration so far went through.
    const auto add = [&](auto make) {
        // Once a registration fails, status stays false and is not overwritten, so the first error
        // is the one kept. If the third fails, the first two stay in the registry, and nothing
        // after it is built.
        if (status) status = registry.Register(make());
    };
    // Shorter names for the same pointers, not copies. They are passed on without a move because
    // several factories share them; moving one into the first factory could leave the later ones
    // with null.
    const auto& run = processRunner;
    const auto& secrets = secretResolver;
    add([] { return std::make_shared<NodeFactory<ManualInputNode>>(); });
    add([] { return std::make_shared<NodeFactory<InputValueNode>>(); });
    add([] { return std::make_shared<NodeFactory<FlowInputNode>>(); });
    add([] { return std::make_shared<NodeFactory<FlowResultNode>>(); });
    add([] { return std::make_shared<NodeFactory<TextConcatNode>>(); });
    add([] { return std::make_shared<NodeFactory<TextFormatNode>>(); });
    add([] { return std::make_shared<NodeFactory<OutputPreviewNode>>(); });
    // Capturing by reference is enough, because add calls the lambda before it returns and does
    // not keep it.
    add([&] { return std::make_shared<ShellNodeFactory>(run, secrets); });
    add([&] { return std::make_shared<ContainerRunNodeFactory>(run, secrets); });
    add([&] { return std::make_shared<FlowRunNodeFactory>(run); });
    add([&] { return std::make_shared<GitOpNodeFactory>(run); });
    add([&] { return std::make_shared<GitRemoteNodeFactory>(run, secrets); });
    add([&] { return std::make_shared<ScriptNodeFactory>(run, secrets); });
    add([&] { return std::make_shared<AgentCliNodeFactory>(run, secrets); });
    add([&] { return std::make_shared<FileReadNodeFactory>(fileSystem); });
    add([&] { return std::make_shared<FileWriteNodeFactory>(fileSystem); });
    add([&] { return std::make_shared<HttpRequestNodeFactory>(httpClient); });
    add([&] { return std::make_shared<ApiQueryNodeFactory>(httpClient, secrets); });
    add([] { return std::make_shared<NodeFactory<JsonTextNode>>(); });
    add([&] { return std::make_shared<LlmNodeFactory>(modelClient, secrets); });
    add([&] { return std::make_shared<CustomLlmNodeFactory>(modelClient, secrets); });
    add([] { return std::make_shared<NodeFactory<LooperNode>>(); });
    add([] { return std::make_shared<NodeFactory<IfNode>>(); });
    add([] { return std::make_shared<NodeFactory<GateNode>>(); });
    add([] { return std::make_shared<NodeFactory<DelayNode>>(); });
    add([] { return std::make_shared<NodeFactory<MergeNode>>(); });
    add([] { return std::make_shared<NodeFactory<CoalesceNode>>(); });
    add([] { return std::make_shared<NodeFactory<AssertNode>>(); });
    add([] { return std::make_shared<NodeFactory<SplitNode>>(); });
    add([&] { return std::make_shared<ProcessStartNodeFactory>(processHost, executableResolver); });
    // Built without services: the process host goes to the start factory alone.
    add([] { return std::make_shared<NodeFactory<ProcessKillNode>>(); });
    add([&] {
        return std::make_shared<ContainerServiceStartNodeFactory>(run, secrets, httpClient);
    });
    add([] { return std::make_shared<NodeFactory<ContainerServiceStopNode>>(); });
    add([&] { return std::make_shared<UiAutomateNodeFactory>(automationRunner); });
    // Success if every registration went through, otherwise the error of the first that did not.
    return status;
}

}  // namespace brelk::nodes
