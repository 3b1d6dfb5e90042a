#include "brelk/contracts/presets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "brelk/contracts/attachments.hpp"

namespace brelk::contracts {
namespace {

TEST(Presets, TableOrderAndNames) {
    const auto names = presets::preset_name_list();
    const std::vector<std::string_view> expected{
        "ollama-cloud", "ollama",    "openai",      "codex",    "openrouter", "gemini",
        "deepseek",     "mistral",   "groq",        "kimi",     "zai",        "minimax",
        "lmstudio",     "vllm",      "huggingface", "together", "fireworks",  "cerebras",
        "nvidia",       "deepinfra", "vercel",      "llamacpp", "yandex",     "azure",
        "bedrock",      "alibaba",   "anthropic",   "xai",      "gigachat"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(presets::all_presets().size(), 29u);
    EXPECT_EQ(presets::preset_names().substr(0, 22), "ollama-cloud, ollama, ");
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 29u);
}

TEST(Presets, FindIsExactAndCaseSensitive) {
    const auto openai = presets::find_preset("openai");
    ASSERT_TRUE(openai);
    EXPECT_EQ(*openai, presets::all_presets()[2]);
    EXPECT_EQ(openai->api_key_env, "OPENAI_API_KEY");
    EXPECT_FALSE(presets::find_preset("OpenAI"));
    EXPECT_FALSE(presets::find_preset(" openai"));
    EXPECT_FALSE(presets::find_preset(""));
    ASSERT_TRUE(presets::find_preset_ignoring_case("OpenAI"));
    EXPECT_EQ(presets::find_preset_ignoring_case("OpenAI")->name, "openai");
    EXPECT_FALSE(presets::find_preset_ignoring_case(" openai"));
}

TEST(Presets, RowFields) {
    const auto cloud = *presets::find_preset("ollama-cloud");
    EXPECT_EQ(cloud.default_model, "deepseek-v4.1-flash");
    EXPECT_EQ(cloud.api_key_env, "OLLAMA_API_KEY");

    const auto codex = *presets::find_preset("codex");
    EXPECT_EQ(codex.base_url, presets::find_preset("openai")->base_url);
    EXPECT_EQ(codex.default_model, "gpt-6.2-sol");
    EXPECT_FALSE(codex.api_key_env);
    EXPECT_TRUE(codex.account_sign_in);

    for (auto [name, port] : {std::pair{"ollama", "11434"},
                              {"lmstudio", "1234"},
                              {"vllm", "8000"},
                              {"llamacpp", "8080"}}) {
        const auto p = *presets::find_preset(name);
        EXPECT_EQ(p.base_url, std::string("http://127.0.0.1:") + port + "/v1") << name;
        EXPECT_FALSE(p.api_key_env) << name;
    }
    for (auto name : {"azure", "bedrock", "alibaba"})
        EXPECT_FALSE(presets::find_preset(name)->base_url);

    const auto yandex = *presets::find_preset("yandex");
    EXPECT_EQ(yandex.extra_setting_env, "YANDEX_FOLDER_ID");
    EXPECT_EQ(yandex.extra_setting_name, "Directory");
    EXPECT_FALSE(yandex.extra_setting_is_base_url);

    const auto azure = *presets::find_preset("azure");
    EXPECT_EQ(azure.extra_setting_env, "AZURE_OPENAI_ENDPOINT");
    EXPECT_EQ(azure.extra_setting_name, "ResourceAddress");
    EXPECT_TRUE(azure.extra_setting_is_base_url);

    const auto bedrock = *presets::find_preset("bedrock");
    EXPECT_EQ(bedrock.extra_setting_env, "AWS_REGION");
    EXPECT_EQ(bedrock.extra_setting_fallback_env, "AWS_DEFAULT_REGION");
    EXPECT_EQ(bedrock.extra_setting_name, "Region");
    EXPECT_FALSE(bedrock.lists_models);

    const auto alibaba = *presets::find_preset("alibaba");
    EXPECT_EQ(alibaba.extra_setting_env, "DASHSCOPE_BASE_URL");
    EXPECT_EQ(alibaba.extra_setting_name, "APIAddress");
    EXPECT_TRUE(alibaba.extra_setting_is_base_url);

    const auto giga = *presets::find_preset("gigachat");
    EXPECT_EQ(giga.api_key_env, "GIGACHAT_ACCESS_TOKEN");
    EXPECT_EQ(giga.second_credential_env, "GIGACHAT_CREDENTIALS");

    int listing_off = 0, sign_in = 0, url_flag = 0;
    for (const auto& p : presets::all_presets()) {
        listing_off += !p.lists_models;
        sign_in += p.account_sign_in;
        url_flag += p.extra_setting_is_base_url;
        if (p.name != "ollama-cloud" && p.name != "codex") {
            EXPECT_FALSE(p.default_model) << p.name;
        }
    }
    EXPECT_EQ(listing_off, 1);
    EXPECT_EQ(sign_in, 1);
    EXPECT_EQ(url_flag, 2);
    EXPECT_EQ(presets::find_preset("kimi")->api_key_env, "MOONSHOT_API_KEY");
    EXPECT_EQ(presets::find_preset("vercel")->api_key_env, "AI_GATEWAY_API_KEY");
    EXPECT_EQ(presets::find_preset("huggingface")->api_key_env, "HF_TOKEN");
}

TEST(Attachments, MimeForExtension) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"photo.JPG", "image/jpeg"},   {"archive.tar.PNG", "image/png"},
        {"song.Mp3", "audio/mpeg"},    {"a/b/doc.pdf", "application/pdf"},
        {"x.jpeg", "image/jpeg"},      {"sound.wav", "audio/wav"},
        {"dir/pic.png/", "image/png"}, {".png", std::nullopt},
        {"notes", std::nullopt},       {"a.", std::nullopt},
        {"clip.mp4", std::nullopt},    {"..", std::nullopt},
        {"a/..", std::nullopt},        {"", std::nullopt},
        {"/", std::nullopt},           {"x.p\xffng", std::nullopt},
        {"..png", "image/png"},        {"a.tar.gz", std::nullopt},
    };
    for (const auto& [path, mime] : cases)
        EXPECT_EQ(attachments::mime_for_extension(path), mime) << path;
}

}  // namespace
}  // namespace brelk::contracts
