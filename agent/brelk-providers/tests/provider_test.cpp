#include "brelk/providers/provider.hpp"

#include <gtest/gtest.h>

#include <map>

#include "run_async.hpp"

using namespace brelk::providers;

namespace {

EnvLookup provider_env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

ConnectionOptions opts(std::optional<std::string> provider,
                       std::optional<std::string> base = std::nullopt,
                       std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> key_env = std::nullopt, bool allow_http = false) {
    return ConnectionOptions{std::move(provider), std::move(base), std::move(model),
                             std::move(key_env), allow_http};
}

std::string resolve_error(const ConnectionOptions& o, std::map<std::string, std::string> env = {}) {
    const auto r = provider::resolve_connection(o, provider_env_of(std::move(env)), nullptr, false);
    if (r) return "OK " + r->provider_id + " " + r->endpoint + " " + r->model;
    EXPECT_TRUE(r.error().invalid_input) << r.error().message;
    return r.error().message;
}

Headers authorize(const ModelConnection& c) {
    Headers h;
    auto* api = dynamic_cast<auth::ApiAuth*>(c.authorizer.get());
    if (api) api->apply(h);
    return h;
}

}  // namespace

TEST(ResolveConnection, ErrorsAndChoices) {
    const std::string unknown =
        "Unknown provider. Choose ollama-cloud, ollama, openai, codex, openrouter, gemini, "
        "deepseek, "
        "mistral, groq, kimi, zai, minimax, lmstudio, vllm, huggingface, together, fireworks, "
        "cerebras, nvidia, deepinfra, vercel, llamacpp, yandex, azure, bedrock, alibaba, "
        "anthropic, "
        "xai, gigachat, or use --base-url for another provider.";
    struct Case {
        ConnectionOptions options;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {opts(std::nullopt), {}, "Set OLLAMA_API_KEY for the model API."},
        {opts(std::nullopt),
         {{"OLLAMA_API_KEY", "k"}},
         "OK ollama-cloud https://ollama.com/v1/chat/completions deepseek-v4.1-flash"},
        {opts("Custom"), {}, unknown},
        {opts("custom"), {}, "Pass --base-url for the model API."},
        {opts("OPENAI", std::nullopt, "m"),
         {{"OPENAI_API_KEY", "k"}},
         "OK openai https://api.openai.com/v1/chat/completions m"},
        {opts(std::nullopt, "https://api.openai.com/v1///", "m"),
         {{"OPENAI_API_KEY", "k"}},
         "OK openai https://api.openai.com/v1/chat/completions m"},
        {opts(std::nullopt, "https://example.com/v1", "m"),
         {},
         "OK custom https://example.com/v1/chat/completions m"},
        {opts(std::nullopt, "http://127.0.0.5:9/v1", "m"),
         {},
         "OK custom http://127.0.0.5:9/v1/chat/completions m"},
        {opts(std::nullopt, "http://[::1]:9/", "m"),
         {},
         "OK custom http://[::1]:9/chat/completions m"},
        {opts(std::nullopt, "http://192.168.1.2/v1", "m"),
         {},
         "Use HTTPS or pass --allow-http to use an unencrypted remote model API."},
        {opts(std::nullopt, "http://localhost.evil.com/v1", "m"),
         {},
         "Use HTTPS or pass --allow-http to use an unencrypted remote model API."},
        {opts(std::nullopt, "http://192.168.1.2/v1", "m", std::nullopt, true),
         {},
         "OK custom http://192.168.1.2/v1/chat/completions m"},
        {opts(std::nullopt, "https://user@example.com/v1", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "https://example.com/v1?", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "https://example.com/v1#", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "ftp://example.com/", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "not a url", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "http://127.0.0.1:99999/v1", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "https://example.com:0/v1", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts(std::nullopt, "https://example.com:65536/v1", "m"),
         {},
         "Use an HTTP or HTTPS base URL without credentials, a query or a fragment."},
        {opts("codex", std::nullopt, std::nullopt, "X"),
         {},
         "--provider codex uses your ChatGPT login. Omit --base-url and --api-key-env."},
        {opts("openai", std::nullopt, ""),
         {{"OPENAI_MODEL", "m"}, {"OPENAI_API_KEY", "k"}},
         "Select a model with --model or OPENAI_MODEL."},
        {opts("openai"), {{"OPENAI_API_KEY", "k"}}, "Select a model with --model or OPENAI_MODEL."},
        {opts("openai", std::nullopt, "m"),
         {{"OPENAI_API_KEY", "a\nb"}},
         "The value of OPENAI_API_KEY must be a single line without control characters."},
        {opts("openai", std::nullopt, "m", "BAD=NAME"),
         {},
         "--api-key-env requires an environment variable name."},
        {opts("openai", std::nullopt, "m", "MY_KEY"), {}, "Set MY_KEY for the model API."},
        {opts("azure", std::nullopt, "m"),
         {{"AZURE_OPENAI_API_KEY", "k"}},
         "Set AZURE_OPENAI_ENDPOINT or pass --base-url for Azure."},
        {opts("azure", std::nullopt, "m"),
         {{"AZURE_OPENAI_API_KEY", "k"}, {"AZURE_OPENAI_ENDPOINT", "https://r.example.com/"}},
         "OK azure https://r.example.com/openai/v1/chat/completions m"},
        {opts("azure", std::nullopt, "m"),
         {{"AZURE_OPENAI_API_KEY", "k"}, {"AZURE_OPENAI_ENDPOINT", "https://r.example.com/x"}},
         "OK azure https://r.example.com/x/chat/completions m"},
        {opts("bedrock", std::nullopt, "m"),
         {{"AWS_BEARER_TOKEN_BEDROCK", "k"}, {"AWS_REGION", "US-east-1"}},
         "Set AWS_REGION or pass --base-url for Bedrock."},
        {opts("bedrock", std::nullopt, "m"),
         {{"AWS_BEARER_TOKEN_BEDROCK", "k"}, {"AWS_DEFAULT_REGION", "cn-north-1"}},
         "OK bedrock "
         "https://bedrock-runtime.cn-north-1.amazonaws.com.cn/openai/v1/chat/completions m"},
        {opts("alibaba", std::nullopt, "m"),
         {{"DASHSCOPE_API_KEY", "k"}},
         "Set DASHSCOPE_BASE_URL or pass --base-url for Alibaba."},
        {opts("yandex", std::nullopt, "gpt://f/a/b"),
         {{"YANDEX_API_KEY", "k"}},
         "Use gpt://<folder>/<model> for Yandex."},
        {opts("yandex", std::nullopt, "gpt:///a"),
         {{"YANDEX_API_KEY", "k"}},
         "Use gpt://<folder>/<model> for Yandex."},
        {opts("yandex", std::nullopt, "m"),
         {{"YANDEX_API_KEY", "k"}},
         "Set YANDEX_FOLDER_ID or pass a full gpt://<folder>/<model> ID."},
        {opts("yandex", std::nullopt, "m"),
         {{"YANDEX_API_KEY", "k"}, {"YANDEX_FOLDER_ID", "f1"}},
         "OK yandex https://llm.api.cloud.yandex.net/v1/chat/completions gpt://f1/m"},
        {opts("gigachat", std::nullopt, "m"),
         {},
         "Set GIGACHAT_ACCESS_TOKEN or GIGACHAT_CREDENTIALS for GigaChat."},
        {opts(std::nullopt, std::nullopt, "m"),
         {{"OPENAI_BASE_URL", "https://x.example.com/v1"}},
         "OK custom https://x.example.com/v1/chat/completions m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_error(c.options, c.env), c.expected)
            << (c.options.provider ? *c.options.provider : "-") << " "
            << (c.options.base_url ? *c.options.base_url : "-");
    }
}

TEST(ResolveConnection, AuthorizersKeysAndListing) {
    auto anthropic = provider::resolve_connection(
        opts("anthropic", std::nullopt, "m"),
        provider_env_of({{"ANTHROPIC_API_KEY", "sk-1"}, {"ANTHROPIC_WORKSPACE_ID", "w"}}), nullptr,
        false);
    ASSERT_TRUE(anthropic);
    const auto h = authorize(*anthropic);
    EXPECT_EQ(h.first("authorization"), "Bearer sk-1");
    EXPECT_EQ(h.first("anthropic-workspace-id"), "w");
    EXPECT_FALSE(anthropic->supports_effort());
    auto yandex =
        provider::resolve_connection(opts("yandex", std::nullopt, "gpt://fold/m"),
                                     provider_env_of({{"YANDEX_API_KEY", "k"}}), nullptr, false);
    ASSERT_TRUE(yandex);
    EXPECT_EQ(authorize(*yandex).first("authorization"), "Api-Key k");
    EXPECT_EQ(authorize(*yandex).first("OpenAI-Project"), "fold");
    auto local = provider::resolve_connection(opts("ollama", std::nullopt, "m"),
                                              provider_env_of({}), nullptr, false);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->key_variable, std::nullopt);
    EXPECT_EQ(authorize(*local).first("authorization"), std::nullopt);
    auto listing = provider::resolve_connection(
        opts("openai"), provider_env_of({{"OPENAI_API_KEY", "k"}}), nullptr, true);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->endpoint, "https://api.openai.com/v1/models");
    EXPECT_EQ(listing->model, "");
    auto giga = provider::resolve_connection(
        opts("gigachat", std::nullopt, "m"),
        provider_env_of({{"GIGACHAT_ACCESS_TOKEN", "t"}, {"GIGACHAT_CREDENTIALS", "c"}}), nullptr,
        false);
    ASSERT_TRUE(giga);
    EXPECT_EQ(giga->key_variable, "GIGACHAT_ACCESS_TOKEN");
    EXPECT_EQ(authorize(*giga).first("authorization"), "Bearer t");
    EXPECT_TRUE(provider::dialect_for("gigachat")->refuses_attachments());
    EXPECT_TRUE(provider::dialect_for("openrouter")->reasoning_parameter());
    EXPECT_TRUE(provider::dialect_for("codex")->chatgpt_plan());
    EXPECT_FALSE(provider::dialect_for("OpenRouter")->reasoning_parameter());
}

