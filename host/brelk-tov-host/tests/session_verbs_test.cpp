/*
 * Runs session commands against a hub with a scripted agent and checks each outcome in up to four
 * places: the reply, the hub's catalogue, the saved `session.json` and the requests the agent
 * received. Each test builds its own `VerbsFixture`, so no sessions or files carry over between
 * tests. Whether a session has an `agent_id`, a folder in the agents' root or a feed row decides
 * which path a verb takes, so the setup lines of a test choose the case under test. Where an agent
 * is scripted, the number of its starts and ends shows whether a verb asked it at all and whether
 * links were shared.
 */
#include "verbs/session_verbs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brelk/test_support/io_thread.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "catalog_test_support.hpp"
#include "hub_fakes.hpp"
#include "maintenance/retention.hpp"
#include "session_verbs_fixture.hpp"
#include "verbs/command_dispatch.hpp"
#include "verbs/session_archive.hpp"
#include "verbs/session_verb_handlers.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using testing::FakeCatalogAgent;
using testing::FakeSession;
using testing::VerbsFixture;
using Json = nlohmann::json;

// Agent session ids are 32 hex digits, the form the listing accepts. They also serve as folder
// names under `agent_sessions`.
const std::string kSessionVerbsAgentA(32, 'a');
const std::string kSessionVerbsAgentB(32, 'b');
const std::string kAgentSub(32, 'c');

// A missing or broken file makes the parse throw, so a record that was not written fails the test
// instead of reading as empty.
Json read_json(const fs::path& file) {
    std::ifstream in(file);
    return Json::parse(in);
}

TEST(NewSession, MakesAnIdleSessionAndItsRecord) {
    VerbsFixture f;
    auto reply = f.run(f.command("new"));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->id);
    EXPECT_TRUE(tov::local::is_hex_id(*reply->id));
    ASSERT_TRUE(f.in_catalogue(*reply->id));
    const Json record = read_json(f.data / "sessions" / *reply->id / "session.json");
    // Pins the number of top-level keys in the record. Adding or dropping a saved field changes
    // this count and must be a deliberate change here too.
    EXPECT_EQ(record.size(), 49u);
    EXPECT_EQ(record["state"], "idle");
    EXPECT_EQ(record["title"], "Session");
    EXPECT_EQ(record["project"], f.project.string());
}

TEST(NewSession, WorkingFolderRules) {
    VerbsFixture f;
    auto missing = f.command("new");
    // A folder that does not exist is refused with an error reply, not replaced by the project
    // folder.
    missing.working_directory = "/nonexistent/x";
    auto refused = f.run(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Project folder unavailable.");

    // The project folder itself in another letter case is no working folder.
    const fs::path upper = f.agent.tmp() / "PROJECT";
    // On a file system that tells letter case apart, this is a second, real folder. It must exist,
    // or the command would be refused as unavailable before the comparison with the project path
    // is reached.
    fs::create_directories(upper);
    auto same = f.command("new");
    same.working_directory = upper.string();
    same.title = "Named";
    auto created = f.run(same);
    ASSERT_TRUE(created) << created.error().message;
    const auto view = f.hub->with_state(
        [&](const sessions::HubState& s) { return s.sessions.at(*created->id)->view(); });
    // `PROJECT` differs from `project` only in case, so it counts as the project itself and the
    // view keeps no working folder.
    EXPECT_FALSE(view.working_directory);
    EXPECT_EQ(view.title, "Named");

    auto other = f.command("new");
    // A spelling with `..` in it that leads back to the same folder is accepted as well. Only
    // success is checked, not the stored path.
    other.working_directory = (f.agent.tmp() / "PROJECT" / ".." / "PROJECT").string();
    auto elsewhere = f.run(other);
    ASSERT_TRUE(elsewhere);
}

TEST(Focus, NeedsAClientAndFollowsTheShownSession) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    // Focus is kept per client under the command's key, so a command without a key has nowhere to
    // be recorded and is refused.
    auto no_key = f.run(f.command("focus", std::string(32, '1')));
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message, "Missing client.");

    auto focus = f.command("focus", std::string(32, '1'));
    focus.key = "window-1";
    // Clears the time first, so that finding one below proves the focus command set it.
    session->update([](tov::SessionView& v) { v.last_activity_utc.reset(); });
    auto shown = f.run(focus);
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_FALSE(shown->view);
    EXPECT_EQ(f.hub->with_state([](const sessions::HubState& s) { return s.focus.at("window-1"); }),
              std::string(32, '1'));
    EXPECT_TRUE(session->view().last_activity_utc);

    // Focusing an id the hub does not hold succeeds and removes the client's entry. The old value
    // '1…' must not stay, or the window would still count as showing that session.
    focus.session = std::string(32, '9');
    ASSERT_TRUE(f.run(focus));
    EXPECT_FALSE(f.hub->with_state(
        [](const sessions::HubState& s) { return s.focus.contains("window-1"); }));

    // A flow outside the project is refused; one inside is recorded for the client.
    focus.flow_path = "../elsewhere.brelkflow";
    // The flow path is checked against the project even though the session id in this reused
    // command is still the unknown one.
    auto outside = f.run(focus);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, tov::tov_text::text("FileOutsideTheProject"));
    focus.flow_path = "flows/a.brelkflow";
    ASSERT_TRUE(f.run(focus));
    const auto flow =
        f.hub->with_state([](const sessions::HubState& s) { return s.flow_focus.at("window-1"); });
    // The relative path is stored joined to the project: `flows/a.brelkflow` becomes the full path
    // below `project`.
    EXPECT_EQ(flow.flow_path, (f.project / "flows" / "a.brelkflow").string());
}

