/*
 * Builds a fixed table of model provider presets at compile time and answers lookups and name
 * listings from it. Two small builders create the rows, then make_table goes over them by name to
 * add settings the builders take no parameter for, and kTable keeps the result. The public
 * functions only read that constant, so they share no mutable state and need no setup call. Row
 * order is visible to callers, in the span as well as in both name listings.
 */
#include "brelk/contracts/presets.hpp"

#include <array>

namespace brelk::contracts::presets {
namespace {

constexpr std::optional<std::string_view> none = std::nullopt;

// Hosted rows: public endpoint, key variable, default model.
constexpr ProviderPreset hosted(std::string_view name, std::string_view url,
                                std::optional<std::string_view> key,
                                std::optional<std::string_view> model = std::nullopt) {
    // Fields not assigned here keep ProviderPreset's own defaults; make_table later changes some
    // of them, such as account_sign_in and lists_models, for particular rows.
    ProviderPreset p{};
    p.name = name;
    p.base_url = url;
    p.api_key_env = key;
    p.default_model = model;
    return p;
}

// Leaves api_key_env and default_model at their defaults, since the rows built this way point at
// loopback addresses and name no key variable.
constexpr ProviderPreset local(std::string_view name, std::string_view url) {
    ProviderPreset p{};
    p.name = name;
    p.base_url = url;
    return p;
}

// Shared by the openai and codex rows, which differ in how they authenticate and in codex having a
// default model.
constexpr std::string_view kOpenAiUrl = "https://api.openai.com/v1";

constexpr std::array<ProviderPreset, 29> make_table() {
    // The size must match the number of rows. One row too many fails to compile, but one too few
    // compiles and leaves a default preset at the end, which the listings would then include.
    std::array<ProviderPreset, 29> t{
        hosted("ollama-cloud", "https://ollama.com/v1", "OLLAMA_API_KEY", "deepseek-v4.1-flash"),
        local("ollama", "http://127.0.0.1:11434/v1"),
        hosted("openai", kOpenAiUrl, "OPENAI_API_KEY"),
        hosted("codex", kOpenAiUrl, none, "gpt-6.2-sol"),
        hosted("openrouter", "https://openrouter.ai/api/v1", "OPENROUTER_API_KEY"),
        hosted("gemini", "https://generativelanguage.googleapis.com/v1beta/openai",
               "GEMINI_API_KEY"),
        hosted("deepseek", "https://api.deepseek.com/v1", "DEEPSEEK_API_KEY"),
        hosted("mistral", "https://api.mistral.ai/v1", "MISTRAL_API_KEY"),
        hosted("groq", "https://api.groq.com/openai/v1", "GROQ_API_KEY"),
        hosted("kimi", "https://api.moonshot.ai/v1", "MOONSHOT_API_KEY"),
        hosted("zai", "https://api.z.ai/api/paas/v4", "ZAI_API_KEY"),
        hosted("minimax", "https://api.minimax.io/v1", "MINIMAX_API_KEY"),
        local("lmstudio", "http://127.0.0.1:1234/v1"),
        local("vllm", "http://127.0.0.1:8000/v1"),
        hosted("huggingface", "https://router.huggingface.co/v1", "HF_TOKEN"),
        hosted("together", "https://api.together.xyz/v1", "TOGETHER_API_KEY"),
        hosted("fireworks", "https://api.fireworks.ai/inference/v1", "FIREWORKS_API_KEY"),
        hosted("cerebras", "https://api.cerebras.ai/v1", "CEREBRAS_API_KEY"),
        hosted("nvidia", "https://integrate.api.nvidia.com/v1", "NVIDIA_API_KEY"),
        hosted("deepinfra", "https://api.deepinfra.com/v1/openai", "DEEPINFRA_API_KEY"),
        hosted("vercel", "https://ai-gateway.vercel.sh/v1", "AI_GATEWAY_API_KEY"),
        local("llamacpp", "http://127.0.0.1:8080/v1"),
        hosted("yandex", "https://llm.api.cloud.yandex.net/v1", "YANDEX_API_KEY"),
        hosted("azure", "", "AZURE_OPENAI_API_KEY"),
        hosted("bedrock", "", "AWS_BEARER_TOKEN_BEDROCK"),
        hosted("alibaba", "", "DASHSCOPE_API_KEY"),
        hosted("anthropic", "https://api.anthropic.com/v1", "ANTHROPIC_API_KEY"),
        hosted("xai", "https://api.x.ai/v1", "XAI_API_KEY"),
        hosted("gigachat", "https://gigachat.devices.sberbank.ru/api/v1", "GIGACHAT_ACCESS_TOKEN"),
    };
    // Rows are matched by their literal name, so renaming one above without renaming it here
    // silently drops its extra settings.
    for (auto& p : t) {
        // These rows end up with no base_url at all; azure and alibaba instead flag their extra
        // setting as being the base URL.
        if (p.name == "azure" || p.name == "bedrock" || p.name == "alibaba") p.base_url = none;
        if (p.name == "codex") p.account_sign_in = true;
        if (p.name == "yandex") {
            p.extra_setting_env = "YANDEX_FOLDER_ID";
            p.extra_setting_name = "Directory";
        }
        if (p.name == "azure") {
            p.extra_setting_env = "AZURE_OPENAI_ENDPOINT";
            p.extra_setting_name = "ResourceAddress";
            p.extra_setting_is_base_url = true;
        }
        // Bedrock is the one row with a fallback variable for its extra setting and the one with
        // lists_models switched off.
        if (p.name == "bedrock") {
            p.extra_setting_env = "AWS_REGION";
            p.extra_setting_fallback_env = "AWS_DEFAULT_REGION";
            p.extra_setting_name = "Region";
            p.lists_models = false;
        }
        if (p.name == "alibaba") {
            p.extra_setting_env = "DASHSCOPE_BASE_URL";
            p.extra_setting_name = "APIAddress";
            p.extra_setting_is_base_url = true;
        }
        if (p.name == "gigachat") p.second_credential_env = "GIGACHAT_CREDENTIALS";
    }
    return t;
}

constexpr std::array<ProviderPreset, 29> kTable = make_table();

// Folds only the letters A to Z, so 'A' (65) becomes 'a' (97) and bytes of multi-byte characters
// must match exactly. The result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lo(a[i]) != lo(b[i])) return false;
    }
    return true;
}

}  // namespace

std::span<const ProviderPreset> all_presets() noexcept { return kTable; }

// Linear scan with an exact, case-sensitive match; an unknown name gives nullopt. The preset is
// returned by value.
std::optional<ProviderPreset> find_preset(std::string_view name) noexcept {
    for (const auto& p : kTable)
        if (p.name == name) return p;
    return std::nullopt;
}

std::optional<ProviderPreset> find_preset_ignoring_case(std::string_view name) noexcept {
    for (const auto& p : kTable)
        if (ascii_iequal(p.name, name)) return p;
    return std::nullopt;
}

std::vector<std::string_view> preset_name_list() {
    std::vector<std::string_view> out;
    out.reserve(kTable.size());
    for (const auto& p : kTable) out.push_back(p.name);
    return out;
}

std::string preset_names() {
    std::string out;
    for (const auto& p : kTable) {
        // The separator goes in front of every name but the first, so the text starts
        // "ollama-cloud, ollama, openai" and has no trailing comma.
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

}  // namespace brelk::contracts::presets
