/*
 * Registers the built-in kinds into fresh registries and checks the result as a whole. It covers
 * the order of the kinds, resolving ports, a repeated registration, absent and given services,
 * what factories create, and the few places where the catalogue leaves its own conventions.
 * Registration has to succeed before anything else can be read, so the tests assert it first and
 * stop if it fails. The last test calls the placeholder services directly and checks that each
 * request is refused with a fixed message.
 */
#include <gtest/gtest.h>

#include <memory>

#include "brelk/nodes/node_registration.hpp"
#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::NodeRegistry;
using core::ParameterEditor;

std::expected<void, core::InvalidArgument> register_with_placeholders(
    core::INodeRegistry& registry) {
    return NodeRegistration::RegisterBuiltIns(
        registry, std::make_shared<UnavailableProcessRunner>(),
        std::make_shared<UnavailableFileSystem>(), std::make_shared<UnavailableHttpClient>(),
        std::make_shared<UnavailableSecretResolver>(), std::make_shared<UnavailableModelClient>(),
        nullptr, nullptr, nullptr);
}

// Keeps the registry's own order and does not sort, since the callers compare it with the table
// below.
std::vector<std::string> type_ids(const NodeRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& definition : registry.AvailableNodes()) out.push_back(definition.TypeId());
    return out;
}

// The expected order of registration. A new kind must be entered at its place here, and the count
// of 34 in the host catalogue test goes up with it. The first entry is also the kind that a
// repeated registration trips over.
const std::vector<std::string> kTableOrder{"input.manual",
                                           "input.value",
                                           "flow.input",
                                           "flow.result",
                                           "text.concat",
                                           "text.format",
                                           "output.preview",
                                           "shell.run",
                                           "container.run",
                                           "flow.run",
                                           "git.op",
                                           "git.remote",
                                           "script.run",
                                           "agent.cli",
                                           "file.read",
                                           "file.write",
                                           "http.request",
                                           "api.query",
                                           "json.text",
                                           "ai.llm",
                                           "ai.llm.custom",
                                           "control.loop",
                                           "control.if",
                                           "control.gate",
                                           "delay",
                                           "merge.join",
                                           "logic.coalesce",
                                           "logic.assert",
                                           "flow.split",
                                           "process.start",
                                           "process.kill",
                                           "container.service.start",
                                           "container.service.stop",
                                           "ui.automate"};

TEST(NodeRegistration, RegistersTheKindsInTableOrder) {
    NodeRegistry registry;
    ASSERT_TRUE(register_with_placeholders(registry));
    EXPECT_EQ(type_ids(registry), kTableOrder);
    // Exactly one kind starts a flow and exactly one ends it; a second entry in either set would
    // fail here.
    EXPECT_EQ(registry.FlowEntryTypes(), NodeRegistry::TypeSet{"flow.input"});
    EXPECT_EQ(registry.FlowResultTypes(), NodeRegistry::TypeSet{"flow.result"});

    // Dynamic kinds resolve through a new node; the others answer their definition.
    const auto format = registry.ResolveInputs("text.format", {{"inputCount", "3"}});
    // An assertion and not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(format);
    // A count of "3" gives three numbered Text inputs.
    EXPECT_EQ(ports(*format), numbered(3, ":Text"));
    const auto split = registry.ResolveOutputs("flow.split", {{"mappings", "a:Text = $.a"}});
    ASSERT_TRUE(split);
    // The part before the equals sign declares the port and the path after it is not shown:
    // "a:Text = $.a" becomes the output a:Text!.
    EXPECT_EQ(ports(*split), (std::vector<std::string>{"a:Text!"}));
    const auto shell = registry.ResolveInputs("shell.run", {{"inputCount", "3"}});
    ASSERT_TRUE(shell);
    // The shell kind is not dynamic, so inputCount has no effect. The comparison is between list
    // pointers: the resolver must return the definition's own list, not an equal copy.
    EXPECT_EQ(*shell, registry.Factory("shell.run").value()->Definition().Inputs);
}

