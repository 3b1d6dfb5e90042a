#include "brelk/nodes/agent_cli_templates.hpp"

#include <array>
#include <functional>
#include <vector>

namespace brelk::nodes {
namespace {

const core::ReadOnlyList<std::string>& no_arguments() {
    static const auto list = core::MakeList<std::string>({});
    return list;
}

const std::vector<AgentCliTemplate>& templates() {
    static const std::vector<AgentCliTemplate> rows{
        {"codex", "codex", PromptMode::Stdin, "--model", "exec", std::nullopt, no_arguments(), "-"},
        {"claude", "claude", PromptMode::Flag, "--model", std::nullopt, "-p", no_arguments(),
         std::nullopt},
        {"aider", "aider", PromptMode::Flag, "--model", std::nullopt, "--message",
         core::MakeList<std::string>({"--yes-always"}), std::nullopt},
        {"opencode", "opencode", PromptMode::Stdin, "--model", "run", std::nullopt, no_arguments(),
         std::nullopt},
        {"gemini", "gemini", PromptMode::Flag, "--model", std::nullopt, "-p", no_arguments(),
         std::nullopt},
        {"brelk-code", "brelk-code", PromptMode::Stdin, "--model", std::nullopt, std::nullopt,
         no_arguments(), std::nullopt},
    };
    return rows;
}

}  // namespace

std::string_view ToString(PromptMode mode) {
    switch (mode) {
        case PromptMode::Arg:
            return "Arg";
        case PromptMode::Flag:
            return "Flag";
        case PromptMode::Stdin:
            return "Stdin";
        case PromptMode::None:
            return "None";
    }
    return "Arg";
}

std::string ToString(const AgentCliTemplate& value) {
    std::string arguments;
    for (const auto& a : *value.NonInteractiveArgs)
        arguments += (arguments.empty() ? "" : ", ") + a;
    return "AgentCliTemplate { Key = " + value.Key + ", Executable = " + value.Executable +
           ", PromptMode = " + std::string(ToString(value.PromptMode)) +
           ", ModelFlag = " + value.ModelFlag + ", Subcommand = " + value.Subcommand.value_or("") +
           ", PromptFlag = " + value.PromptFlag.value_or("") + ", NonInteractiveArgs = [" +
           arguments + "], StdinArg = " + value.StdinArg.value_or("") + " }";
}

std::span<const AgentCliTemplate> AgentCliTemplates::All() { return templates(); }

const AgentCliTemplate* AgentCliTemplates::Find(std::string_view key) {
    for (const auto& row : templates()) {
        if (row.Key == key) return &row;
    }
    return nullptr;
}

const core::ReadOnlyList<std::string>& AgentCliTemplates::ToolChoices() {
    static const auto list = [] {
        std::vector<std::string> keys;
        for (const auto& row : templates()) keys.push_back(row.Key);
        keys.emplace_back("custom");
        return core::MakeList(std::move(keys));
    }();
    return list;
}

}  // namespace brelk::nodes

std::size_t std::hash<brelk::nodes::AgentCliTemplate>::operator()(
    const brelk::nodes::AgentCliTemplate& value) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    const std::hash<std::string> text;
    const auto optional = [&](const std::optional<std::string>& v) {
        mix(v ? text(*v) : 0x51ed27U);
    };
    mix(text(value.Key));
    mix(text(value.Executable));
    mix(std::hash<int>{}(static_cast<int>(value.PromptMode)));
    mix(text(value.ModelFlag));
    optional(value.Subcommand);
    optional(value.PromptFlag);
    mix(std::hash<const void*>{}(value.NonInteractiveArgs.get()));
    optional(value.StdinArg);
    return seed;
}