TEST(Page, ReadsTheFeedAndRefusesUnknownSessions) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    // Five rows, 0 to 4. Offset 1 skips row 0 and limit 3 takes rows 1, 2 and 3, so the first row
    // returned is "row 1".
    for (int i = 0; i < 5; ++i) f.append(*session, "agent", "row " + std::to_string(i));
    auto page = f.command("page", std::string(32, '1'));
    page.offset = 1;
    page.limit = 3;
    auto reply = f.run(page);
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->rows);
    ASSERT_EQ(reply->rows->size(), 3u);
    EXPECT_EQ(brelk::sessions::FeedRow::deserialize(reply->rows->front().json)->text, "row 1");

    auto unknown = f.run(f.command("page", std::string(32, '9')));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, tov::tov_text::text("ProjectSessionNotFound"));
    // Unlike paging, deleting an unknown id succeeds and returns a view, so a client with an
    // outdated list gets a fresh one instead of an error.
    auto deleted = f.run(f.command("delete", std::string(32, '9')));
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->view);
}

// Words shorter than three characters stay search terms but are not asked of the full-text
// index (which cannot hold them): the index is asked for the others.
TEST(HistoryQuery, QuotesWordsOfThreeOrMoreCharacters) {
    // Each long enough word is wrapped in quotes and joined with AND; a quote inside a word is
    // doubled, so say"hi becomes "say""hi" and cannot end the quoted term early. With no usable
    // word, as in "go ok" or the empty text, there is no match expression at all. The control
    // character in the fifth case has the same result, although that text has five characters.
    const struct {
        std::string text;
        std::optional<std::string> match;
    } cases[] = {
        {"parser commas", "\"parser\" AND \"commas\""},
        {"say\"hi there", "\"say\"\"hi\" AND \"there\""},
        {"go parser", "\"parser\""},
        {"go ok", std::nullopt},
        {"tab\x01x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verbs::session_verbs::history_query(c.text).match, c.match) << c.text;
    const auto query = verbs::session_verbs::history_query("Größe Hi");
    EXPECT_FALSE(query.all_ascii);
    // Terms are lowered for comparing with row texts, while the match expression keeps the typed
    // case. "Hi" has two characters, so it appears among the terms but not in the match.
    EXPECT_EQ(query.terms, (std::vector<std::string>{"größe", "hi"}));
    EXPECT_EQ(query.match, std::optional<std::string>("\"Größe\""));
    // Letters beyond ASCII are lowered too, as the searched texts are.
    EXPECT_EQ(verbs::session_verbs::history_query("ÜBER Straße").terms,
              (std::vector<std::string>{"über", "straße"}));
}

TEST(History, FindsSessionsByFullTextAndByScan) {
    VerbsFixture f;
    auto a = f.add(std::string(32, '1'), "Alpha");
    auto b = f.add(std::string(32, '2'), "Beta");
    auto c = f.add(std::string(32, '3'), "Gamma");
    f.append(*a, "user", "please fix the tokenizer");
    f.append(*a, "agent", "The tokenizer now splits commas");
    f.append(*b, "agent", "Nothing to see; go on");
    f.append(*c, "agent", "she said \"hi\" twice");
    f.append(*b, "agent", "Über alles");
    // Archived before the searches, to show that history covers archived sessions too.
    c->update([](tov::SessionView& v) { v.archived = true; });

    auto search = f.command("history");
    // Only one row holds this word, the agent's row in Alpha, so there is one hit and its preview
    // comes from that row.
    search.text = "commas";
    auto reply = f.run(search);
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(reply->history->size(), 1u);
    EXPECT_EQ(reply->history->front().id, std::string(32, '1'));
    EXPECT_EQ(reply->history->front().title, "Alpha");
    EXPECT_NE(reply->history->front().preview.find("commas"), std::string::npos);
    EXPECT_GT(reply->history->front().score, 0);

    // A phrase with a short word: the full-text index finds the rows of the others, and only
    // the row with every word is the hit.
    f.append(*a, "agent", "we split the tokenizer");
    // Three rows of Alpha now hold "tokenizer", but only the newest also holds "we". The preview
    // shows which row was chosen: taking the index's answer without checking the short word could
    // show one of the others.
    search.text = "tokenizer we";
    reply = f.run(search);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->history->size(), 1u);
    EXPECT_EQ(reply->history->front().id, std::string(32, '1'));
    EXPECT_NE(reply->history->front().preview.find("we split"), std::string::npos);

    // No word is long enough for the index, so the rows themselves are searched, and "go on" in
    // Beta is the one that matches.
    search.text = "go";  // two letters: scanned
    reply = f.run(search);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->history->size(), 1u);
    EXPECT_EQ(reply->history->front().id, std::string(32, '2'));

    // An upper-case term beyond ASCII finds its row, by full text and by scan.
    for (const char* text : {"Über", "ÜB"}) {
        search.text = text;
        reply = f.run(search);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->history->size(), 1u) << text;
        EXPECT_EQ(reply->history->front().id, std::string(32, '2'));
        EXPECT_EQ(reply->history->front().preview, "Über alles");
    }

    // The quotes count as characters, so this word has four and is asked of the index, with its
    // quotes doubled inside the quoted term. It finds the row in Gamma that has hi in quotes.
    search.text = "\"hi\"";
    reply = f.run(search);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->history->size(), 1u);
    EXPECT_EQ(reply->history->front().id, std::string(32, '3'));
    EXPECT_TRUE(reply->history->front().archived);

    // A blank query lists archived sessions instead of searching. Only Gamma is archived, and with
    // no matched row its preview is empty.
    search.text = "";
    reply = f.run(search);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->history->size(), 1u);
    EXPECT_EQ(reply->history->front().id, std::string(32, '3'));
    EXPECT_TRUE(reply->history->front().preview.empty());
}