TEST(NodeRegistration, ASecondCallStopsAtTheFirstKind) {
    NodeRegistry registry;
    ASSERT_TRUE(register_with_placeholders(registry));
    // The same registry is used again, so the first kind is already taken. Registration stops
    // there and returns the error instead of skipping the duplicate.
    const auto again = register_with_placeholders(registry);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message, "A node with typeId 'input.manual' is already registered.");
    EXPECT_EQ(again.error().ParamName, "factory");
    // The failed call leaves the registry as it was: no kind is added twice and none is lost.
    EXPECT_EQ(type_ids(registry), kTableOrder);
}

TEST(NodeRegistration, AbsentServicesStillRegisterEveryKind) {
    NodeRegistry registry;
    // All eight services are null, including those that the helper above fills with placeholders.
    ASSERT_TRUE(NodeRegistration::RegisterBuiltIns(registry, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(type_ids(registry), kTableOrder);

    const auto start = registry.Factory("process.start").value()->Create();
    // The pointer form of the cast gives null for a wrong type, which the next line can assert on.
    // The pointer it yields looks into the created node, so start must outlive every use of
    // process.
    const auto* process = dynamic_cast<const ProcessStartNode*>(start.get());
    ASSERT_NE(process, nullptr);
    // The default host is one shared object and can be compared by identity. The default resolver
    // is recognised by its type instead, on the next line.
    EXPECT_EQ(process->ProcessHost(), UnavailableProcessHost::Instance());
    EXPECT_NE(dynamic_cast<PassthroughExecutableResolver*>(process->ExecutableResolver().get()),
              nullptr);
    // The factory hands every node the same services.
    const auto second = registry.Factory("process.start").value()->Create();
    // The resolver is compared by pointer, so building a new one for each node would fail here.
    // The reference cast throws on a wrong type, which also ends the test.
    EXPECT_EQ(dynamic_cast<const ProcessStartNode&>(*second).ExecutableResolver(),
              process->ExecutableResolver());

    const auto automate = registry.Factory("ui.automate").value()->Create();
    const auto* ui = dynamic_cast<const UiAutomateNode*>(automate.get());
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->AutomationRunner(), UnavailableAutomationRunner::Instance());

    // Given services are kept.
    NodeRegistry given;
    // Fresh objects are used and not the shared instances. If registration replaced them with its
    // defaults, the pointers compared below would differ.
    const auto host = std::make_shared<UnavailableProcessHost>();
    const auto runner = std::make_shared<UnavailableAutomationRunner>();
    // Host and runner are the sixth and eighth services. Those around them stay null, so one call
    // shows that given and absent services can be mixed.
    ASSERT_TRUE(NodeRegistration::RegisterBuiltIns(given, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, host, nullptr, runner));
    const auto kept = given.Factory("process.start").value()->Create();
    EXPECT_EQ(dynamic_cast<const ProcessStartNode&>(*kept).ProcessHost(), host);
    const auto kept_ui = given.Factory("ui.automate").value()->Create();
    EXPECT_EQ(dynamic_cast<const UiAutomateNode&>(*kept_ui).AutomationRunner(), runner);
}

TEST(NodeRegistration, EveryCreateBuildsNewLists) {
    NodeRegistry registry;
    ASSERT_TRUE(register_with_placeholders(registry));
    for (const auto& definition : registry.AvailableNodes()) {
        SCOPED_TRACE(definition.TypeId());
        const auto factory = registry.Factory(definition.TypeId()).value();
        // Comparing addresses shows that a factory keeps one definition and returns it each time,
        // instead of building a new one for every call.
        EXPECT_EQ(&factory->Definition(), &factory->Definition());
        const auto a = factory->Create();
        const auto b = factory->Create();
        // Both nodes are still alive at this point, so equal addresses could not come from memory
        // that had been freed and used again.
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a->Descriptor(), b->Descriptor());
        EXPECT_EQ(a->Descriptor(), definition.Descriptor);
        // Only the shared empty lists are shared.
        const auto distinct = [](const auto& x, const auto& y) {
            // The rule turns around for empty lists: two nodes must share the same empty list,
            // while lists with entries must be separate objects. x and y are pointers, so ==
            // compares identity here.
            return x->empty() ? x == y : x != y;
        };
        EXPECT_TRUE(distinct(a->Inputs(), b->Inputs()));
        EXPECT_TRUE(distinct(a->Outputs(), b->Outputs()));
        EXPECT_TRUE(distinct(a->Parameters(), b->Parameters()));
        // The definitions are unequal although the descriptors match, because the lists inside
        // them belong to different nodes.
        EXPECT_NE(core::NodeDefinition::FromNode(*a), core::NodeDefinition::FromNode(*b));
        // The starred comparison is by content: separate lists, but equal ports in equal order.
        EXPECT_EQ(*a->Inputs(), *b->Inputs());
        EXPECT_EQ(*a->Outputs(), *b->Outputs());
    }
}

