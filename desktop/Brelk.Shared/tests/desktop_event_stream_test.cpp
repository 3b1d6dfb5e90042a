// The event stream's lines read into the desktop's project snapshot: a line as
// the host writes it, the desktop's values for what a line leaves out, `null`,
// lines that fail whole, and the same snapshot inside a command reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "project_view_sample.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

using tov::ProjectView;
using tov::codec::Rules;

// Writes the view under the host's rules, so the tests feed the desktop reader the text a host
// would send instead of a hand-made copy.
std::string host_line(const ProjectView& view) {
    std::string line;
    tov::codec::Writer w(line, Rules::host());
    write_json(w, view);
    return line;
}

// The reading has two layers: the outer one fails on a bad line, the inner one is empty for a
// `null` line. ASSERT macros need a void function, so this one uses EXPECT and returns a default
// view on either failure, which lets the caller's own checks run on.
ProjectView read_line(const std::string& line) {
    auto view = TovJsonContext::ReadProjectView(line);
    EXPECT_TRUE(view) << line << ": " << view.error().message;
    EXPECT_TRUE(view && *view) << line;
    return view && *view ? std::move(**view) : ProjectView{};
}

TEST(DesktopEventStream, HostLineFillsEveryMember) {
    const ProjectView sample = testing::sample_project_view(2);
    const std::string line = host_line(sample);
    // Counts the top-level keys of the written line. A member added to the view changes this
    // number, and then the default checks in MinimalLineTakesTheDesktopDefaults need a line for it
    // too.
    EXPECT_EQ(nlohmann::json::parse(line).size(), 23u) << line;
    const ProjectView view = read_line(line);
    EXPECT_TRUE(view == sample) << line << "\nread back as " << TovWebJsonContext::Write(view);
    // Every member is away from what a line without it gives.
    EXPECT_FALSE(view.project_trusted);
    EXPECT_EQ(view.sessions[1].pending.size(), 1u);
    EXPECT_EQ(view.sessions[1].question->id, "q-1");
}

TEST(DesktopEventStream, KeysInAnyLetterCase) {
    // The false for trust matters: a key skipped over its letter case would leave the desktop's
    // default of true, and the check below would catch it.
    const ProjectView view =
        read_line(R"({"Revision":4,"PROJECT":"/p","projecttrusted":false,"RunNing":2})");
    EXPECT_EQ(view.revision, 4);
    EXPECT_EQ(view.project, "/p");
    EXPECT_FALSE(view.project_trusted);
    EXPECT_EQ(view.running, 2);
}

TEST(DesktopEventStream, MinimalLineTakesTheDesktopDefaults) {
    // An absent list and a `null` list both read as empty. That does not hold for each member:
    // `null` for projectTrusted fails the line in BadLinesFailWhole.
    for (const std::string line : {R"({})", R"({"revision":0,"sessions":null,"waiting":null})"}) {
        const ProjectView view = read_line(line);
        EXPECT_EQ(view.revision, 0) << line;
        EXPECT_TRUE(view.sessions.empty()) << line;
        EXPECT_TRUE(view.waiting.empty()) << line;
        EXPECT_EQ(view.running, 0);
        EXPECT_EQ(view.asking, 0);
        EXPECT_FALSE(view.providers) << line;
        EXPECT_EQ(view.project, "") << line;
        EXPECT_TRUE(view.project_trusted) << line;
        EXPECT_FALSE(view.host_version || view.agent_version) << line;
        EXPECT_TRUE(view.diagnostics.empty() && view.active_rounds.empty() && view.flows.empty() &&
                    view.triggers.empty() && view.hooks.empty() && view.git_commit_drafts.empty() &&
                    view.terminals.empty())
            << line;
        EXPECT_FALSE(view.automation_paused);
        EXPECT_EQ(
            view.usage_revision + view.board_revision + view.messages_revision + view.git_revision,
            0);
        EXPECT_FALSE(view.git) << line;
    }
    // The host's own reading keeps its own default.
    EXPECT_FALSE(ProjectView::deserialize("{}")->project_trusted);
}

TEST(DesktopEventStream, NullLineGivesNone) {
    // A `null` line is a successful reading that holds no view, which callers must tell apart from
    // a failure. The second line shows that a leading space and a trailing carriage return do not
    // matter.
    for (const std::string line : {"null", " null\r"}) {
        const auto view = TovJsonContext::ReadProjectView(line);
        ASSERT_TRUE(view) << view.error().message;
        EXPECT_FALSE(*view) << line;
    }
}