TEST(SessionSettings, WorktreeAndHookRules) {
    VerbsFixture f;
    auto fresh = f.add(std::string(32, '1'));
    auto started = f.add(std::string(32, '2'));
    // An `agent_id` is what marks a session as started; the first session has none and can still
    // change its worktree.
    started->update([](tov::SessionView& v) { v.agent_id = kSessionVerbsAgentA; });
    const fs::path tree = f.agent.tmp() / "tree";
    fs::create_directories(tree);

    auto set = f.command("session-set-worktree", std::string(32, '1'));
    set.working_directory = tree.string();
    auto reply = f.run(set);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(reply->accepted);
    EXPECT_TRUE(reply->view);
    EXPECT_EQ(fresh->view().working_directory, tree.string());
    // The change must reach the saved record as well as the live view, or it would be gone once
    // the session is loaded from disk.
    EXPECT_EQ(
        read_json(f.data / "sessions" / std::string(32, '1') / "session.json")["workingDirectory"],
        tree.string());
    // The same command and the same existing folder, now aimed at the started session, so the
    // refusal can only come from its having started.
    set.session = std::string(32, '2');
    auto refused = f.run(set);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Worktree can only be reassigned before the session starts.");

    auto hook = f.command("session-set-hook", std::string(32, '1'));
    hook.hook_id = "  nope ";
    auto missing = f.run(hook);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Hook not found in this project.");
    // A blank hook id means no hook, so it is accepted without a lookup, while an id that names no
    // hook of the project is an error.
    hook.hook_id = " ";
    auto cleared = f.run(hook);
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_TRUE(cleared->accepted);
    // The same clearing command that just succeeded is now refused: the role is checked even when
    // there is no hook to attach.
    fresh->update([](tov::SessionView& v) { v.role = "routine"; });
    auto routine = f.run(hook);
    ASSERT_FALSE(routine);
    EXPECT_EQ(routine.error().message, "Hooks can only be attached to regular sessions.");
}

TEST(Send, KeepsPeerNoticesThatFoundNoAgentAndDeliversTheMessage) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    // Queued before the message and for a session without an agent, so nothing can carry the
    // notice to an agent during the send.
    f.hub->peers().queue_notice(std::string(32, '1'), "[Direct Message #1] hello");
    auto send = f.command("send", std::string(32, '1'));
    send.text = "go";
    auto reply = f.run(send);
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(session->commands().size(), 1u);
    EXPECT_EQ(session->commands().front().action, "send");
    f.hub->peers().queue_notice(std::string(32, '1'), "[Direct Message #2] again");
    // Both notices come back, the first one in front. Had the send used up or dropped the first,
    // only the second would be here.
    EXPECT_EQ(f.hub->peers().take(std::string(32, '1')),
              (std::vector<std::string>{"[Direct Message #1] hello", "[Direct Message #2] again"}));
}

TEST(HandOff, DeletesASessionWhoseHistoryVanishedAfterARefusal) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    session->update([](tov::SessionView& v) {
        v.agent_id = kSessionVerbsAgentA;
    });  // no folder in the agents' root
    // No verb has this name, so the command is handed to the session itself, which refuses it.
    // After the refusal the hub looks for the agent's history, finds no folder, deletes the
    // session and replies with a view in place of the error.
    auto reply = f.run(f.command("frobnicate", std::string(32, '1')));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(reply->view);
    EXPECT_FALSE(f.in_catalogue(std::string(32, '1')));
    // The test's own pointer keeps the session object alive after it left the catalogue, so its
    // `deleted` mark can still be read.
    EXPECT_TRUE(session->state().lock()->deleted);

    // This session has no `agent_id`, so there is no history that could have vanished; the refusal
    // reaches the caller and the session stays.
    auto kept = f.add(std::string(32, '2'));
    auto refused = f.run(f.command("frobnicate", std::string(32, '2')));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unknown session command.");
    EXPECT_TRUE(f.in_catalogue(std::string(32, '2')));
}

