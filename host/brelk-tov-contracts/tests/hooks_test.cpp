#include "brelk/tov_contracts/hooks.hpp"

#include <gtest/gtest.h>

namespace brelk::tov::hooks {
namespace {

TEST(PermissionMode, KeepsTheFourModesExactly) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"read_only", "read_only"}, {"ask", "ask"},       {"auto", "auto"},
        {"never", "never"},         {"Ask", "read_only"}, {"AUTO", "read_only"},
        {" ask", "read_only"},      {"", "read_only"},    {"always", "read_only"},
        {"read-only", "read_only"},
    };
    for (const auto& [mode, normalized] : cases) {
        EXPECT_EQ(normalize_permission_mode(mode), normalized) << mode;
        EXPECT_EQ(is_permission_mode(mode), mode == normalized) << mode;
    }
    EXPECT_FALSE(is_permission_mode(std::nullopt));
}

struct FilterCase {
    std::optional<std::string_view> filter;
    std::optional<ModelChoice> choice;
    bool matches;
};

TEST(ModelFilter, Table) {
    const ModelChoice gpt{"openai", "gpt-5"};
    const ModelChoice gpt_elsewhere{"azure", "gpt-5"};
    const ModelChoice claude{"anthropic", "claude-sonnet-4"};
    const ModelChoice gemini{"google", "gemini-2.5-pro"};
    const ModelChoice local{"", "qwen3"};
    const ModelChoice cyrillic{"гигачат", "GigaChat-Макс"};
    const std::vector<FilterCase> cases = {
        // Blank or missing filters accept everything, with or without a model.
        {std::nullopt, gpt, true},
        {std::nullopt, std::nullopt, true},
        {"", std::nullopt, true},
        {" \t ", claude, true},
        // A filter needs a model.
        {"gpt", std::nullopt, false},
        // Wildcards over the model, the provider or provider/model, whole target.
        {"gpt-*", gpt, true},
        {"gpt-*", gpt_elsewhere, true},
        {"openai/*", gpt, true},
        {"openai/*", gpt_elsewhere, false},
        {"OPENAI/GPT-?", gpt, true},
        {"gpt-?", claude, false},
        {"gpt", gpt, true},
        {"gpt?", gpt, false},  // "?" is one character, and the whole model must match
        {"*sonnet*", claude, true},
        {"anthrop*", claude, true},
        {"*", local, true},
        {"q?en3", local, true},
        {"/qwen3", local, false},  // no provider: the joined target is the model alone
        // Substrings, case ignored.
        {"claude; gemini", claude, true},
        {"claude; gemini", gemini, true},
        {"claude; gemini", gpt, false},
        {"GPT", gpt, true},
        {"penai/gp", gpt, true},
        {"goo", gemini, true},
        {"макс", cyrillic, true},
        {"ГИГАЧАТ/giga", cyrillic, true},
        {"giga", cyrillic, true},
        {"мини", cyrillic, false},
        // Wildcards ignore letter case beyond ASCII too.
        {"ГИГАЧАТ/*", cyrillic, true},
        {"gigachat-мак?", cyrillic, true},
        {"gigachat-ми?", cyrillic, false},
        // Entries are trimmed; empty ones are skipped; separators alone hold back no model.
        {" , ;  claude ,", claude, true},
        {",;,", gpt, true},
        {", ;", claude, true},
        {", ;", std::nullopt, false},
        {"mistral, llama", gpt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model_filter_matches(c.filter, c.choice), c.matches)
            << (c.filter ? std::string(*c.filter) : "<none>") << " / "
            << (c.choice ? std::string(c.choice->provider) + "/" + std::string(c.choice->model)
                         : "<no model>");
    }
}

}  // namespace
}  // namespace brelk::tov::hooks
