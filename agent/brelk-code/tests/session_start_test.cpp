// The session-start configuration taken from a resolved SessionConfig.

#include "brelk/code/session_start.hpp"

#include <gtest/gtest.h>

namespace brelk::code::options {
namespace {

// Fields change place and name on the way. The project path given to RunOptions::make comes out as
// `workspace`, limits.context_budget as limits.context_tokens (4096), and limits.provider_name
// moves up to the top level.
TEST(SessionStartConfig, CopiesWhatSessionStartNeeds) {
    SessionConfig c;
    c.options = RunOptions::make("/work/project");
    c.options.read_only = true;
    c.options.allow_parallel_reads = false;
    c.options.depth = 2;
    c.options.cache_key = "key";
    c.options.log_level = AgentLogLevel::Debug;
    // Just the first member, the path, is compared below; it arrives as a plain filesystem path,
    // without the identifier that follows it.
    c.options.fork_source = ForkSource{"/sessions/0123456789abcdef0123456789abcdef",
                                       "0123456789abcdef0123456789abcdef"};
    c.limits.provider_name = "openai";
    c.limits.model = "m1";
    c.limits.max_turns = 7;
    c.limits.max_seconds = 30;
    c.limits.context_budget = 4096;
    c.parent_scratch = "/parent/scratch";
    c.key_variable = "OPENAI_API_KEY";

    const auto s = session_start_config(c);
    EXPECT_EQ(s.workspace, std::filesystem::path("/work/project"));
    EXPECT_EQ(s.provider_name, "openai");
    EXPECT_EQ(s.limits.model, "m1");
    EXPECT_EQ(s.limits.max_turns, 7);
    EXPECT_EQ(s.limits.max_seconds, 30u);
    EXPECT_EQ(s.limits.context_tokens, 4096);
    EXPECT_EQ(s.read_only, true);
    EXPECT_FALSE(s.allow_parallel_reads);
    EXPECT_EQ(s.depth, 2u);
    EXPECT_EQ(s.cache_key, "key");
    // The log level crosses over as a number in an optional byte: AgentLogLevel::Debug becomes 1.
    EXPECT_EQ(s.log_level, std::optional<std::uint8_t>(1));
    EXPECT_EQ(s.fork_source, std::filesystem::path("/sessions/0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(s.parent_scratch, std::filesystem::path("/parent/scratch"));
    EXPECT_EQ(s.provider_key_variable, "OPENAI_API_KEY");
    EXPECT_FALSE(s.prepare_child_environment);  // no ChildEnvProvider
}

// A limit or log level that was never set must arrive as an empty optional, so that "not set"
// can't be mistaken for a budget of 0 seconds or for level 0.
TEST(SessionStartConfig, NoTimeBudgetWhenNoneIsSet) {
    SessionConfig c;
    c.options = RunOptions::make("/w");
    const auto s = session_start_config(c);
    EXPECT_FALSE(s.limits.max_seconds);
    EXPECT_FALSE(s.log_level);
}

}  // namespace
}  // namespace brelk::code::options
