// Random and mutated command bodies through the command reader: no crash, every
// failure a message with its place, no body ever sets the host-only flag, and
// the debug text never holds more of the secret than whether it is set.
#include <gtest/gtest.h>

#include <string>

#include "brelk/tov_contracts/tov_command.hpp"
#include "fuzz_support.hpp"

namespace brelk::tov {
namespace {

// The loop splits this evenly over three ways of making a body, 40000 rounds each. The two lower
// bounds after the loop are fractions of it and move with it.
constexpr int kTovCommandFuzzRounds = 120000;

// The names handed to the generator. The first two spellings of project reach the same field and
// can clash as duplicates, while PROJECT is read as an unknown key. Names from nested records,
// such as cols, paths and strategy, stand beside the top-level ones, and systemInstruction is
// listed so that a generated body can ask for that flag.
constexpr std::string_view kFuzzKeys[] = {"project",
                                          "Project",
                                          "PROJECT",
                                          "action",
                                          "attachments",
                                          "ancestry",
                                          "logLevel",
                                          "session",
                                          "text",
                                          "key",
                                          "choice",
                                          "access",
                                          "secret",
                                          "connection",
                                          "allProjects",
                                          "marked",
                                          "context",
                                          "accessVersion",
                                          "offset",
                                          "limit",
                                          "flowPath",
                                          "runId",
                                          "nodeId",
                                          "inputs",
                                          "variables",
                                          "breakpoints",
                                          "triggerSource",
                                          "triggerId",
                                          "trigger",
                                          "hook",
                                          "hookId",
                                          "enabled",
                                          "wait",
                                          "systemInstruction",
                                          "title",
                                          "usageQuery",
                                          "boardWrite",
                                          "boardQuery",
                                          "entryId",
                                          "peerMessage",
                                          "peerMessageQuery",
                                          "wakeIfIdle",
                                          "workingDirectory",
                                          "baseBranch",
                                          "terminalCreate",
                                          "gitCreateWorktree",
                                          "gitMerge",
                                          "gitRemoveWorktree",
                                          "gitCleanArtifacts",
                                          "gitScratchClean",
                                          "gitAction",
                                          "gitCommitDraft",
                                          "roleSkillWrite",
                                          "roleSkillReset",
                                          "commandPolicy",
                                          "worktreePath",
                                          "strategy",
                                          "branch",
                                          "role",
                                          "name",
                                          "data",
                                          "provider",
                                          "model",
                                          "preset",
                                          "cols",
                                          "rows",
                                          "range",
                                          "kind",
                                          "summary",
                                          "commands",
                                          "paths",
                                          "pattern",
                                          "a",
                                          "Enabled"};

// A body with many fields filled, used as the starting point in a third of the rounds. It asks for
// systemInstruction outright and repeats the name x inside inputs. S3CR3T stands in it exactly
// once, under secret; a second copy here would make the loop skip its search of the debug text for
// each mutated body that keeps both.
constexpr std::string_view kSeed =
    R"({"project":"/p","action":"provider-save","attachments":[{"name":"a.txt","data":"aGk="}],)"
    R"("ancestry":["s1"],"session":"s1","choice":{"provider":"openai","model":"gpt"},"access":{"preset":"openai"},)"
    R"("secret":"S3CR3T-VALUE","offset":5,"limit":10,"inputs":{"x":"1","x":"2"},"breakpoints":["n"],)"
    R"("trigger":{"kind":"timer","debounceMs":100},"hook":{"name":"h","model":null},"enabled":true,)"
    R"("usageQuery":{"range":"24h"},"boardQuery":{"limit":3},"entryId":9,"terminalCreate":{"cols":80},)"
    R"("gitMerge":{"worktreePath":"/w","strategy":"squash"},"gitAction":{"worktreePath":"/w","paths":["a"]},)"
    R"("roleSkillWrite":{"role":"git","name":"n"},"commandPolicy":{"commands":[]},"systemInstruction":true})";

// Each round makes one body, reads it and counts it as either refused or read. The checks in the
// loop are ASSERTs, which leave the test at the first failure with the body printed, so one fault
// does not repeat its output over thousands of rounds.
TEST(TovCommandFuzz, RandomAndMutatedBodies) {
    testing::Generator gen(20261218, kFuzzKeys);
    int read = 0;
    int refused = 0;
    for (int round = 0; round < kTovCommandFuzzRounds; ++round) {
        // The remainder picks the source: 0 gives a generated value as it is, 1 a mutated copy of
        // kSeed, 2 a mutated generated value. Rounds 0, 1 and 2 thus cover all three, and round 3
        // starts again.
        const std::string doc =
            round % 3 == 0 ? gen.value(0)
                           : gen.mutate(round % 3 == 1 ? std::string(kSeed) : gen.value(0));
        const auto command = TovCommand::deserialize(doc);
        if (!command) {
            ++refused;
            ASSERT_TRUE(testing::has_place(command.error().message))
                << command.error().message << "\n"
                << doc;
            ASSERT_EQ(command.error().kind, ErrorKind::Parse);
            // A refused body leaves no command behind, and the checks below dereference it, so the
            // round has to end here.
            continue;
        }
        ++read;
        // Holds even for bodies that still carry the seed's "systemInstruction":true, since the
        // reader does not take the flag from a body.
        ASSERT_FALSE(command->system_instruction) << doc;
        const std::string debug = command->debug_text();
        // A mutation may copy the secret's text into another key; only the secret itself must not
        // show.
        const auto first = doc.find("S3CR3T");
        // The second search starts one character past the first hit, so the check runs when the
        // token occurs once or not at all. The seed with its secret left whole has one hit and is
        // checked; a body holding the token in both title and secret has two and is passed over.
        if (first == std::string::npos || doc.find("S3CR3T", first + 1) == std::string::npos) {
            ASSERT_EQ(debug.find("S3CR3T"), std::string::npos) << doc;
        }
        // The debug text must still tell a set secret from an unset one, so the expected word
        // follows has_value().
        ASSERT_NE(
            debug.find(command->secret.has_value() ? R"("secret":true)" : R"("secret":false)"),
            std::string::npos)
            << debug;
    }
    // Guards the test itself: more than 6000 bodies must be read and more than 12000 refused.
    // Without these bounds, a generator whose bodies nearly all ended the same way would leave one
    // branch of the loop almost untried and still pass.
    EXPECT_GT(read, kTovCommandFuzzRounds / 20);
    EXPECT_GT(refused, kTovCommandFuzzRounds / 10);
}

}  // namespace
}  // namespace brelk::tov