TEST(SlashCommands, AskTheAgentWithTheProjectsTrust) {
    // Three entries test the parsing: a full one, one whose name is a number, and one whose
    // description is a number. The second is dropped, while the third is kept with an empty
    // description.
    VerbsFixture f(
        Json{{"methods",
              {{"session/commands",
                Json{{"result",
                      {{"availableCommands",
                        Json::array({Json{{"name", "review"}, {"description", "Review it"}},
                                     Json{{"name", 7}},
                                     Json{{"name", "plan"}, {"description", 3}}})}}}}}}}});
    auto reply = f.run(f.command("slash-commands"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply->slash_commands,
              (std::vector<tov::SlashCommand>{{"review", "Review it"}, {"plan", ""}}));
    const auto sent = f.agent.received("session/commands");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["cwd"], f.project.string());
    // Nothing has trusted this project, so the request says so and both skill sources are switched
    // off with it.
    EXPECT_EQ(sent[0]["params"]["trusted"], false);
    EXPECT_EQ(sent[0]["params"]["skills"], (Json{{"agentScripts", false}, {"projectDirs", false}}));
    // The agent started for this question has ended by the time the reply is there; no process is
    // left waiting.
    EXPECT_EQ(f.agent.ended(), 1u);
}

TEST(List, ImportsAgentSessionsAndRetiresSubagents) {
    // The agent lists four sessions, and one is to be imported. B is marked for purging, the third
    // is a subagent and "short" is no valid id.
    VerbsFixture f(Json{
        {"methods",
         {{"session/list",
           Json{{"result",
                 {{"sessions",
                   Json::array({Json{{"sessionId", kSessionVerbsAgentA}, {"title", "Imported"}},
                                Json{{"sessionId", kSessionVerbsAgentB}},
                                Json{{"sessionId", kAgentSub}, {"isSubagent", true}},
                                Json{{"sessionId", "short"}}})}}}}}}}});
    // All three get a history folder, so that none of them is left out merely because its history
    // is missing.
    for (const std::string& id : {kSessionVerbsAgentA, kSessionVerbsAgentB, kAgentSub})
        fs::create_directories(f.agent_sessions / id);
    // An id in `purge` must not come back through the listing, even though the agent still reports
    // it and its folder exists.
    f.hub->with_state([](sessions::HubState& state) { state.purge.insert(kSessionVerbsAgentB); });
    auto sub = f.add(std::string(32, '1'));
    sub->update([](tov::SessionView& v) { v.agent_id = kAgentSub; });
    auto gone = f.add(std::string(32, '2'));
    gone->update(
        [](tov::SessionView& v) { v.agent_id = std::string(32, 'e'); });  // its history vanished

    auto reply = f.run(f.command("list"));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->view);
    // The session bound to the subagent leaves the catalogue, but its record stays on disk with
    // the new role. The other one goes because its agent id has no folder.
    EXPECT_FALSE(f.in_catalogue(std::string(32, '1')));
    EXPECT_EQ(read_json(f.data / "sessions" / std::string(32, '1') / "session.json")["role"],
              "subagent");
    EXPECT_FALSE(f.in_catalogue(std::string(32, '2')));
    EXPECT_FALSE(f.in_catalogue(kSessionVerbsAgentB));
    ASSERT_TRUE(f.in_catalogue(kSessionVerbsAgentA));
    // An imported session takes the agent's id as its own, so it is looked up under that id here.
    const auto imported = f.hub->with_state(
        [&](const sessions::HubState& s) { return s.sessions.at(kSessionVerbsAgentA)->view(); });
    EXPECT_EQ(imported.title, "Imported");
    EXPECT_EQ(imported.agent_id, kSessionVerbsAgentA);
    // The feed has not been filled yet: the agent holds the history, and this flag marks it as
    // still to be replayed. Both flags are checked in the record below too, so that they outlast
    // the running hub.
    EXPECT_TRUE(imported.needs_replay);
    EXPECT_TRUE(imported.has_history);
    // The listing names no model, so the value comes from the fixture's `default_choice`.
    EXPECT_EQ(imported.choice->model, "gpt");
    const Json record = read_json(f.data / "sessions" / kSessionVerbsAgentA / "session.json");
    EXPECT_EQ(record["needsReplay"], true);
    EXPECT_EQ(record["hasHistory"], true);

    // Listing again imports nothing twice.
    ASSERT_TRUE(f.run(f.command("list")));
    // One session in all: the import is recognised by its agent id, and the retired, vanished and
    // purged ones stay away.
    EXPECT_EQ(f.hub->with_state([](const sessions::HubState& s) { return s.sessions.size(); }), 1u);
}