// Where the whole catalogue departs from its conventions, and only there.
TEST(NodeRegistration, DeparturesFromTheConventions) {
    NodeRegistry registry;
    ASSERT_TRUE(register_with_placeholders(registry));
    // Each list collects the parameters or ports that break one convention and is compared whole
    // at the end. The test therefore fails both when a new departure appears and when a known one
    // goes away. Entries follow registration order and then declaration order, which is why
    // container.run comes before flow.run.
    std::vector<std::string> json_kind, flow_reference, no_optional, hidden, text_editor,
        back_edges, bursts, bounded;
    for (const auto& definition : registry.AvailableNodes()) {
        const std::string type = definition.TypeId();
        for (const auto& p : *definition.Parameters) {
            const std::string id = type + "." + p.Name;
            // Text is the ordinary kind for a parameter. An exception is noted together with its
            // kind, for example ai.llm.jsonSchema:Json.
            if (p.Kind != PortKind::Text)
                json_kind.push_back(id + ":" + std::string(core::ToString(p.Kind)));
            if (p.IsFlowReference) flow_reference.push_back(id);
            if (!p.AllowOptional) no_optional.push_back(id);
            if (p.Hidden) hidden.push_back(id);
            if (p.Editor == ParameterEditor::Text) text_editor.push_back(id);
            // One of the three is enough, so a parameter with just a lower bound would be listed
            // too.
            if (p.Min || p.Max || p.Step) bounded.push_back(id);
            if (p.Editor == ParameterEditor::Choice) {
                EXPECT_TRUE(p.Choices && !p.Choices->empty()) << id;
                if (p.Default) {
                    // A default has to be among the choices, or a new node would start with a
                    // value that its own list does not offer. For git.op.operation the default
                    // "status" is found as the first choice.
                    EXPECT_NE(std::find(p.Choices->begin(), p.Choices->end(), *p.Default),
                              p.Choices->end())
                        << id;
                } else {
                    // Script language is the single choice that may come without a default,
                    // because the user has to pick an interpreter.
                    EXPECT_EQ(id, "script.run.language");
                }
            } else {
                // Other editors must have a null pointer here; an empty list of choices would fail
                // as well.
                EXPECT_EQ(p.Choices, nullptr) << id;
            }
        }
        // The loop holds pointers to the definition's two members, so the first star reaches the
        // member and the second the list it points to.
        for (const auto* list : {&definition.Inputs, &definition.Outputs}) {
            for (const auto& port : **list) {
                if (port.AcceptsBackEdge) back_edges.push_back(type + "." + port.Name);
                // The largest burst is expected to be 1 for every declared port, so this list
                // stays empty. Only the definitions' own ports are visited, not those resolved for
                // other parameter values.
                if (port.MaxBurst != 1) bursts.push_back(type + "." + port.Name);
            }
        }
    }
    EXPECT_EQ(json_kind, (std::vector<std::string>{"ai.llm.jsonSchema:Json",
                                                   "ai.llm.custom.jsonSchema:Json"}));
    EXPECT_EQ(flow_reference, (std::vector<std::string>{"container.run.flow", "flow.run.flow"}));
    EXPECT_EQ(no_optional, (std::vector<std::string>{"flow.result.fields"}));
    EXPECT_EQ(hidden, (std::vector<std::string>{"flow.result.shape", "flow.result.inputCount",
                                                "flow.split.rule"}));
    EXPECT_EQ(text_editor, (std::vector<std::string>{"delay.duration"}));
    EXPECT_EQ(bounded,
              (std::vector<std::string>{"ai.llm.temperature", "ai.llm.custom.temperature"}));
    // Both ports belong to control.loop, so no other kind declares a port that takes a back edge.
    EXPECT_EQ(back_edges,
              (std::vector<std::string>{"control.loop.feedback", "control.loop.break"}));
    EXPECT_TRUE(bursts.empty());
}

