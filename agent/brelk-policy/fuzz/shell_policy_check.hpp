#pragma once

// The property the shell scanner and the command policy must keep for any text:
// the scanner reads it in both dialects without crashing or hanging, and the
// evaluator judges it "allow", "ask" or "deny" (an allow without a rule, pattern
// or reason), the cached entry point giving the evaluation's own decision.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "brelk/policy/evaluator.hpp"
#include "brelk/policy/shell_tokenizer.hpp"

namespace brelk::policy::fuzz {

// An evaluator of the built-in policy over folders that do not exist, so no
// judgement finds a link on disk.
inline const evaluator::PolicyEvaluator& built_in_evaluator(shell_tokenizer::ShellDialect dialect) {
    static const auto make = [](shell_tokenizer::ShellDialect d) {
        const std::string root = "/nonexistent/brelk-policy-fuzz";
        evaluator::EvaluatorOptions options{root + "/ws",
                                            root + "/home",
                                            root + "/scratch",
                                            root + "/tmp",
                                            {root + "/ws/policy.json"},
                                            d};
        options.protected_folders = {{root + "/data", {root + "/data/scratch"}}};
        auto made = evaluator::PolicyEvaluator::create(contracts::policy::built_in_policy(),
                                                       std::move(options));
        if (!made) std::abort();
        return *made;
    };
    static const auto posix = make(shell_tokenizer::ShellDialect::Posix);
    static const auto powershell = make(shell_tokenizer::ShellDialect::PowerShell);
    return dialect == shell_tokenizer::ShellDialect::Posix ? *posix : *powershell;
}

[[noreturn]] inline void broken(const char* what, std::string_view command) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(command.size()), command.data());
    std::abort();
}

inline void check_shell_policy(std::string_view command) {
    for (const auto dialect :
         {shell_tokenizer::ShellDialect::Posix, shell_tokenizer::ShellDialect::PowerShell}) {
        std::vector<shell_tokenizer::ShellCommand> commands;
        shell_tokenizer::tokenize(command, dialect, commands, 0);

        const auto& judge = built_in_evaluator(dialect);
        const auto decision = judge.decide(command);
        if (decision.action != "allow" && decision.action != "ask" && decision.action != "deny")
            broken("a decision that is none of allow, ask and deny", command);
        if (decision.action == "allow" && (decision.rule_id || decision.pattern || decision.reason))
            broken("an allow that names a rule", command);
        if (!(judge.evaluate(command) == decision))
            broken("the cached decision differs from the evaluation", command);
    }
}

}  // namespace brelk::policy::fuzz
