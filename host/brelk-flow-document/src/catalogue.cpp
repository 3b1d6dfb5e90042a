#include "brelk/flow_engine/catalogue.hpp"

#include <array>

namespace brelk::flow::nodes {
namespace {
struct Param {
    std::string_view name;
    std::optional<std::string_view> default_value;
};
struct NodeType {
    std::string_view id;
    std::string_view title;  // what the editor shows the kind as
    std::span<const Param> parameters;
};
constexpr std::optional<std::string_view> none;
constexpr std::array<Param, 2> k_input_manual{{
    {"value", none},
    {"label", none},
}};
constexpr std::array<Param, 2> k_input_value{{
    {"value", none},
    {"label", none},
}};
constexpr std::array<Param, 1> k_flow_input{{
    {"artifacts", "request"},
}};
constexpr std::array<Param, 4> k_flow_result{{
    {"policy", "all"},
    {"shape", "object"},
    {"fields", "value"},
    {"inputCount", "2"},
}};
constexpr std::array<Param, 1> k_text_concat{{
    {"separator", ""},
}};
constexpr std::array<Param, 4> k_text_format{{
    {"inputCount", "2"},
    {"template", ""},
    {"optionalInputs", "false"},
    {"placeholder", ""},
}};
constexpr std::array<Param, 2> k_json_text{{
    {"extractPointer", none},
    {"render", "unwrap"},
}};
constexpr std::array<Param, 1> k_control_loop{{
    {"n", "10"},
}};
constexpr std::array<Param, 1> k_delay{{
    {"duration", "1s"},
}};
constexpr std::array<Param, 2> k_control_if{{
    {"operator", "isNotEmpty"},
    {"compareTo", ""},
}};
constexpr std::array<Param, 2> k_control_gate{{
    {"operator", "isNotEmpty"},
    {"compareTo", ""},
}};
constexpr std::array<Param, 3> k_merge_join{{
    {"inputCount", "2"},
    {"policy", "blocking"},
    {"gatherBy", "ports"},
}};
constexpr std::array<Param, 1> k_logic_coalesce{{
    {"inputCount", "2"},
}};
constexpr std::array<Param, 4> k_logic_assert{{
    {"operator", "isNotEmpty"},
    {"compareTo", ""},
    {"sense", "failWhen"},
    {"message", ""},
}};
constexpr std::array<Param, 2> k_flow_split{{
    {"rule", "by-json-array"},
    {"mappings", "value:Json = $"},
}};
constexpr std::array<Param, 2> k_file_read{{
    {"path", none},
    {"encoding", "utf-8"},
}};
constexpr std::array<Param, 4> k_file_write{{
    {"path", none},
    {"append", "false"},
    {"createDirectories", "false"},
    {"encoding", "utf-8"},
}};
constexpr std::array<Param, 7> k_shell_run{{
    {"command", none},
    {"args", ""},
    {"workingDirectory", none},
    {"env", none},
    {"secretEnv", none},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
}};
constexpr std::array<Param, 7> k_script_run{{
    {"language", none},
    {"code", none},
    {"workingDirectory", none},
    {"env", none},
    {"secretEnv", none},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
}};
constexpr std::array<Param, 6> k_flow_run{{
    {"flow", none},
    {"brelkPath", ""},
    {"workingDirectory", ""},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
    {"maxDepth", "3"},
}};
constexpr std::array<Param, 8> k_git_op{{
    {"operation", "status"},
    {"repository", ""},
    {"ref", ""},
    {"message", ""},
    {"paths", ""},
    {"args", ""},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
}};
constexpr std::array<Param, 13> k_git_remote{{
    {"operation", "clone"},
    {"url", ""},
    {"repository", ""},
    {"remote", "origin"},
    {"ref", ""},
    {"worktreePath", ""},
    {"credentialRef", ""},
    {"username", "x-access-token"},
    {"depth", "0"},
    {"args", ""},
    {"allowPush", "false"},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
}};
constexpr std::array<Param, 17> k_agent_cli{{
    {"tool", "codex"},
    {"task", none},
    {"model", ""},
    {"workingDirectory", none},
    {"extraArgs", none},
    {"executablePath", none},
    {"env", none},
    {"secretEnv", none},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
    {"failOnError", "true"},
    {"errorOutput", "false"},
    {"errorTailChars", "2000"},
    {"errorOutputMode", "port"},
    {"errorMarker", "__AGENT_ERROR__"},
    {"customCommand", ""},
    {"customPromptMode", "arg"},
}};
constexpr std::array<Param, 9> k_http_request{{
    {"url", none},
    {"method", "GET"},
    {"query", none},
    {"headers", none},
    {"body", none},
    {"responseEncoding", "utf-8"},
    {"timeoutSeconds", "0"},
    {"maxResponseMb", "10"},
    {"failOnError", "true"},
}};
constexpr std::array<Param, 12> k_api_query{{
    {"url", none},
    {"method", "POST"},
    {"query", none},
    {"bodyTemplate", none},
    {"extractPointer", none},
    {"headers", none},
    {"authHeaderName", none},
    {"authPrefix", none},
    {"credentialRef", none},
    {"timeoutSeconds", "0"},
    {"maxResponseMb", "10"},
    {"failOnError", "true"},
}};
constexpr std::array<Param, 11> k_ai_llm{{
    {"provider", "openai"},
    {"model", none},
    {"userPrompt", none},
    {"systemPrompt", none},
    {"temperature", "1"},
    {"maxTokens", none},
    {"jsonSchema", none},
    {"allowTextFallback", "false"},
    {"credentialRef", none},
    {"baseUrl", none},
    {"timeoutSeconds", "120"},
}};
constexpr std::array<Param, 10> k_ai_llm_custom{{
    {"baseUrl", none},
    {"model", none},
    {"userPrompt", none},
    {"systemPrompt", none},
    {"temperature", "1"},
    {"maxTokens", none},
    {"jsonSchema", none},
    {"headers", none},
    {"credentialRef", none},
    {"timeoutSeconds", "120"},
}};
constexpr std::array<Param, 7> k_process_start{{
    {"scopeId", none},
    {"command", none},
    {"args", ""},
    {"workingDirectory", none},
    {"killStrategy", "graceful"},
    {"graceSeconds", "5"},
    {"label", ""},
}};
constexpr std::array<Param, 1> k_process_kill{{
    {"closesScope", none},
}};
constexpr std::array<Param, 10> k_container_run{{
    {"flow", none},
    {"image", none},
    {"runtime", "docker"},
    {"mounts", ""},
    {"workingDirectory", ""},
    {"env", ""},
    {"secretEnv", ""},
    {"timeoutSeconds", "0"},
    {"failOnNonZeroExit", "true"},
    {"maxDepth", "3"},
}};
constexpr std::array<Param, 19> k_container_service_start{{
    {"scopeId", none},
    {"runtime", "docker"},
    {"image", none},
    {"command", ""},
    {"args", ""},
    {"ports", ""},
    {"volumes", ""},
    {"env", ""},
    {"secretEnv", ""},
    {"network", ""},
    {"workingDirectory", ""},
    {"extraArgs", ""},
    {"readyProbe", "none"},
    {"readyTarget", ""},
    {"readyTimeoutSeconds", "60"},
    {"readyIntervalSeconds", "1"},
    {"killStrategy", "graceful"},
    {"graceSeconds", "5"},
    {"startTimeoutSeconds", "30"},
}};
constexpr std::array<Param, 1> k_container_service_stop{{
    {"closesScope", none},
}};
constexpr std::array<Param, 4> k_ui_automate{{
    {"script", none},
    {"timeoutSeconds", "30"},
    {"elementTimeoutSeconds", "10"},
    {"interKeyDelayMs", "0"},
}};
constexpr std::array<NodeType, 34> kTypes{{
    {"input.manual", "Manual Input", k_input_manual},
    {"input.value", "Value", k_input_value},
    {"flow.input", "Flow Input", k_flow_input},
    {"flow.result", "Flow Result", k_flow_result},
    {"output.preview", "Preview", std::span<const Param>{}},
    {"text.concat", "Concatenate Text", k_text_concat},
    {"text.format", "Format Text", k_text_format},
    {"json.text", "JSON to Text", k_json_text},
    {"control.loop", "Loop", k_control_loop},
    {"delay", "Delay", k_delay},
    {"control.if", "If", k_control_if},
    {"control.gate", "Gate", k_control_gate},
    {"merge.join", "Merge", k_merge_join},
    {"logic.coalesce", "Coalesce", k_logic_coalesce},
    {"logic.assert", "Assert", k_logic_assert},
    {"flow.split", "Split", k_flow_split},
    {"file.read", "Read File", k_file_read},
    {"file.write", "Write File", k_file_write},
    {"shell.run", "Run Shell Command", k_shell_run},
    {"script.run", "Run Script", k_script_run},
    {"flow.run", "Run Subflow", k_flow_run},
    {"git.op", "Git Op", k_git_op},
    {"git.remote", "Git Remote", k_git_remote},
    {"agent.cli", "Agent CLI", k_agent_cli},
    {"http.request", "HTTP Request", k_http_request},
    {"api.query", "API Query", k_api_query},
    {"ai.llm", "LLM", k_ai_llm},
    {"ai.llm.custom", "Custom LLM", k_ai_llm_custom},
    {"process.start", "Start Process (scope)", k_process_start},
    {"process.kill", "End Process (scope)", k_process_kill},
    {"container.run", "Run Container Flow", k_container_run},
    {"container.service.start", "Start Service Container (scope)", k_container_service_start},
    {"container.service.stop", "End Service Container (scope)", k_container_service_stop},
    {"ui.automate", "UI Automate", k_ui_automate},
}};

constexpr std::array<std::string_view, 34> kIds = [] {
    std::array<std::string_view, 34> ids{};
    for (std::size_t i = 0; i < kTypes.size(); ++i) ids[i] = kTypes[i].id;
    return ids;
}();

const NodeType* find(std::string_view typeId) {
    for (const auto& type : kTypes) {
        if (type.id == typeId) return &type;
    }
    return nullptr;
}

}  // namespace

bool is_known_node_type(std::string_view typeId) { return find(typeId) != nullptr; }

Result<std::vector<ParameterSpec>> default_parameters(std::string_view typeId) {
    const NodeType* type = find(typeId);
    if (!type) return fail(ErrorKind::Input, "unknown node type '" + std::string(typeId) + "'.");
    std::vector<ParameterSpec> specs;
    specs.reserve(type->parameters.size());
    for (const Param& p : type->parameters) {
        specs.push_back({std::string(p.name), p.default_value
                                                  ? std::optional<std::string>(*p.default_value)
                                                  : std::nullopt});
    }
    return specs;
}

std::span<const std::string_view> node_type_ids() { return kIds; }

std::optional<std::string_view> node_type_title(std::string_view typeId) {
    const NodeType* type = find(typeId);
    if (!type) return std::nullopt;
    return type->title;
}

}  // namespace brelk::flow::nodes