TEST(Subagents, NoAgentMeansNoChildAndListingsShareOne) {
    VerbsFixture f(Json{
        {"methods",
         {{"session/subagents", Json{{"result",
                                      {{"sessions", Json::array({Json{{"sessionId", kAgentSub},
                                                                      {"title", "Helper"},
                                                                      {"running", true}}})}}}}}}}});
    f.add(std::string(32, '1'));
    // The last value says whether the run is still going. Only the first run is listed, as
    // finished runs are left out.
    f.fakes.hooks->runs = {{"hookrun1", "Review hook", true}, {"hookrun2", "Done hook", false}};
    auto reply = f.run(f.command("subagents", std::string(32, '1')));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply->subagents,
              (std::vector<tov::SubagentInfo>{{"hookrun1", "Review hook", true}}));
    // Without an `agent_id` there is nobody to ask, so the hook runs alone make up the answer and
    // no agent process is started.
    EXPECT_TRUE(f.agent.starts().empty());

    auto started = f.add(std::string(32, '2'));
    started->update([](tov::SessionView& v) { v.agent_id = kSessionVerbsAgentA; });
    for (int i = 0; i < 2; ++i) {
        auto listing = f.run(f.command("subagents", std::string(32, '2')));
        ASSERT_TRUE(listing) << listing.error().message;
        // The running hook comes first and the agent's own subagent last, which makes two.
        EXPECT_EQ(listing->subagents->size(), 2u);
        EXPECT_EQ(listing->subagents->back().id, kAgentSub);
    }
    // Two listings, one start: the second reused the link that the first had opened.
    EXPECT_EQ(f.agent.starts().size(), 1u);

    auto bad = f.command("subagents", std::string(32, '2'));
    // Each ancestry id must have the form of an agent session id; "xyz" is refused as invalid
    // input.
    bad.ancestry = {"xyz"};
    auto refused = f.run(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid subagent ancestry.");

    started->update([](tov::SessionView& v) { v.archived = true; });
    auto archived = f.run(f.command("subagents", std::string(32, '2')));
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error().message, tov::tov_text::text("TheSessionIsArchived"));
    // An idle time of zero makes the shared link due at once, so it is dropped on the io thread
    // before the fixture is taken down.
    f.io.run(f.hub->subagent_links().drop_idle(std::chrono::steady_clock::now(),
                                               std::chrono::seconds(0)));
}

TEST(Subagents, HookRunsStandForSubagents) {
    const std::string run_id(32, 'd');
    const std::string hook_agent(32, 'e');
    const std::string deep(32, 'f');
    // The agent sends this update before its result. It is how the rows of an inspected subagent
    // arrive, and it becomes the row "deep work" below.
    const Json deep_update = {{"jsonrpc", "2.0"},
                              {"method", "session/update"},
                              {"params",
                               {{"sessionId", deep},
                                {"update",
                                 {{"sessionUpdate", "agent_message"},
                                  {"content", {{"type", "text"}, {"text", "deep work"}}}}}}}};
    const Json listing = {
        {"sessions", Json::array({Json{{"sessionId", deep}, {"title", "Deep helper"}}})}};
    VerbsFixture f(
        Json{{"methods",
              {{"session/inspect_subagent", Json{{"before", Json::array({deep_update})},
                                                 {"result", {{"title", "Deep helper"}}}}},
               {"session/subagents", Json{{"result", listing}}}}}});
    const std::string id(32, '1');
    f.add(id)->update([](tov::SessionView& v) { v.agent_id = kSessionVerbsAgentA; });
    {
        // The hub reads the hook details from the io thread, so the test changes them under the
        // fake's mutex.
        const std::lock_guard lock(f.fakes.hooks->mutex);
        // The empty last value is the agent session id: the run exists and has a row, but its
        // agent has not opened a session yet.
        f.fakes.hooks->details = {{{run_id, "hook::review", true},
                                   {brelk::sessions::FeedRow::make("agent", "HOOK_PASS")},
                                   {}}};
    }
    // An inspection's title and the texts of its rows.
    const auto shown = [](const links::CommandOutcome& reply) {
        std::vector<std::string> texts;
        if (!reply || !reply->rows) return std::pair(std::string("no rows"), texts);
        for (const tov::codec::RawJson& raw : *reply->rows)
            texts.push_back(brelk::sessions::FeedRow::deserialize(raw.json)->text);
        return std::pair(reply->title.value_or(""), texts);
    };
    using Shown = std::pair<std::string, std::vector<std::string>>;

    // The run alone: its own rows, without asking any agent.
    auto inspect = f.command("inspect-subagent", id);
    // An ancestry of just the run's id names the hook run itself, whose title and rows the hub
    // already has.
    inspect.ancestry = {run_id};
    EXPECT_EQ(shown(f.run(inspect)), (Shown{"hook::review", {"HOOK_PASS"}}));

    // Deeper, before the hook's agent opened its session.
    inspect.ancestry = {run_id, deep};
    auto list = f.command("subagents", id);
    list.ancestry = {run_id};
    // Inspecting a child of the run and listing the run's children both need the hook's agent
    // session, so both are refused while it is unset. The start count below shows that the
    // session's own agent is not asked in its place.
    for (const tov::TovCommand& early : {inspect, list}) {
        auto refused = f.run(early);
        ASSERT_FALSE(refused) << early.action;
        EXPECT_EQ(refused.error().message, "Hook subagent has not started yet.");
    }
    EXPECT_TRUE(f.agent.starts().empty());

    // Then the hook agent's session is asked, with the rest of the ancestry.
    {
        const std::lock_guard lock(f.fakes.hooks->mutex);
        f.fakes.hooks->details.front().agent_session_id = hook_agent;
    }
    EXPECT_EQ(shown(f.run(inspect)), (Shown{"Deep helper", {"deep work"}}));
    // The run's id is known only to the hub, so it is replaced by the agent session behind it:
    // ancestry [run, deep] is sent as session `hook_agent` with ancestry [deep].
    EXPECT_EQ(f.agent.received("session/inspect_subagent").back()["params"],
              (Json{{"sessionId", hook_agent},
                    {"ancestry", Json::array({deep})},
                    {"omitInherited", true}}));
    auto listed = f.run(list);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed->subagents, (std::vector<tov::SubagentInfo>{{deep, "Deep helper", false}}));
    // For the listing, [run] shrinks to an empty ancestry, which asks for the direct children of
    // the hook's agent. The answer did not say whether the child runs, so it is listed as not
    // running.
    EXPECT_EQ(f.agent.received("session/subagents").back()["params"],
              (Json{{"sessionId", hook_agent}, {"ancestry", Json::array()}}));

    // An id that is not one of the session's hook runs goes to the session's own agent, whole.
    inspect.ancestry = {deep};
    ASSERT_TRUE(f.run(inspect));
    // `deep` is no hook run, so nothing is taken off the front: the session's own agent id is sent
    // with the whole ancestry.
    EXPECT_EQ(f.agent.received("session/inspect_subagent").back()["params"],
              (Json{{"sessionId", kSessionVerbsAgentA},
                    {"ancestry", Json::array({deep})},
                    {"omitInherited", true}}));
    f.io.run(f.hub->subagent_links().drop_idle(std::chrono::steady_clock::now(),
                                               std::chrono::seconds(0)));
}

