// Random and mutated documents through the record readers: no crash, every
// failure a message with its place, every success written back reads the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/tov_contracts/command_policy.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::tov {
namespace {

constexpr int kRounds = 25000;

const std::vector<std::string_view> kKeys = {
    "id", "Id", "ID", "project", "Project", "key", "text", "attachments", "name", "hash", "data",
    "command", "directory", "description", "row", "allowAlways", "reason", "session", "provider", "model",
    "choice", "next", "retryMessage", "question", "finished", "pending", "backgroundTasks", "cost",
    "failedRow", "failedVersion", "lastStepUtc", "hookIteration", "title", "state", "x", "\\u0069d",
    "commands", "paths", "pattern", "excludes", "hiddenEnv", "isRegex", "schemaVersion", "Enabled"};

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::string value(int depth) {
        switch (below(depth > 140 ? 6 : 9)) {
            case 0: return "null";
            case 1: return below(2) ? "true" : "false";
            case 2: return number();
            case 3: return text();
            case 4: return "\"2025-03-01T10:00:00." + std::to_string(below(1000000)) + "+02:00\"";
            case 5: return "\"Zm9vYg==\"";
            case 6:
            case 7: {
                std::string out = "{";
                for (std::size_t i = 0, n = below(5); i < n; ++i) {
                    if (i) out += ',';
                    out += "\"" + std::string(kKeys[below(kKeys.size())]) + "\":" + value(depth + 1);
                }
                return out + "}";
            }
            default: {
                std::string out = "[";
                for (std::size_t i = 0, n = below(4); i < n; ++i) {
                    if (i) out += ',';
                    out += value(depth + 1);
                }
                return out + "]";
            }
        }
    }

    std::string mutate(std::string doc) {
        static constexpr std::string_view kBytes = "{}[],:\"\\ntfu0123456789.eE+-\x01\xff\xc3 \t";
        for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
            const std::size_t at = doc.empty() ? 0 : below(doc.size());
            switch (below(5)) {
                case 0:
                    if (!doc.empty()) doc[at] = kBytes[below(kBytes.size())];
                    break;
                case 1: doc.insert(at, 1, kBytes[below(kBytes.size())]); break;
                case 2:
                    if (!doc.empty()) doc.erase(at, 1 + below(3));
                    break;
                case 3: doc.resize(at); break;
                default:
                    if (!doc.empty()) doc.insert(at, doc.substr(below(doc.size()), below(16)));
            }
        }
        return doc;
    }

  private:
    std::string number() {
        static const char* kNumbers[] = {"0", "-1", "5", "1.5", "2147483648", "-2147483649", "9223372036854775808",
                                         "1e2", "1e400", "1e-400", "-0", "01", "1.", "-", "0.1e-5"};
        return kNumbers[below(std::size(kNumbers))];
    }
    std::string text() {
        static const char* kTexts[] = {"\"\"", "\"a\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\t\"",
                                       "\"idle\"", "\"\xc3\xa9\""};
        return kTexts[below(std::size(kTexts))];
    }

    std::mt19937 rng_;
};

// "<text> at line L column C" with a text before it.
bool has_place(std::string_view message) {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto at = message.rfind(" at line ");
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view rest = message.substr(at + 9);
    const auto column = rest.find(" column ");
    return column != std::string_view::npos && digits(rest.substr(0, column)) && digits(rest.substr(column + 8));
}

// Counts reads that succeeded and failed, so the run shows it tried both.
struct Tally {
    int read = 0;
    int refused = 0;
};

template <class T>
void check(const std::string& doc, Tally& tally) {
    const auto read = T::deserialize(doc);
    if (!read) {
        ++tally.refused;
        ASSERT_TRUE(has_place(read.error().message)) << read.error().message << "\n" << doc;
        return;
    }
    ++tally.read;
    std::string out;
    read->serialize(out);
    const auto again = T::deserialize(out);
    ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << out;
    ASSERT_TRUE(*again == *read) << doc << "\n" << out;
}

TEST(CodecFuzz, RandomAndMutatedDocuments) {
    SessionView full;
    full.id = "0123456789abcdef0123456789abcdef";
    full.project = "/home/u/p";
    full.background_tasks = {{"t1", "make"}};
    full.current_task = "do it";
    full.last_step_utc = codec::UtcTime{std::chrono::seconds{1740816000}};
    full.choice = ModelChoice{"openai", "gpt", "c1", "high"};
    full.retry_message = PendingMessage{.key = "k", .attachments = {{"a.png", "h"}}, .hook_id = "h", .hook_iteration = 2};
    full.failed_row = 3;
    full.cost = 0.25;
    full.question = Permission{"q", "rm -r x", "/tmp", "remove", 4, "rule", false};
    full.finished = Attention{"/p", "s", 5, "end_turn", "T", "f.flow", "n"};
    full.pending = {PendingMessage{.key = "k2", .text = "hi", .scheduled = true}};
    std::string seed;
    full.serialize(seed);
    std::string policy_seed;
    CommandPolicyConfig::built_in().serialize(policy_seed);

    Tally tally;
    Generator gen(20261217);
    for (int round = 0; round < kRounds; ++round) {
        const std::string& base = round % 2 ? seed : policy_seed;
        const std::string doc = round % 3 == 0 ? gen.value(0) : gen.mutate(round % 3 == 1 ? base : gen.value(0));
        check<SessionView>(doc, tally);
        check<PendingMessage>(doc, tally);
        check<Permission>(doc, tally);
        check<ModelChoice>(doc, tally);
        check<CommandPolicyConfig>(doc, tally);
        const auto draft = DraftAttachment::deserialize(doc);
        if (!draft) {
            ASSERT_TRUE(has_place(draft.error().message)) << draft.error().message;
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(tally.read, kRounds / 10);
    EXPECT_GT(tally.refused, kRounds / 10);
}

}  // namespace
}  // namespace brelk::tov