TEST(NodeRegistration, PlaceholdersRefuseEveryRequest) {
    // Takes the error by reference from a temporary result. That result lives until the call has
    // ended, which is long enough for both checks. The message is compared in full, so its wording
    // is fixed along with the error kind.
    const auto refused = [](const Error& e, std::string_view message) {
        EXPECT_EQ(e.kind, ErrorKind::Unsupported);
        EXPECT_EQ(e.message, message);
    };
    // The empty braces pass a default request: the refusal does not depend on what was asked for.
    refused(UnavailableProcessRunner().Run({}).error(),
            "Running processes is not available in the desktop: flows run in the host.");
    refused(UnavailableFileSystem().Read("/tmp/x").error(),
            "Reading files is not available in the desktop: flows run in the host.");
    refused(UnavailableFileSystem().Write("/tmp/x", "a", false).error(),
            "Writing files is not available in the desktop: flows run in the host.");
    refused(UnavailableHttpClient().Send({}).error(),
            "Sending HTTP requests is not available in the desktop: flows run in the host.");
    refused(UnavailableSecretResolver().Resolve("token").error(),
            "Resolving secrets is not available in the desktop: flows run in the host.");
    refused(UnavailableModelClient().Complete({}).error(),
            "Calling models is not available in the desktop: flows run in the host.");
    refused(UnavailableProcessHost::Instance()->Start({}).error(),
            "Scoped processes are not available in the desktop: flows run in the host.");
    // Stop is refused with the same message as Start, even for a scope name that was never
    // started.
    refused(UnavailableProcessHost::Instance()->Stop("db").error(),
            "Scoped processes are not available in the desktop: flows run in the host.");
    refused(
        UnavailableAutomationRunner::Instance()->Run("- focus: x", std::chrono::seconds(1)).error(),
        "UI automation is not available in the desktop: flows run in the host.");
    // Every call must return the same object, since the registration checks above recognise the
    // default host by its pointer.
    EXPECT_EQ(UnavailableProcessHost::Instance(), UnavailableProcessHost::Instance());

    PassthroughExecutableResolver resolver;
    // The resolver gives back the command unchanged, whether it is a bare name or a full path, and
    // does not turn "python3" into a path.
    EXPECT_EQ(resolver.Resolve("python3").value(), "python3");
    EXPECT_EQ(resolver.Resolve("/usr/bin/env").value(), "/usr/bin/env");
    // Two spaces count as an empty command, so blank text is refused as an input error and not
    // passed through like the commands above.
    EXPECT_EQ(resolver.Resolve("  ").error(), Error::input("The command is empty."));
}

}  // namespace
}  // namespace brelk::nodes