TEST(Presets, EffortsAndHelpers) {
    EXPECT_EQ(presets::parse_effort("XHigh"), 5);
    EXPECT_EQ(presets::parse_effort(" high"), std::nullopt);
    EXPECT_TRUE(presets::default_effort_levels("Anthropic").empty());
    EXPECT_TRUE(presets::default_effort_levels("codex").empty());
    EXPECT_EQ(presets::default_effort_levels(std::nullopt).size(), 7u);
    EXPECT_EQ(presets::effort_names(true).front(), "minimal");
    std::vector<std::string> names;
    options::add_unique_name(names, "openai");
    options::add_unique_name(names, "OpenAI");
    options::add_unique_name(names, "  ");
    EXPECT_EQ(names, std::vector<std::string>{"openai"});
    EXPECT_TRUE(options::env_present("A", "B", provider_env_of({{"A", " "}, {"B", "x"}})));
    EXPECT_FALSE(options::env_present("A", std::nullopt, provider_env_of({{"A", " "}})));
    EXPECT_EQ(provider::single_line_value(std::string("  "), "L")->has_value(), false);
    EXPECT_EQ(**provider::single_line_value(std::string(" v "), "L"), " v ");
    EXPECT_EQ(provider::single_line_value(std::string("a\xC2\x85"), "L").error().message,
              "The value of L must be a single line without control characters.");
}