// Restore answers with an empty result; the answer to archive can be replaced, for example by one
// that never comes.
Json session_verbs_archive_script(Json archive = Json{{"result", Json::object()}}) {
    return Json{{"methods",
                 {{"session/archive", std::move(archive)},
                  {"session/restore", {{"result", Json::object()}}}}}};
}

TEST(Archive, BusySessionWaitsAndDeleteEmptyLeavesIt) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    session->update([](tov::SessionView& v) { v.state = "running"; });
    auto refused = f.run(f.command("archive", std::string(32, '1')));
    ASSERT_FALSE(refused);
    // Checked by key and by wording, so that a change to the text table shows up here.
    EXPECT_EQ(refused.error().message, tov::tov_text::text("WaitBeforeArchiving"));
    EXPECT_EQ(refused.error().message, "Wait for the current turn to finish before archiving.");
    // For a busy session, `delete-empty` is not an error: it replies with a view and leaves the
    // session as it was, neither deleted nor archived.
    auto kept = f.run(f.command("delete-empty", std::string(32, '1')));
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_TRUE(kept->view);
    EXPECT_TRUE(f.in_catalogue(std::string(32, '1')));
    EXPECT_FALSE(session->view().archived);
}

TEST(Archive, NeverUsedSessionIsDeletedInstead) {
    for (const char* verb : {"archive", "delete", "delete-empty"}) {
        VerbsFixture f;
        auto session = f.add(std::string(32, '1'));
        // Puts a record on disk first; otherwise the check that the folder is gone would pass
        // without anything having been deleted.
        f.save(*session);
        auto reply = f.run(f.command(verb, std::string(32, '1')));
        ASSERT_TRUE(reply) << verb << ": " << reply.error().message;
        EXPECT_TRUE(reply->view) << verb;
        EXPECT_FALSE(f.in_catalogue(std::string(32, '1'))) << verb;
        EXPECT_FALSE(fs::exists(f.data / "sessions" / std::string(32, '1'))) << verb;
        EXPECT_TRUE(session->state().lock()->deleted);
        // Called with the session itself, because the id can no longer be found in the catalogue.
        // The `deleted` mark must stop a caller that still holds a pointer from archiving, and so
        // saving, a deleted session.
        auto again = f.io.run(verbs::archive_session(*f.hub, session, verbs::ArchiveMode::archive));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, tov::tov_text::text("SessionNotFound"));
    }
    // A used session (a feed row) is archived, never deleted.
    VerbsFixture f(session_verbs_archive_script());
    auto used = f.add(std::string(32, '2'));
    f.save(*used);
    // One row makes the session used, so even `delete` only archives it. It has no `agent_id`, so
    // the archiving is done by the hub alone and no agent starts.
    f.append(*used, "user", "hello");
    ASSERT_TRUE(f.run(f.command("delete", std::string(32, '2'))));
    EXPECT_TRUE(f.in_catalogue(std::string(32, '2')));
    EXPECT_TRUE(used->view().archived);
    EXPECT_TRUE(f.agent.starts().empty());
}

