// Random and mutated documents through the record readers: no crash, every
// failure a message with its place, every success written back reads the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "fuzz_support.hpp"

namespace brelk::tov {
namespace {

// One round reads the same document as six record types, five of them counted in the tally.
constexpr int kRounds = 25000;

// The names handed to the generator. Several come in more than one spelling, and one is id written
// with an escape, since repeated and escaped keys take their own rules in the reader.
constexpr std::string_view kKeys[] = {"id",
                                      "Id",
                                      "ID",
                                      "project",
                                      "Project",
                                      "key",
                                      "text",
                                      "attachments",
                                      "name",
                                      "hash",
                                      "data",
                                      "command",
                                      "directory",
                                      "description",
                                      "row",
                                      "allowAlways",
                                      "reason",
                                      "session",
                                      "provider",
                                      "model",
                                      "choice",
                                      "next",
                                      "retryMessage",
                                      "question",
                                      "finished",
                                      "pending",
                                      "backgroundTasks",
                                      "cost",
                                      "failedRow",
                                      "failedVersion",
                                      "lastStepUtc",
                                      "hookIteration",
                                      "title",
                                      "state",
                                      "x",
                                      "\\u0069d",
                                      "commands",
                                      "paths",
                                      "pattern",
                                      "excludes",
                                      "hiddenEnv",
                                      "isRegex",
                                      "schemaVersion",
                                      "Enabled"};

// Counts reads that succeeded and failed, so the run shows it tried both.
struct Tally {
    // Counts successful first reads through check; the second read of the written form is not
    // counted.
    int read = 0;
    int refused = 0;
};

// Reads the document as T and, if that works, writes the value and reads it again. The second
// value is compared with the first, not the two texts, because the input may hold unknown keys,
// other spellings or spaces that writing does not keep. An ASSERT here leaves only this function,
// so the caller has to look for the failure itself.
template <class T>
void check(const std::string& doc, Tally& tally) {
    const auto read = T::deserialize(doc);
    if (!read) {
        ++tally.refused;
        // A refusal is a normal result for such input, but its message must say where it happened.
        ASSERT_TRUE(testing::has_place(read.error().message)) << read.error().message << "\n"
                                                              << doc;
        return;
    }
    ++tally.read;
    std::string out;
    read->serialize(out);
    const auto again = T::deserialize(out);
    // The writer's own output has to be readable, so a refusal here is a failure and not a tally
    // entry.
    ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << out;
    ASSERT_TRUE(*again == *read) << doc << "\n" << out;
}

TEST(CodecFuzz, RandomAndMutatedDocuments) {
    // Fills the nested records and lists as well, so that mutations of this seed start from a
    // document that reaches their readers too.
    SessionView full;
    full.id = "0123456789abcdef0123456789abcdef";
    full.project = "/home/u/p";
    full.background_tasks = {{"t1", "make"}};
    full.current_task = "do it";
    full.last_step_utc = codec::UtcTime{std::chrono::seconds{1740816000}};
    full.choice = ModelChoice{"openai", "gpt", "c1", "high"};
    full.retry_message = PendingMessage{
        .key = "k", .attachments = {{"a.png", "h"}}, .hook_id = "h", .hook_iteration = 2};
    full.failed_row = 3;
    full.cost = codec::Decimal::parse("0.25");
    full.question = Permission{"q", "rm -r x", "/tmp", "remove", 4, "rule", false};
    full.finished = Attention{"/p", "s", 5, "end_turn", "T", "f.flow", "n"};
    full.pending = {PendingMessage{.key = "k2", .text = "hi", .scheduled = true}};
    std::string seed;
    full.serialize(seed);
    std::string policy_seed;
    // A second seed of a different shape, taken from the built-in policy.
    CommandPolicyConfig::built_in().serialize(policy_seed);

    Tally tally;
    // Starts from a constant instead of a clock or random device, so the starting point is the
    // same on each run.
    testing::Generator gen(20261217, kKeys);
    for (int round = 0; round < kRounds; ++round) {
        const std::string& base = round % 2 ? seed : policy_seed;
        // Three kinds of input take turns: a fresh value when round % 3 is 0, a mutated seed when
        // it is 1, and a mutated fresh value when it is 2. The seed depends on parity, so round 1
        // mutates the session and round 4 the policy.
        const std::string doc =
            round % 3 == 0 ? gen.value(0) : gen.mutate(round % 3 == 1 ? base : gen.value(0));
        check<SessionView>(doc, tally);
        check<PendingMessage>(doc, tally);
        check<Permission>(doc, tally);
        check<ModelChoice>(doc, tally);
        check<CommandPolicyConfig>(doc, tally);
        // Drafts are only checked for the place in a refusal: they are neither written back nor
        // added to the tally.
        const auto draft = DraftAttachment::deserialize(doc);
        if (!draft) {
            ASSERT_TRUE(testing::has_place(draft.error().message)) << draft.error().message;
        }
        // Stops at the first failing document instead of repeating similar failures for the
        // remaining rounds.
        if (HasFatalFailure()) return;
    }
    // With five counted reads a round, 25000 rounds give 125000 reads, and each side must exceed
    // 2500. This guards against a generator that yields only one kind of result.
    EXPECT_GT(tally.read, kRounds / 10);
    EXPECT_GT(tally.refused, kRounds / 10);
}

}  // namespace
}  // namespace brelk::tov
