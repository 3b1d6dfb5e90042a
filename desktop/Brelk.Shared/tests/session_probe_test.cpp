// The test probe's verbs of the session records: computed, attachment-mime,
// attachment-fits, legacy-notice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "probe_process.hpp"

namespace brelk::desktop {
namespace {

using testing::run_tov_json_probe;

// The probe's exit code tells the outcomes apart: 0 for an answer, 1 for input that was read and
// refused, 2 for arguments it cannot use.
TEST(DesktopSessionProbe, ComputedMembers) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    // The expected values are derived, not copied from the input. A blank directory gives way to
    // the project, while "/w " keeps its space. The given preview "x" is ignored: " fix " joined
    // to "[a.png]" by a space and trimmed at the ends leaves two spaces in the middle.
    const Case cases[] = {
        {{"computed", "SessionView"},
         R"({"id":"s","project":"/p","role":"git","workingDirectory":"  "})",
         R"({"isRoutine":false,"isGit":true,"usesAgentTitle":false,"effectiveWorkingDirectory":"/p","isEmptyDraft":false})"},
        {{"computed", "SessionView"},
         R"({"Id":"s","Project":"/p","WorkingDirectory":"/w "})",
         R"({"isRoutine":false,"isGit":false,"usesAgentTitle":true,"effectiveWorkingDirectory":"/w ","isEmptyDraft":true})"},
        {{"computed", "PendingMessage"},
         R"({"key":"k","text":" fix ","attachments":[{"name":"a.png","hash":""}],"hookId":"h","preview":"x"})",
         R"({"preview":"fix  [a.png]","isHookTurn":true})"},
        {{"computed", "FileChange"},
         R"({"path":"a","kind":5})",
         R"({"kindLabel":"Merge conflict"})"},
        {{"computed", "FileChange"}, R"({"path":"a","kind":9})", R"({"kindLabel":null})"},
        {{"computed", "FileChange"}, "null", "null"},
    };
    for (const Case& c : cases) {
        const auto run = run_tov_json_probe(c.args, c.input);
        EXPECT_EQ(run.exit_code, 0) << c.input << run.err;
        EXPECT_EQ(run.out, c.out + "\n") << c.input;
    }
    // A kind must be a number even when the string names a real one, and the error gives the JSON
    // path of the member at fault.
    const auto refused = run_tov_json_probe({"computed", "FileChange"}, R"({"kind":"Added"})");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("at $.kind"), std::string::npos) << refused.err;
    // FeedRow is not a type this verb takes, and the second call names no type at all.
    EXPECT_EQ(run_tov_json_probe({"computed", "FeedRow"}, "{}").exit_code, 2);
    EXPECT_EQ(run_tov_json_probe({"computed"}, "{}").exit_code, 2);
}

TEST(DesktopSessionProbe, AttachmentsAndNotices) {
    // The extension is matched whatever its case.
    const auto png = run_tov_json_probe({"attachment-mime", "shots/Photo.PNG"});
    EXPECT_EQ(png.exit_code, 0);
    EXPECT_EQ(png.out, "image/png\n");
    const auto unsupported = run_tov_json_probe({"attachment-mime", "a/notes.txt"});
    EXPECT_EQ(unsupported.exit_code, 1);
    EXPECT_EQ(unsupported.err, "Unsupported file: a/notes.txt\n");

    EXPECT_EQ(run_tov_json_probe({"attachment-fits", "15", "0", "1"}).out, "true\n");
    // The last two numbers add up to 8388609, one more than 8 MiB.
    EXPECT_EQ(run_tov_json_probe({"attachment-fits", "3", "8000000", "388609"}).out, "false\n");
    EXPECT_EQ(run_tov_json_probe({"attachment-fits", "3", "x", "1"}).exit_code, 2);
    EXPECT_EQ(run_tov_json_probe({"attachment-fits", "3", "1"}).exit_code, 2);

    const std::string notice =
        "[Brelk Code notification] Background task 0123456789abcdef0123456789ABCDEF (make)";
    // The id mixes lower and upper case hex digits, and both are accepted.
    EXPECT_EQ(run_tov_json_probe({"legacy-notice"}, notice).out, "true\n");
    // The first 74 characters end right after the 32 digits of the id, so only " (make)" is cut
    // off. The opening and the id alone are not a notice.
    EXPECT_EQ(run_tov_json_probe({"legacy-notice"}, notice.substr(0, 74)).out, "false\n");
}

}  // namespace
}  // namespace brelk::desktop
