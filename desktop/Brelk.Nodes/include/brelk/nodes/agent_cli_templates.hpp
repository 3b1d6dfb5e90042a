#pragma once

// The coding-agent command-line tools an agent.cli node knows: how each is started and how
// the task reaches it. "custom" is no template: such a node names its program itself.
//
//     AgentCliTemplates::Find("codex")->Subcommand;   // "exec"
//     *AgentCliTemplates::ToolChoices();              // codex ... brelk-code, custom

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/core/node_definition.hpp"

namespace brelk::nodes {

enum class PromptMode : std::int32_t { Arg = 0, Flag = 1, Stdin = 2, None = 3 };

std::string_view ToString(PromptMode mode);

struct AgentCliTemplate {
    std::string Key;         // the tool's key, shown as a tool choice
    std::string Executable;  // the program to start
    nodes::PromptMode PromptMode = nodes::PromptMode::Arg;
    std::string ModelFlag;                  // put before the model name
    std::optional<std::string> Subcommand;  // the first argument, when the tool needs one
    std::optional<std::string> PromptFlag;  // put before the task in Flag mode
    core::ReadOnlyList<std::string> NonInteractiveArgs;  // keep the tool from asking questions
    std::optional<std::string> StdinArg;  // tells the tool to read the task from stdin

    // Texts by value, the argument list by identity.
    friend bool operator==(const AgentCliTemplate&, const AgentCliTemplate&) = default;
};

// "AgentCliTemplate { Key = codex, ..., NonInteractiveArgs = [], StdinArg = - }"; none
// prints as nothing.
std::string ToString(const AgentCliTemplate& value);

namespace AgentCliTemplates {

// codex, claude, aider, opencode, gemini, brelk-code: in this order.
std::span<const AgentCliTemplate> All();
// By key, exactly; none for another text, "custom" among them.
const AgentCliTemplate* Find(std::string_view key);
// The keys in table order, then "custom": one list.
const core::ReadOnlyList<std::string>& ToolChoices();

}  // namespace AgentCliTemplates

}  // namespace brelk::nodes

template <>
struct std::hash<brelk::nodes::AgentCliTemplate> {
    std::size_t operator()(const brelk::nodes::AgentCliTemplate& value) const noexcept;
};
