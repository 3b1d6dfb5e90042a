// Which flow file a request names: lexical normalisation, containment on real
// paths compared exactly, the suffix in any ASCII case, and the flow key.
#include "brelk/tov_host/flows/flow_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;

// A case succeeds exactly when resolved holds a value, and error is then not looked at. A refused
// case must give the whole message, since the test compares it exactly.
struct FlowPathCase {
    const char* name;
    std::string path;                     // "<root>" stands for the temp folder
    std::optional<std::string> resolved;  // under the project; nothing when refused
    std::string error = "";
};

// Replaces the first marker only; 6 is the length of "<root>". Text without the marker comes back
// unchanged, so relative cases can pass through here too.
std::string replace_root(std::string text, const std::string& root) {
    if (const auto at = text.find("<root>"); at != std::string::npos) text.replace(at, 6, root);
    return text;
}

TEST(ResolveFlowPath, ResolvesInsideAndRefusesEverythingElse) {
    test_support::TempDir tmp("brelk-flow-path");
    const fs::path project = tmp.path() / "Proj";
    fs::create_directories(project / "flows");
    // This folder differs from the project in the case of one letter. The sibling case needs them
    // to be two folders, so the test presumes a file system that tells case apart.
    fs::create_directories(tmp.path() / "proj" / "flows");
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_symlink(tmp.path() / "elsewhere", project / "out");
    fs::create_symlink(project / "flows", project / "inner");
    // Nothing is ever created at the target, so this link can only be refused by looking at where
    // it points, not by finding a file there.
    fs::create_symlink(tmp.path() / "elsewhere" / "missing.brelkflow",
                       project / "dangling.brelkflow");

    const std::string outside = tov::tov_text::text("FileOutsideTheProject");
    const std::string required = "Flow path is required.";
    // The expected path is the normalised spelling, not the real one: "inner/e.brelkflow" keeps
    // the link's name although inner leads to flows. In "./flows/x/../b.brelkflow" the blanks and
    // "./" go and "x/.." cancels out, leaving "flows/b.brelkflow" although flows/x does not exist.
    // Leaving the project and coming back is accepted, because the place where the path ends
    // decides.
    const FlowPathCase cases[] = {
        {"relative", "flows/a.brelkflow", "flows/a.brelkflow"},
        {"suffix in upper case", "flows/A.BRELKFLOW", "flows/A.BRELKFLOW"},
        {"trimmed and normalised", "  ./flows/x/../b.brelkflow ", "flows/b.brelkflow"},
        {"absolute inside", "<root>/Proj/c.brelkflow", "c.brelkflow"},
        {"not yet existing folders", "new/deeper/d.brelkflow", "new/deeper/d.brelkflow"},
        {"link staying inside", "inner/e.brelkflow", "inner/e.brelkflow"},
        {"climbing out", "../a.brelkflow", std::nullopt, outside},
        {"climbing out and back", "../Proj/flows/a.brelkflow", "flows/a.brelkflow"},
        {"absolute elsewhere", "<root>/elsewhere/a.brelkflow", std::nullopt, outside},
        {"sibling differing in case", "../proj/flows/a.brelkflow", std::nullopt, outside},
        {"link leading out", "out/a.brelkflow", std::nullopt, outside},
        {"dangling link leading out", "dangling.brelkflow", std::nullopt, outside},
        {"not a flow file", "a.json", std::nullopt, outside},
        {"the project itself", ".", std::nullopt, outside},
        {"the project by absolute path", "<root>/Proj", std::nullopt, outside},
        {"a folder path", "flows/", std::nullopt, outside},
        {"empty", "", std::nullopt, required},
        {"blanks", " \t ", std::nullopt, required},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            flows::resolve_flow_path(project.string(), replace_root(c.path, tmp.path().string()));
        if (c.resolved) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, (project / *c.resolved).string());
        } else {
            // A refused case that resolves prints the path it got. The failed assertion leaves the
            // whole test, so later cases do not run.
            ASSERT_FALSE(result) << *result;
            EXPECT_EQ(result.error().message, c.error);
            EXPECT_EQ(result.error().kind, ErrorKind::Input);
        }
    }
}

// The project is given by its link, so a containment check must resolve the project as well as the
// file before it compares them.
TEST(ResolveFlowPath, ProjectReachedThroughALinkContainsItsOwnFiles) {
    test_support::TempDir tmp("brelk-flow-path");
    fs::create_directories(tmp.path() / "real");
    fs::create_symlink(tmp.path() / "real", tmp.path() / "linked");
    const std::string project = (tmp.path() / "linked").string();
    const auto relative = flows::resolve_flow_path(project, "a.brelkflow");
    ASSERT_TRUE(relative) << relative.error().message;
    // The answer keeps the caller's spelling of the project, "linked", and does not switch to
    // "real".
    EXPECT_EQ(*relative, project + "/a.brelkflow");
    // This path does not start with the project's text, yet it lies inside once the link is
    // followed. The next one lies beside the real folder and is refused.
    EXPECT_TRUE(flows::resolve_flow_path(project, (tmp.path() / "real" / "b.brelkflow").string()));
    EXPECT_FALSE(flows::resolve_flow_path(project, (tmp.path() / "b.brelkflow").string()));
}

TEST(ResolvePathInside, NeedsNoFlowSuffixButTheSameContainment) {
    test_support::TempDir tmp("brelk-flow-path");
    const fs::path project = tmp.path() / "p";
    fs::create_directories(project);
    const auto json = flows::resolve_path_inside(project.string(), "a.json");
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(*json, (project / "a.json").string());
    // "../p" climbs out and returns to the project folder itself, so it is refused just as "." is;
    // a path must name something below the project.
    for (const std::string path : {".", "../p", "../a.json"}) {
        SCOPED_TRACE(path);
        const auto refused = flows::resolve_path_inside(project.string(), path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, tov::tov_text::text("FileOutsideTheProject"));
    }
}

TEST(FlowKey, LowersAsciiLettersOnly) {
    // The bytes C3 84 are a capital A with diaeresis in UTF-8. They must pass through unchanged,
    // while the ASCII letters around them are lowered.
    EXPECT_EQ(flows::flow_key("/Work/Flows/\xC3\x84.BrelkFlow"), "/work/flows/\xC3\x84.brelkflow");
    EXPECT_EQ(flows::flow_key("/a/B.brelkflow"), flows::flow_key("/a/b.BRELKFLOW"));
}

}  // namespace
}  // namespace brelk::host
