#include "brelk/session/sections_ahead.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runtime_support.hpp"
#include "temp_dir.hpp"

namespace brelk::session::system_prompt {
namespace {

namespace fs = std::filesystem;
using testing::Runtime;
using testing::spit;
using testing::TempDir;

// The sections gathered ahead are the ones gathered when the run opens, given once: a run
// opened later (after a failed start) gathers its own.
TEST(SectionsAhead, TheFirstTakeGetsWhatGatheringGivesAndALaterOneNothing) {
    TempDir tmp;
    fs::create_directories(tmp / "tools");
    spit(tmp / "tools" / "x.brelkflow", "");
    auto ahead = SectionsAhead::start([root = tmp.path()](std::stop_token stop) {
        return gather_store_sections(root, true, std::nullopt, std::nullopt, std::nullopt,
                                     std::move(stop));
    });
    Runtime runtime;
    const auto first = runtime.run(ahead->take());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->flows);
    EXPECT_EQ(first->flows, skills::discover_project_flows(tmp.path()));
    EXPECT_TRUE(first->flows->ends_with("[\"tools/x.brelkflow\"]."));
    EXPECT_FALSE(runtime.run(ahead->take()));

    // Gathering that failed gives nothing to take: the run gathers the sections itself.
    auto failed = SectionsAhead::start(
        [](std::stop_token) -> StoreSections { throw std::runtime_error("listing"); });
    EXPECT_FALSE(runtime.run(failed->take()));
}

// A session closed while its workspace is still searched ends the search at the next folder.
TEST(ProjectFlows, AStoppedSearchListsNoFurtherFolder) {
    for (const int folders : {2, 40}) {  // searched on this thread; on several
        SCOPED_TRACE(folders);
        TempDir tmp;
        for (int d = 0; d < folders; ++d) {
            fs::create_directories(tmp / ("d" + std::to_string(d)));
            spit(tmp / ("d" + std::to_string(d)) / "run.brelkflow", "");
        }
        ASSERT_TRUE(skills::discover_project_flows(tmp.path()));
        std::stop_source stop;
        stop.request_stop();
        EXPECT_FALSE(skills::discover_project_flows(tmp.path(), stop.get_token()));
    }
}

}  // namespace
}  // namespace brelk::session::system_prompt