TEST(Archive, AgentSessionMovesThroughTheAgentsArchiveAndBack) {
    VerbsFixture f(session_verbs_archive_script());
    auto session = f.add(std::string(32, '1'));
    session->update([](tov::SessionView& v) {
        v.agent_id = kSessionVerbsAgentA;
        v.has_history = true;
    });
    // The `scratch/temp` content is expected to go when the session is archived. The folder of the
    // session itself has to exist, or its history would count as vanished.
    fs::create_directories(f.agent_sessions / kSessionVerbsAgentA / "scratch" / "temp");
    std::ofstream(f.agent_sessions / kSessionVerbsAgentA / "scratch" / "temp" / "left.txt") << "x";
    fs::create_directories(f.agent_sessions / kSessionVerbsAgentA / "history");
    auto focus = f.command("focus", std::string(32, '1'));
    focus.key = "window";
    ASSERT_TRUE(f.run(focus));

    auto archived = f.run(f.command("archive", std::string(32, '1')));
    ASSERT_TRUE(archived) << archived.error().message;
    EXPECT_TRUE(session->view().archived);
    // The pending mark covers the time in which the agent moves the session; once the agent has
    // answered it must be cleared.
    EXPECT_FALSE(session->view().archive_transfer_pending);
    // Archiving also lets go of what pointed to the session: the window's focus and the hooks'
    // data for it.
    EXPECT_FALSE(
        f.hub->with_state([](const sessions::HubState& s) { return s.focus.contains("window"); }));
    EXPECT_EQ(f.fakes.hooks->forgotten, std::vector<std::string>{std::string(32, '1')});
    EXPECT_FALSE(
        fs::exists(f.agent_sessions / kSessionVerbsAgentA / "scratch" / "temp" / "left.txt"));
    EXPECT_EQ(read_json(f.data / "sessions" / std::string(32, '1') / "session.json")["archived"],
              true);
    const auto sent = f.agent.received("session/archive");
    ASSERT_EQ(sent.size(), 1u);
    // The agent gets both ids: its own for the session to move, and the hub's for the session it
    // belongs to.
    EXPECT_EQ(sent[0]["params"],
              (Json{{"sessionId", kSessionVerbsAgentA}, {"tovSession", std::string(32, '1')}}));

    // Archiving again and restoring twice ask the agent once more in all.
    ASSERT_TRUE(f.run(f.command("archive", std::string(32, '1'))));
    ASSERT_TRUE(f.run(f.command("restore", std::string(32, '1'))));
    ASSERT_TRUE(f.run(f.command("restore", std::string(32, '1'))));
    EXPECT_FALSE(session->view().archived);
    EXPECT_EQ(f.agent.received("session/archive").size(), 1u);
    EXPECT_EQ(f.agent.received("session/restore").size(), 1u);
    // Four commands, two starts: one for the archive and one for the restore. The repeats find the
    // session already in the wanted state and ask nothing.
    EXPECT_EQ(f.agent.starts().size(), 2u);
}

TEST(Archive, ASessionWhoseWorktreeWasRemovedStaysArchivedAndSaysWhy) {
    VerbsFixture f(session_verbs_archive_script());
    const auto worktree = f.data / "gone-worktree";
    // Must exist while the session is archived and disappear only afterwards, so that the refusal
    // belongs to the restore.
    fs::create_directories(worktree);
    auto session = f.add(std::string(32, '1'));
    session->update([&](tov::SessionView& v) {
        v.agent_id = kSessionVerbsAgentA;
        v.has_history = true;
        v.working_directory = worktree.string();
    });
    fs::create_directories(f.agent_sessions / kSessionVerbsAgentA / "history");
    ASSERT_TRUE(f.run(f.command("archive", std::string(32, '1'))));
    fs::remove_all(worktree);

    auto refused = f.run(f.command("restore", std::string(32, '1')));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "This session worked in " + worktree.string() +
                                           ", which was removed with its worktree, so it cannot "
                                           "run again. It stays archived and can be "
                                           "read in Session history.");
    EXPECT_TRUE(session->view().archived);
    // The folder is checked before the agent is asked. Otherwise the agent would have moved its
    // history back for a session that stays archived.
    EXPECT_TRUE(f.agent.received("session/restore").empty());
    // Neither a peer nor a message target.
    const auto peers = f.hub->with_state([&](const sessions::HubState& state) {
        std::size_t count = 0;
        auto cursor = sessions::walk(state);
        while (sessions::next_session_summary(cursor, f.project.string())) ++count;
        return count;
    });
    EXPECT_EQ(peers, 0u);
}

TEST(Archive, HistorySaysWhichArchivedSessionsOpenReadOnly) {
    VerbsFixture f;
    const auto gone = f.data / "gone-worktree";
    const auto kept = f.data / "kept-worktree";
    fs::create_directories(kept);
    struct Case {
        std::string id;
        std::string folder;
        bool archived;
        bool read_only;
    };
    // `gone` is never created. A session is read-only when it is archived and its own working
    // folder is missing; the last two cases each lack one of these.
    const std::vector<Case> cases = {
        {std::string(32, '1'), gone.string(), true, true},    // its worktree was removed
        {std::string(32, '2'), kept.string(), true, false},   // can be restored
        {std::string(32, '3'), gone.string(), false, false},  // live: restore never refuses it
        {std::string(32, '4'), "", true, false},              // works in the project itself
    };
    for (const Case& c : cases) {
        auto session = f.add(c.id);
        session->update([&](tov::SessionView& v) {
            v.working_directory = c.folder;
            v.archived = c.archived;
        });
        f.append(*session, "user", "the needle");
    }
    auto search = f.command("history");
    search.text = "needle";
    auto reply = f.run(search);
    ASSERT_TRUE(reply) << reply.error().message;
    // All four hold the search word, so each must be found, including the one that can only be
    // read.
    ASSERT_EQ(reply->history->size(), cases.size());
    for (const Case& c : cases) {
        const auto hit = std::ranges::find(*reply->history, c.id, &tov::SavedSession::id);
        ASSERT_NE(hit, reply->history->end()) << c.id;
        if (c.read_only) {
            EXPECT_EQ(hit->read_only_reason, "This session worked in " + gone.string() +
                                                 ", which was removed with its worktree, so it "
                                                 "cannot run again. It stays archived and "
                                                 "can be read in Session history.");
        } else {
            EXPECT_FALSE(hit->read_only_reason) << c.id;
        }
    }
    // The blank query lists the archived ones, with the same reason.
    search.text = "";
    reply = f.run(search);
    ASSERT_TRUE(reply);
    // Sessions 1, 2 and 4 are archived; session 3 is live and left out. Only session 1 carries the
    // reason.
    ASSERT_EQ(reply->history->size(), 3u);
    for (const auto& hit : *reply->history)
        EXPECT_EQ(hit.read_only_reason.has_value(), hit.id == std::string(32, '1')) << hit.id;
}