TEST(DesktopEventStream, BadLinesFailWhole) {
    struct Case {
        std::string line;
        std::string message;  // a part of the failure's text
    };
    // Numbers are strict here: 2.0 is refused although its value is whole, and so is "2" in
    // quotes. A second document after the first fails the line instead of being dropped. For a
    // wrong member the message carries its path, down to the list index, as in
    // $.sessions[0].liveChars.
    const Case cases[] = {
        {"", "EOF while parsing"},
        {"   ", "EOF while parsing"},
        {R"({"revision":1,"project":)", "EOF while parsing"},
        {"[1]", "invalid type"},
        {R"({"revision":1} {"revision":2})", "trailing"},
        {"null null", "trailing"},
        {R"({"running":2.0})", "$.running"},
        {R"({"running":"2"})", "$.running"},
        {R"({"revision":"7"})", "$.revision"},
        {R"({"projectTrusted":null})", "$.projectTrusted"},
        {R"({"sessions":[{"id":"s","liveChars":"5"}]})", "$.sessions[0].liveChars"},
    };
    for (const Case& c : cases) {
        const auto view = TovJsonContext::ReadProjectView(c.line);
        ASSERT_FALSE(view) << c.line << " read";
        EXPECT_NE(view.error().message.find(c.message), std::string::npos)
            << c.line << ": " << view.error().message;
    }
}

TEST(DesktopEventStream, UnknownMemberSkipped) {
    // The unknown values are nested and stand between known keys, so project is found only if the
    // skip ends exactly where the value of future ends.
    const ProjectView view = read_line(
        R"({"revision":3,"future":{"a":[1,{"b":null}],"c":"d"},"project":"/p","later":[[]]})");
    EXPECT_EQ(view.revision, 3);
    EXPECT_EQ(view.project, "/p");
}

TEST(DesktopEventStream, ReplyViewReadsCountsAsStrings) {
    // The same view type inside a reply takes "7" as well as 7, while the event stream refuses the
    // quoted form. The default for trust stays the desktop's.
    const auto reply = TovWebJsonContext::Read<tov::CommandReply>(
        R"({"accepted":true,"view":{"revision":"7","running":"2","asking":2}})");
    ASSERT_TRUE(reply && *reply) << (reply ? "null" : reply.error().message);
    ASSERT_TRUE((*reply)->view);
    EXPECT_EQ((*reply)->view->revision, 7);
    EXPECT_EQ((*reply)->view->running, 2);
    EXPECT_EQ((*reply)->view->asking, 2);
    EXPECT_TRUE((*reply)->view->project_trusted);
}

TEST(DesktopEventStream, SameContentFromLineAndFromReply) {
    const std::string line = host_line(testing::sample_project_view(3));
    // The line is spliced in as raw text, so both readers get the same bytes for the view.
    const auto reply =
        TovWebJsonContext::Read<tov::CommandReply>(R"({"accepted":true,"view":)" + line + "}");
    ASSERT_TRUE(reply && *reply) << (reply ? "null" : reply.error().message);
    ASSERT_TRUE((*reply)->view);
    EXPECT_TRUE(*(*reply)->view == read_line(line));
}

// The first line of a real host's stream, for a project with two sessions.
class DesktopEventStreamHost : public testing::RealHost {};

// Both readings written the host's way, with date-times cut to the desktop's
// 100 ns, give the same text.
std::string in_ticks(const ProjectView& view) {
    // Works on parsed JSON, whose objects keep their keys sorted, so the dump does not depend on
    // the order of writing.
    nlohmann::json json = nlohmann::json::parse(host_line(view));
    for (auto& session : json.at("sessions")) {
        for (const char* key : {"lastActivityUtc", "lastStepUtc", "lastMessageUtc"}) {
            // The contains test must come first, because operator[] would add a missing key as
            // null and change the text being compared.
            if (!session.contains(key) || session[key].is_null()) continue;
            const auto time = tov::codec::parse_desktop_time(session[key].get<std::string>());
            // A time that does not parse stays as its text, so a difference there still shows.
            if (!time) continue;
            // A tick is 1/10,000,000 of a second: .123456789 s becomes 1234567 ticks. floor rounds
            // down for times before 1970 too, where a plain cast would round towards zero.
            const auto ticks =
                std::chrono::floor<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
                    *time);
            session[key] = ticks.time_since_epoch().count();
        }
    }
    return json.dump();
}

TEST_F(DesktopEventStreamHost, FirstLineReadsAsTheHostReadsIt) {
    // Both sessions are created before the stream is read, since its first line is expected to
    // hold the two of them.
    for (int i = 0; i < 2; ++i) {
        const std::string body = post(new_command("new"));
        const auto created = TovWebJsonContext::Read<tov::CommandReply>(body);
        ASSERT_TRUE(created && *created && (*created)->id) << body;
    }
    const std::string line = first_event_line();
    const auto desktop = TovJsonContext::ReadProjectView(line);
    ASSERT_TRUE(desktop && *desktop) << line << "\n"
                                     << (desktop ? "null" : desktop.error().message);
    const auto host = ProjectView::deserialize(line);
    ASSERT_TRUE(host) << host.error().message;
    const ProjectView& view = **desktop;
    ASSERT_EQ(view.sessions.size(), 2u) << line;
    EXPECT_EQ(view.project, project_.string());
    // The two readers have opposite defaults for this member, so they agree only when the line
    // itself carries the key.
    EXPECT_EQ(view.project_trusted, host->project_trusted);
    EXPECT_EQ(view.revision, host->revision);
    EXPECT_EQ(in_ticks(view), in_ticks(*host)) << line;
}

}  // namespace
}  // namespace brelk::desktop
