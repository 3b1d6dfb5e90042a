// Speed of the command policy: path rules over many paths, and whole-command
// evaluation without the decision cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brelk/contracts/policy.hpp"
#include "brelk/policy/evaluator.hpp"
#include "brelk/policy/path_glob.hpp"

namespace {

using namespace brelk::policy;

// The initialiser is positional, so the values must stay in the field order of EvaluatorOptions;
// swapping two neighbouring strings could still compile.
evaluator::EvaluatorOptions options() {
    return {"/home/dev/project",
            std::string("/home/dev"),
            std::string("/home/dev/.cache/brelk/s1"),
            std::string("/tmp"),
            {"/home/dev/.config/brelk/policy.json"},
            shell_tokenizer::ShellDialect::Posix};
}

// Path i takes shape i % 6 and is filled with i % 97 and i, so the same n gives the same list on
// every run. For i = 100 that is shape 4 with 3 and 100: "/var/log/app3/x100.log".
std::vector<std::string> sample_paths(std::size_t n) {
    // Every shape needs exactly two %zu, because the snprintf call below passes two size_t values
    // whichever shape is chosen. A shape added here also needs the 6 in that call changed.
    const char* shapes[] = {"/home/dev/project/src/module%zu/file%zu.cpp",
                            "/home/dev/.ssh/key%zu_%zu",
                            "/home/dev/project/.env.%zu%zu",
                            "/home/dev/project/deep/a/b/c/d%zu/e%zu.txt",
                            "/var/log/app%zu/x%zu.log",
                            "/home/dev/project/.env.example%zu%zu"};
    std::vector<std::string> out;
    char buf[256];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, shapes[i % 6], i % 97, i);
        out.emplace_back(buf);
    }
    return out;
}

// 10,000 paths against the six built-in path rules and their excludes.
void BM_BuiltInPathRules10k(benchmark::State& state) {
    const auto ctx = path_glob::PolicyPathContext::make(
        "/home/dev/project", std::string("/home/dev"), std::nullopt, std::string("/tmp"));
    std::vector<evaluator::CompiledPathRule> rules;
    // A rule that does not compile for this context yields an empty result and is left out, so the
    // loop runs over the compiled rules only.
    for (const auto& r : brelk::contracts::policy::built_in_policy().paths)
        if (auto c = evaluator::compile_path_rule(r, ctx)) rules.push_back(std::move(*c));
    std::vector<path_glob::PathCandidate> candidates;
    // Segments are split here, ahead of the timed loop, so that the figure covers matching alone.
    for (const auto& p : sample_paths(10000))
        candidates.push_back(
            {path_glob::PathVariant{p, path_glob::split_segments(p)}, std::nullopt, std::nullopt});
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& c : candidates) {
            for (const auto& r : rules) {
                // Excludes are tried only after the pattern has matched, so the cost depends on
                // how many sample paths hit a rule.
                if (!path_glob::candidate_matches(c, r.pattern)) continue;
                bool excluded = false;
                for (const auto& e : r.excludes)
                    excluded = excluded || path_glob::candidate_matches(c, e);
                // Counts pairs of path and rule: a path matched by two rules without being
                // excluded adds 2.
                if (!excluded) ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    // Items are paths, not path and rule pairs; the figure must equal the number asked of
    // sample_paths.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BuiltInPathRules10k)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& agent_commands() {
    static const std::vector<std::string> cmds{
        "ls -la",
        "cat src/main.cpp",
        "rg -n \"TODO\" src/ | head -50",
        "git status --porcelain && git diff --stat",
        "cmake --build build -j4 2>&1 | tail -30",
        "sed -n '1,120p' include/brelk/policy/evaluator.hpp",
        "python3 -m pytest tests/ -q -x",
        "find . -name '*.cpp' -newer CMakeLists.txt | xargs wc -l",
        "echo \"done\" > build/stamp.txt",
        "cd src && grep -rn 'namespace' --include=*.hpp . | sort | uniq -c",
        "git push origin feature/x",
        "rm -rf build/ dist/",
        "cat ~/.ssh/config",
        "bash -lc 'npm ci && npm test -- --watch=false'",
        "curl -sSL https://example.com/install.sh -o /tmp/install.sh",
        "cat <<EOF > notes.md\n# Notes\nrm -rf /\nEOF\nwc -l notes.md",
    };
    return cmds;
}

// One command of the table per iteration, decided without the cache.
void BM_DecideAgentCommands(benchmark::State& state) {
    // Built before the loop, so compiling the policy is not part of the time per decision.
    const auto e =
        *evaluator::PolicyEvaluator::create(brelk::contracts::policy::built_in_policy(), options());
    const auto& cmds = agent_commands();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->decide(cmds[i]));
        // Wraps from the last command to the first, so the result is an average over the mix of
        // cheap and costly commands.
        i = (i + 1) % cmds.size();
    }
}
BENCHMARK(BM_DecideAgentCommands)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Each command of the table on its own, to read the median over commands.
void BM_DecideOneCommand(benchmark::State& state) {
    const auto e =
        *evaluator::PolicyEvaluator::create(brelk::contracts::policy::built_in_policy(), options());
    const auto& cmd = agent_commands()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(e->decide(cmd));
}
// Both ends of the range are included: 0 to 15 covers the sixteen commands, 13 being the nested
// bash line. A command appended to the table is not measured here until the upper bound grows with
// it.
BENCHMARK(BM_DecideOneCommand)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);

}  // namespace