TEST(Archive, AgentThatNeverAnswersLeavesTheSessionActive) {
    // The agent takes the archive request but gives no answer. The limit of 300 ms stands in for
    // the usual one, so that the timeout comes quickly.
    VerbsFixture f(session_verbs_archive_script(Json{{"noAnswer", true}}),
                   std::chrono::milliseconds(300));
    auto session = f.add(std::string(32, '1'));
    session->update([](tov::SessionView& v) { v.agent_id = kSessionVerbsAgentA; });
    // With the history folder present the agent is really asked; without it the session would be
    // deleted as vanished.
    fs::create_directories(f.agent_sessions / kSessionVerbsAgentA);
    auto reply = f.run(f.command("archive", std::string(32, '1')));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "ACP request 'session/archive' timed out");
    EXPECT_FALSE(session->view().archived);
    EXPECT_FALSE(session->view().archive_transfer_pending);
    // The pending mark must be taken back in the saved record as well, or a hub loading it later
    // would find a transfer that is no longer running.
    EXPECT_EQ(read_json(f.data / "sessions" / std::string(32, '1') /
                        "session.json")["archiveTransferPending"],
              false);
    // The silent agent is ended when the time is up, not left behind.
    EXPECT_EQ(f.agent.ended(), 1u);
}

TEST(Archive, VanishedHistoryDeletesWithoutAskingTheAgent) {
    for (const char* verb : {"archive", "restore", "delete"}) {
        VerbsFixture f(session_verbs_archive_script());
        auto session = f.add(std::string(32, '1'));
        session->update([](tov::SessionView& v) { v.agent_id = kSessionVerbsAgentA; });
        // The row makes the session used, so the deletion below cannot be explained by its being
        // empty. Its `agent_id` has no folder, and that alone leads all three verbs to delete it,
        // even `restore`.
        f.append(*session, "user", "hello");
        auto reply = f.run(f.command(verb, std::string(32, '1')));
        ASSERT_TRUE(reply) << verb << ": " << reply.error().message;
        EXPECT_TRUE(reply->view);
        EXPECT_FALSE(f.in_catalogue(std::string(32, '1'))) << verb;
        EXPECT_TRUE(f.agent.starts().empty()) << verb;
    }
}

TEST(DiscardEmpty, OnlyAloneAndUnseen) {
    VerbsFixture f;
    auto session = f.add(std::string(32, '1'));
    f.save(*session);
    const auto discard = [&] {
        // The discard counts as a request in flight itself, so being alone means a count of one,
        // not zero.
        EXPECT_TRUE(f.hub->begin_request());
        auto reply = f.run(f.command("discard-empty", std::string(32, '1')));
        f.hub->end_request();
        EXPECT_TRUE(reply);
        if (reply) {
            // The reply is a success without a view whether or not the session was discarded, so
            // the outcome has to be read from the catalogue.
            EXPECT_FALSE(reply->view);
        }
    };
    // Another command in flight.
    ASSERT_TRUE(f.hub->begin_request());
    discard();
    f.hub->end_request();
    EXPECT_TRUE(f.in_catalogue(std::string(32, '1')));
    // Shown by a window.
    f.hub->with_state([](sessions::HubState& s) { s.focus["other"] = std::string(32, '1'); });
    discard();
    EXPECT_TRUE(f.in_catalogue(std::string(32, '1')));
    f.hub->with_state([](sessions::HubState& s) { s.focus.clear(); });
    // Its command lock held.
    {
        // The lock is held until the end of this block. The discard has to give up at once instead
        // of waiting for it, since the test releases the lock only after the reply.
        auto held = session->try_lock_commands();
        discard();
        EXPECT_TRUE(f.in_catalogue(std::string(32, '1')));
    }
    // Now no other request, window or lock stands in the way, so the same command removes the
    // session and its folder. This shows that each earlier refusal came from its own obstacle.
    discard();
    EXPECT_FALSE(f.in_catalogue(std::string(32, '1')));
    EXPECT_FALSE(fs::exists(f.data / "sessions" / std::string(32, '1')));
}

}  // namespace
}  // namespace brelk::host
