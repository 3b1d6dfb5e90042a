/*
 * Drives a session's stored conversation through loading, step commits, request building,
 * metering, compaction and a killed writer, comparing the message list in memory with
 * messages.json on disk. Most cases start from build_initial_context, which leaves the system
 * message at index 0 and the task at index 1, and then grow the list with attach_runtime_note and
 * append_user_message. A runtime note is stored on the message that was last before the step's new
 * messages, so note indexes lag one step behind. The checks rest on that layout, so an extra step
 * in a setup shifts the indexes used further down.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brelk/session/session_files.hpp"
#include "brelk/test_support/crash_support.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

// The arguments field is a string holding JSON text, not a nested object. An assistant message
// built here needs a tool message with the same id after it, or the transcript counts as having an
// incomplete tool call group.
json call(const std::string& id) {
    return {
        {"role", "assistant"},
        {"content", ""},
        {"tool_calls", json::array({{{"id", id},
                                     {"type", "function"},
                                     {"function", {{"name", "shell"}, {"arguments", "{}"}}}}})}};
}
// The default content parses as a JSON object. That matters when a request is built, because an
// object result is extended with a runtime key while other text is wrapped under a result key.
json tool(const std::string& id, const std::string& content = "{}") {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
}
json answer(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }

// A started session with two rounds: task, a tool exchange, a second user message.
std::unique_ptr<session_files::Session> two_rounds(const fs::path& dir) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a pointer. The list ends up as system 0, task 1 with note-1, tool call
    // 2, tool result 3 with note-2, answer 4 and user message m2 at 5.
    auto s = make_session(dir);
    EXPECT_TRUE(session_files::build_initial_context(*s, prompt("task"), "m1", {}));
    EXPECT_TRUE(session_files::attach_runtime_note(*s, {call("c1"), tool("c1")}, "note-1"));
    EXPECT_TRUE(session_files::attach_runtime_note(*s, {answer("done")}, "note-2"));
    EXPECT_TRUE(session_files::append_user_message(*s, prompt("next"), "m2"));
    return s;
}

// Writes straight to the path and leaves the session's in-memory list alone, so the next
// load_transcript meets the change as an edit made from outside.
void write_edit(const session_files::Session& s, const transcript::Messages& m) {
    spit(s.messages_path(), transcript::serialize_messages(m));
}

TEST(LoadTranscript, AcceptsAValidEditAndDropsLaterNotes) {
    TempDir tmp;
    auto s = two_rounds(tmp.path());
    auto edited = *s->messages();
    ASSERT_TRUE(edited[1].contains("_brelk_runtime"));
    // Indexes 2 and 3 are the call and its result. They have to go together, since a call left
    // without its result would be rejected. The second user message moves from index 5 to 3, which
    // is the current user index expected below.
    edited.erase(edited.begin() + 2, edited.begin() + 4);  // the tool exchange
    write_edit(*s, edited);
    auto r = session_files::load_transcript(*s);
    // The result has two layers: the outer one tells whether loading worked, the inner optional
    // holds a message when the file was restored. An empty inner value means the file was accepted
    // or unchanged, and the revision tells those two apart.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(s->transcript().revision, 1u);
    EXPECT_EQ(s->current_user_index(), 3u);
    const auto now = *s->messages();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_TRUE(now[1].contains("_brelk_runtime"));   // before the first change: kept
    EXPECT_FALSE(now[2].contains("_brelk_runtime"));  // after it: removed
    EXPECT_EQ(transcript::read_message_file(s->messages_path()).value(), now);
    // Unchanged afterwards.
    EXPECT_FALSE(session_files::load_transcript(*s)->has_value());
    // The revision goes up when an edit is accepted, not on each load, so a second load of the
    // same file leaves it at 1.
    EXPECT_EQ(s->transcript().revision, 1u);
}

TEST(LoadTranscript, RejectedEditsAreRestoredWithTheirReason) {
    const std::string prefix = "Restored the last valid transcript: ";
    struct Case {
        std::function<std::string(transcript::Messages)> edit;
        std::string why;
    };
    // Each edit gets its own copy of the two_rounds list and returns the raw file text, which lets
    // the last two cases write something that is no message list at all. Index 1 is the task and
    // index 5 the user message with id m2.
    const std::vector<Case> cases = {
        {[](transcript::Messages m) {
             m[1]["content"] = "changed";
             return transcript::serialize_messages(m);
         },
         "The original system message and task must be kept."},
        {[](transcript::Messages m) {
             m.push_back(call("c9"));
             return transcript::serialize_messages(m);
         },
         "Incomplete tool call group."},
        {[](transcript::Messages m) {
             m[5]["id"] = "nobody";
             return transcript::serialize_messages(m);
         },
         "Invalid, repeated or unknown user message id."},
        {[](transcript::Messages m) {
             m[5].erase("id");
             return transcript::serialize_messages(m);
         },
         "A user message lost its id."},
        {[](transcript::Messages) { return std::string("not json"); },
         "Invalid JSON or message fields."},
        {[](transcript::Messages) { return std::string("{}"); }, "Expected a message array."},
    };
    // A new folder and session for each case keep one rejected edit from affecting the next, and
    // let the restore counter be compared with exactly 1.
    for (const auto& c : cases) {
        TempDir tmp;
        auto s = two_rounds(tmp.path());
        const auto before = slurp(s->messages_path());
        spit(s->messages_path(), c.edit(*s->messages()));
        auto r = session_files::load_transcript(*s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value_or(""), prefix + c.why);
        // The comparison is on bytes, so a restore has to reproduce the former file exactly and
        // not just an equivalent JSON array.
        EXPECT_EQ(slurp(s->messages_path()), before);
        EXPECT_EQ(s->transcript().restores, 1u);
    }
}

TEST(LoadTranscript, MissingFileIsRestored) {
    TempDir tmp;
    auto s = two_rounds(tmp.path());
    const auto before = slurp(s->messages_path());
    fs::remove(s->messages_path());
    auto r = session_files::load_transcript(*s);
    ASSERT_TRUE(r);
    // Just the prefix is compared here, which leaves the wording of the reason for a missing file
    // open.
    EXPECT_TRUE(r->value_or("").starts_with("Restored the last valid transcript: "));
    EXPECT_EQ(slurp(s->messages_path()), before);
}

TEST(LoadTranscript, FreshStampDetectsSameSizeSameTimeRewriteByItsBytes) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("aaaa"), std::nullopt, {}));
    ASSERT_TRUE(session_files::save_transcript(*s));
    const auto path = s->messages_path();
    struct stat st {};
    // The times are read before the rewrite, so they can be put back afterwards. With four letters
    // replaced by four others, neither the size nor the modification time then gives the edit
    // away.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    auto text = slurp(path);
    const auto at = text.find("aaaa");
    text.replace(at, 4, "bbbb");
    spit(path, text);
    // The timespec values carry nanoseconds. Putting back whole seconds would leave a different
    // modification time, and the edit could be noticed without looking at the bytes.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The stamp is younger than 50 ms unless this machine is very slow; either way the
    // edit must be noticed: a changed task is rejected.
    auto r = session_files::load_transcript(*s);
    ASSERT_TRUE(r);
    if (std::chrono::steady_clock::now() - s->transcript().stamp->observed_at <
        std::chrono::milliseconds(50)) {
        EXPECT_TRUE(r->has_value());
    }
    // An identical rewrite is recognized as unchanged.
    ASSERT_TRUE(session_files::save_transcript(*s));
    // This rewrite may change the file's times but not its content. The revision must still be 0
    // at the end, which also shows that the rejected edit before it did not count as a new
    // revision.
    spit(path, slurp(path));
    ASSERT_TRUE(session_files::load_transcript(*s));
    EXPECT_EQ(s->transcript().revision, 0u);
}

TEST(RoundCommit, NoteOnSystemMessageIsNotStoredAndNothingWritten) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    // The list is put in place directly, without build_initial_context, so no messages.json exists
    // yet. The system message is then the last one, and with no new messages the step has nothing
    // to store, yet it still reports success.
    s->transcript().messages = std::make_shared<transcript::Messages>(
        transcript::Messages{{{"role", "system"}, {"content", "S"}}});
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "note"));
    EXPECT_FALSE(fs::exists(s->messages_path()));
    EXPECT_FALSE((*s->messages())[0].contains("_brelk_runtime"));
}

TEST(RoundCommit, FailedRewriteUndoesTheStep) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
    // This is a copy of the messages themselves. Comparing against it later covers both halves of
    // the failed step: the note that would go on the task and the answer that would be appended.
    const auto before = *s->messages();
    fs::remove(s->messages_path());
    fs::create_directories(s->messages_path());  // rename over a folder fails
    auto r = session_files::attach_runtime_note(*s, {answer("x")}, "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(*s->messages(), before);
}

// A step changes the stored list in place while no reader holds it; a reader that took
// the list keeps what it took.
TEST(RoundCommit, AStepCopiesTheConversationOnlyForAReaderThatHoldsIt) {
    TempDir tmp;
    auto s = two_rounds(tmp.path());
    // Just the raw address is kept, and the temporary shared pointer is gone after this line.
    // Keeping the shared pointer would make this test a reader, and the next step would then copy
    // the list.
    const auto* const unshared = s->messages().get();
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "note-3"));
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {call("c2"), tool("c2")}, "note-4"));
    EXPECT_EQ(s->messages().get(), unshared);

    const auto reader = s->messages();
    // A second, deep copy is needed as a reference: comparing the reader's list with itself could
    // not reveal a change made in place.
    const auto taken = *reader;
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("more")}, "note-5"));
    EXPECT_NE(s->messages().get(), reader.get());
    EXPECT_EQ(*reader, taken);
    // The step adds one message; its note goes on the message already at the end and does not
    // change the count.
    EXPECT_EQ(s->messages()->size(), taken.size() + 1);
}

// messages.json is rewritten from text kept per message; whatever happened to the
// conversation, the file must equal a fresh serialisation of it.
TEST(RoundCommit, StoredFileAlwaysMatchesTheConversation) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    // Serialises the current list afresh on each call and compares bytes, so a kept piece of text
    // that no longer fits its message shows up at once.
    const auto file_matches = [&] {
        return slurp(s->messages_path()) == transcript::serialize_messages(*s->messages());
    };
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), "m1", {}));
    ASSERT_TRUE(file_matches());
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {call("c1"), tool("c1")}, "note-1"));
    ASSERT_TRUE(file_matches());
    // A note on the last message, then replaced by another.
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "note-2"));
    // The tool result is still the last message, because the step before added none. Its note-2 is
    // therefore overwritten by note-3, and the text kept for that message has to be made again.
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "note-3"));
    ASSERT_TRUE(file_matches());
    EXPECT_EQ(s->messages()->back()["_brelk_runtime"], "note-3");

    // A failed rewrite undoes the note and the new messages; the next one is whole again.
    const auto path = s->messages_path();
    fs::remove(path);
    // A folder at the file's path makes the rewrite fail. The step must then take back note-4 as
    // well as the answer, so the last message is again the tool result with note-3.
    fs::create_directories(path);
    ASSERT_FALSE(session_files::attach_runtime_note(*s, {answer("lost")}, "note-4"));
    EXPECT_EQ(s->messages()->back()["_brelk_runtime"], "note-3");
    fs::remove(path);
    // With the folder gone there is no earlier file to build on, so this save has to write the
    // whole conversation again.
    ASSERT_TRUE(session_files::save_transcript(*s));
    ASSERT_TRUE(file_matches());

    // A reader holding the list makes the next change copy it.
    const auto held = s->messages();
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("done")}, "note-5"));
    ASSERT_TRUE(file_matches());
    // The held list stays as it was while the session's list has gained the answer, so the two
    // sizes differ.
    EXPECT_NE(held->size(), s->messages()->size());

    ASSERT_TRUE(session_files::append_user_message(*s, prompt("next"), "m2"));
    ASSERT_TRUE(file_matches());

    // A list put in place of the old one.
    auto replaced = *s->messages();
    // One message changes while the count stays the same. Text kept by position alone would look
    // current here and put the old task into the file.
    replaced[1]["content"] = "task, reworded";
    s->transcript().messages = std::make_shared<transcript::Messages>(replaced);
    ASSERT_TRUE(session_files::save_transcript(*s));
    ASSERT_TRUE(file_matches());
    EXPECT_NE(slurp(path).find("task, reworded"), std::string::npos);
}

// The text of messages.json in shared chunks: a copy keeps its text whatever the
// original does later, across chunk boundaries too, and both read as a plain join.
TEST(MessagesText, CopiesKeepTheirTextWhileTheOriginalGrowsAndShrinks) {
    using session_files::MessagesText;
    constexpr std::size_t chunk = MessagesText::chunk_size;
    // The number comes from a counter that is not reset after a cut, so a stale piece left behind
    // differs from the one that should have taken its place.
    const auto piece = [](std::size_t i) {
        return std::make_shared<const std::string>("{\"n\":" + std::to_string(i) + "}");
    };
    // Builds the plain form to compare with: no pieces give [], and pieces 0 and 1 give
    // [{"n":0},{"n":1}]. The comma goes before each piece except the first.
    const auto expected = [](const std::vector<std::string>& pieces) {
        std::string out = "[";
        for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? "," : "") + pieces[i];
        return out + "]";
    };
    struct Step {
        std::size_t truncate_to;  // before appending
        std::size_t append;
    };
    // Appends and cuts that land inside a chunk, on its end and across several chunks.
    const std::vector<Step> steps = {
        {0, 3},         {3, chunk - 3}, {chunk, 1}, {chunk - 1, 2},    {chunk + 1, 2 * chunk},
        {2 * chunk, 5}, {chunk / 2, 1}, {0, 0},     {0, 3 * chunk + 7}};
    MessagesText text;
    std::vector<std::string> model;
    std::vector<std::pair<MessagesText, std::string>> copies;
    std::size_t next = 0;
    for (const auto& step : steps) {
        text.truncate(step.truncate_to);
        // The guard matters because resize can also grow a vector, which would add empty pieces to
        // the model.
        if (model.size() > step.truncate_to) model.resize(step.truncate_to);
        for (std::size_t i = 0; i < step.append; ++i) {
            auto p = piece(next++);
            // The model takes its copy of the text first, since the move below leaves p empty.
            model.push_back(*p);
            text.push_back(std::move(p));
        }
        ASSERT_EQ(text.count(), model.size());
        ASSERT_EQ(text.joined(), expected(model));
        ASSERT_EQ(text.size(), expected(model).size());
        for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*text.at(i), model[i]) << i;
        // The copy is stored with the text it should have at this moment. It is checked after the
        // last step, because sharing errors appear when the original changes later.
        copies.emplace_back(text, expected(model));
    }
    for (const auto& [copy, joined] : copies) {
        EXPECT_EQ(copy.joined(), joined);
        EXPECT_EQ(copy.size(), joined.size());
    }
}

// A conversation of several chunks: notes and new messages at its end, and an edit in
// its middle, leave the file equal to a fresh serialisation every time.
TEST(RoundCommit, LongConversationFileMatchesAfterEveryStep) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    const auto file_matches = [&] {
        return slurp(s->messages_path()) == transcript::serialize_messages(*s->messages());
    };
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), "m1", {}));
    // Each round stores a note on the last message, then replaces it with the second note while
    // adding a call and its result. That tests a change to an existing message and an append
    // separately.
    for (int i = 0; i < 70; ++i) {
        const std::string id = "c" + std::to_string(i);
        ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "note-a" + std::to_string(i)));
        ASSERT_TRUE(file_matches()) << i;
        ASSERT_TRUE(session_files::attach_runtime_note(*s, {call(id), tool(id)},
                                                       "note-b" + std::to_string(i)));
        ASSERT_TRUE(file_matches()) << i;
    }
    // The list holds 2 + 70 * 2 = 142 messages, so the chunk size must stay at 70 or below for
    // this case to span more than two chunks. A larger chunk size needs more rounds.
    ASSERT_GT(s->messages()->size(), 2 * session_files::MessagesText::chunk_size);
    {
        // The block releases transcript_mutex before save_transcript runs. Index 40 is the tool
        // call of round 19, since round i puts its call at 2 + 2i, and the edit fills that
        // message's empty content.
        std::lock_guard lock(s->transcript_mutex());
        auto& state = s->transcript();
        state.mutable_messages(40)[40]["content"] = "reworded";
    }
    ASSERT_TRUE(session_files::save_transcript(*s));
    ASSERT_TRUE(file_matches());
    EXPECT_NE(slurp(s->messages_path()).find("reworded"), std::string::npos);
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("done")}, "note-end"));
    ASSERT_TRUE(file_matches());
}

// The options keep a pointer to the limits, not a copy. The caller's object has to outlive their
// use, so a temporary must not be passed here.
session_files::RequestOptions request_options(const run_limits::RunLimits& limits) {
    session_files::RequestOptions o;
    o.limits = &limits;
    o.tool_definition = {{"type", "function"}, {"function", {{"name", "shell"}}}};
    return o;
}

TEST(RequestContext, FirstRequestCarriesPromptTaskAndNote) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), "m1", {}));
    // Set after the context was built, so the system message already in the list holds the earlier
    // prompt. The request must carry the new one.
    s->set_system_prompt("new prompt");
    const run_limits::RunLimits limits{"gpt-x", {}, {}, 1000};
    meter::Meter meter;
    auto o = request_options(limits);
    o.reasoning_effort = "high";
    const auto build =
        session_files::build_request_messages(*s, o, meter, 1, std::nullopt, std::nullopt);
    const auto& body = build.request.body;
    EXPECT_EQ(body["model"], "gpt-x");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["reasoning_effort"], "high");
    EXPECT_EQ(body["tools"].size(), 1u);
    EXPECT_EQ(body["messages"][0], json({{"content", "new prompt"}, {"role", "system"}}));
    // The task is the last message, so the current note is joined to it in the request, after a
    // blank line. The id and timestamp are session data and are left out of what goes to the
    // model.
    EXPECT_EQ(body["messages"][1]["content"], "task\n\n" + build.note);
    EXPECT_FALSE(body["messages"][1].contains("id"));
    EXPECT_FALSE(body["messages"][1].contains("timestamp"));
    EXPECT_TRUE(build.note.starts_with("Runtime meter: context_estimate="));
    EXPECT_NE(build.note.find(
                  "/1000 tokens; input=0 output=0; cost_usd=unknown; elapsed_s=0.0; turn=1; cpu="),
              std::string::npos)
        << build.note;
    EXPECT_TRUE(build.note.ends_with(std::string("; current_time=") + kTime));
    // The measure is the compact size of the body.
    EXPECT_EQ(build.measure.bytes, journal::dump_compact(body).size());
    // Four bytes count as one token, rounded up: 1001 bytes give (1001 + 3) / 4 = 251.
    EXPECT_EQ(build.estimate, static_cast<std::int32_t>((build.measure.bytes + 3) / 4));
    // Machine facts are read once and carried by every turn of the session.
    const auto& machine = s->machine_line();
    EXPECT_TRUE(machine.starts_with("cpu=")) << machine;
    EXPECT_NE(build.note.find("; turn=1; " + machine + "; current_time="), std::string::npos)
        << build.note;
    const auto next =
        session_files::build_request_messages(*s, o, meter, 2, std::nullopt, std::nullopt);
    EXPECT_NE(next.note.find("; turn=2; " + machine + "; current_time="), std::string::npos)
        << next.note;
}

TEST(RequestContext, ToolResultsStoredNotesSkillsAndGoalNote) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    // The text from this hook ends up between the task and its stored note, as the content of
    // message 1 shows below.
    s->skill_notice = [](const session_files::Prompt&) {
        return std::optional<std::string>("SKILL");
    };
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
    ASSERT_TRUE(
        session_files::attach_runtime_note(*s, {call("c1"), tool("c1", "plain text")}, "N1"));
    // The context size is left empty here, and the note then reports 131072 tokens.
    const run_limits::RunLimits limits{"m", {}, {}, {}};
    meter::Meter meter;
    auto build = session_files::build_request_messages(*s, request_options(limits), meter, 2,
                                                       std::string("NOTICE"), std::string("GOAL"));
    auto msgs = build.request.body["messages"];
    EXPECT_EQ(msgs[1]["content"], "task\n\nSKILL\n\nN1");
    // The tool's output is not a JSON object, so it is placed under result and the note under
    // runtime. As this is the last message, it gets the note of the current request.
    const auto last = json::parse(msgs[3]["content"].get<std::string>());
    EXPECT_EQ(last["result"], "plain text");
    EXPECT_EQ(last["runtime"], build.note);
    EXPECT_TRUE(build.note.ends_with("\nNOTICE\nGOAL"));
    EXPECT_NE(build.note.find("/131072 tokens"), std::string::npos);

    // A JSON-object result keeps its keys; an answer at the end gets the note as a user message.
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "N2"));
    // N2 was stored on the tool result just before. Passing no note here appends the answer
    // without replacing N2, which is why N2 is expected in message 3.
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("done")}, std::nullopt));
    build = session_files::build_request_messages(*s, request_options(limits), meter, 3,
                                                  std::nullopt, std::nullopt);
    msgs = build.request.body["messages"];
    EXPECT_EQ(json::parse(msgs[3]["content"].get<std::string>()),
              json({{"result", "plain text"}, {"runtime", "N2"}}));
    EXPECT_EQ(msgs.back(), json({{"content", build.note}, {"role", "user"}}));
    json wrapped = tool("c", "{\"z\":1,\"a\":2}");
    session_files::wrap_tool_content(wrapped, "R");
    // The keys come out sorted because nlohmann::json keeps object members in key order, so the
    // runtime key lands between a and z.
    EXPECT_EQ(wrapped["content"], "{\"a\":2,\"runtime\":\"R\",\"z\":1}");
}

TEST(RequestContext, KeptMessageTextsAreTheirWireFormAndOutliveTurns) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
    ASSERT_TRUE(
        session_files::attach_runtime_note(*s, {call("c1"), tool("c1", "out \"1\"")}, "N1"));
    ASSERT_TRUE(
        session_files::attach_runtime_note(*s, {call("c2"), tool("c2", "{\"a\":1}")}, "N2"));
    const run_limits::RunLimits limits{"m", {}, {}, {}};
    meter::Meter meter;
    // Every kept text is exactly what the message it stands for encodes to.
    auto check = [](const session_files::RequestBuild& build) {
        const auto& messages = build.request.body["messages"];
        const auto& texts = build.request.encoded_messages;
        EXPECT_EQ(texts.size(), messages.size());
        std::size_t kept = 0;
        // The size check above does not stop the run when it fails, so the loop is bounded by both
        // lists. An empty entry means that no text was kept for that message, and it is skipped.
        for (std::size_t i = 0; i < texts.size() && i < messages.size(); ++i) {
            if (!texts[i]) continue;
            ++kept;
            std::string wire;
            providers::protocol::append_wire_message(wire, messages[i]);
            EXPECT_EQ(*texts[i], wire) << i;
        }
        EXPECT_EQ(build.measure.bytes, journal::dump_compact(build.request.body).size());
        return kept;
    };
    auto first = session_files::build_request_messages(*s, request_options(limits), meter, 1,
                                                       std::nullopt, std::nullopt);
    EXPECT_GE(check(first), 3u);
    // Taken before the build is given back to the session, to compare with the texts used by the
    // later requests.
    const auto task_text = first.request.encoded_messages[1];
    session_files::return_rendered(*s, first);

    ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("done")}, "N3"));
    // A note on an answer goes to the model as a user message after it.
    ASSERT_TRUE(session_files::attach_runtime_note(*s, {}, "N4"));
    ASSERT_TRUE(session_files::append_user_message(*s, prompt("next"), std::nullopt));
    auto second = session_files::build_request_messages(*s, request_options(limits), meter, 2,
                                                        std::nullopt, std::nullopt);
    // The wire list has nine messages: system, task, two calls with their results, the answer, N4
    // as a user message, and the new user message. N4 therefore stands second from the end.
    EXPECT_GE(check(second), 7u);
    const auto& sent_messages = second.request.body["messages"];
    ASSERT_GE(sent_messages.size(), 2u);
    EXPECT_EQ(sent_messages[sent_messages.size() - 2], json({{"content", "N4"}, {"role", "user"}}));
    // An earlier message is sent from the text made for the first request, not encoded again.
    EXPECT_EQ(second.request.encoded_messages[1], task_text);
    // A copy, because sent_messages merely refers into the build that is given back on the next
    // line.
    const json sent = second.request.body["messages"];
    session_files::return_rendered(*s, second);
    // Given back, the same messages go out again.
    auto third = session_files::build_request_messages(*s, request_options(limits), meter, 3,
                                                       std::nullopt, std::nullopt);
    check(third);
    EXPECT_EQ(third.request.encoded_messages[1], task_text);
    const auto& again = third.request.body["messages"];
    ASSERT_EQ(again.size(), sent.size());
    // The last message is left out: it carries the current runtime note, which names turn 2 in one
    // request and turn 3 in the other.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(again[i], sent[i]) << i;
}

TEST(RequestContext, BackgroundTasksAndPendingNoteInRuntimeNote) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
    s->background_tasks = [] {
        // The finished task is listed with its status text, the running one with its time and
        // command. 12.6 seconds are shown as 13s, and the line break, tab and outer spaces in the
        // command shrink to single separators.
        return std::vector<session_files::BackgroundTaskView>{
            {"t1", true, std::string("completed (exit 0)"), 3, "make"},
            {"t2", false, std::nullopt, 12.6, "  sleep\n\t100  "}};
    };
    s->set_pending_note("skills changed");
    const run_limits::RunLimits limits{"m", {}, {}, {}};
    meter::Meter meter;
    const auto build = session_files::build_request_messages(*s, request_options(limits), meter, 1,
                                                             std::nullopt, std::nullopt);
    EXPECT_NE(build.note.find("\nBackground tasks:\nt1: completed (exit 0)\nt2: running (13s) — "
                              "sleep 100\nskills changed"),
              std::string::npos)
        << build.note;
}

TEST(Meter, CalibrationAndRuntimeLine) {
    meter::Meter m;
    // 10000 bytes give 2500 tokens at four bytes each. After calibration to 3000, the extra 400
    // bytes add 100, giving 3100. The calibration belongs to its revision, so with another one the
    // estimate is again 10400 / 4 = 2600.
    EXPECT_EQ(m.context_estimate({10000, 5, 0}), 2500);
    EXPECT_EQ(m.calibrate_context(3000, {10000, 5, 0}), 3000);
    EXPECT_EQ(m.context_estimate({10400, 6, 0}), 3100);
    EXPECT_EQ(m.context_estimate({10400, 6, 1}), 2600);        // another revision
    // A quarter of 2500 is 625, so 500 is refused and the plain estimate is returned. The earlier
    // 3000 no longer counts either: the next estimate is 2600, not 3100.
    EXPECT_EQ(m.calibrate_context(500, {10000, 5, 0}), 2500);  // below a quarter of the estimate
    EXPECT_EQ(m.context_estimate({10400, 6, 0}), 2600);
    const auto t0 = meter::Meter::Clock::now();
    EXPECT_EQ(m.runtime_line(1, 2, t0),
              "Runtime meter: context_estimate=1/2 tokens; input=0 output=0; cost_usd=unknown; "
              "elapsed_s=0.0");
    m.add_usage({100, 20, 7, 0.0125, false});
    // Input adds up to 150, output to 10 and cost to 0.1125. The absent cached value leaves the 20
    // from before, and one estimated cost marks the whole sum as estimated.
    m.add_usage({50, std::nullopt, 3, 0.1, true});
    EXPECT_EQ(m.runtime_line(1, 2, t0),
              "Runtime meter: context_estimate=1/2 tokens; input=150 output=10 cached_input=20; "
              "cost_usd=0.1125 (estimated); elapsed_s=0.0");
    // A report without figures keeps the token sums but marks them as reported and incomplete. The
    // cost turns to unknown, since a partial sum would pass for the full one.
    m.add_usage({std::nullopt, std::nullopt, std::nullopt, std::nullopt, false});
    m.start_period(t0);
    EXPECT_EQ(m.runtime_line(1, 2, t0 + std::chrono::milliseconds(1550)),
              "Runtime meter: context_estimate=1/2 tokens; reported_input=150 reported_output=10 "
              "cached_input=20 (incomplete); cost_usd=unknown (estimated); elapsed_s=1.6");
}

TEST(Compaction, ThresholdGroupsNoticeAndJournal) {
    // Two neighbouring estimates sit on either side of the limit for a window of 131072: the lower
    // one leaves the conversation alone, the upper one compacts it.
    for (const std::int32_t estimate : {120586, 120587}) {
        TempDir tmp;
        auto s = make_session(tmp.path());
        ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
        const std::string big(60000, 'x');
        ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer(big)}, "n0"));
        ASSERT_TRUE(session_files::attach_runtime_note(*s, {call("c1"), tool("c1", big)}, "n1"));
        ASSERT_TRUE(session_files::attach_runtime_note(*s, {answer("last")}, "n2"));
        const auto before = *s->messages();
        auto r = session_files::compact_if_needed(*s, 131072, estimate);
        ASSERT_TRUE(r) << r.error().message;
        if (estimate == 120586) {
            EXPECT_FALSE(*r);
            continue;
        }
        ASSERT_TRUE(*r);
        const auto now = *s->messages();
        const auto lines = journal_lines(tmp / "events.jsonl");
        const auto& event = lines.back();
        EXPECT_EQ(event["kind"], "compaction");
        // Six messages become four. The big answer, the call and its result move to the journal,
        // one assistant message takes their place, and the system message, the task and the last
        // answer stay.
        ASSERT_EQ(now.size(), 4u);
        EXPECT_EQ(now[2], json({{"content", "Earlier exchanges are archived in " +
                                                (tmp / "events.jsonl").string() + " at event id=" +
                                                std::to_string(event["id"].get<int>()) +
                                                " (data contains the messages)."},
                                {"role", "assistant"}}));
        EXPECT_EQ(now[3]["content"], "last");
        ASSERT_EQ(event["data"].size(), 3u);
        EXPECT_EQ(event["data"][0]["content"], big);
        // This answer had n1 stored on it by the following step. The archived copy must not carry
        // that note.
        EXPECT_FALSE(event["data"][0].contains("_brelk_runtime"));
        EXPECT_EQ(event["data"][2]["role"], "tool");
        EXPECT_EQ(transcript::read_message_file(s->messages_path()).value(), now);
        EXPECT_EQ(s->current_user_index(), 1u);
    }
}

TEST(Compaction, LastGroupAloneIsNeverRemoved) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("task"), std::nullopt, {}));
    ASSERT_TRUE(
        session_files::attach_runtime_note(*s, {answer(std::string(600000, 'y'))}, std::nullopt));
    // The estimate is far above the window reported when no size is given, yet the single answer
    // is the newest group and must stay. The last journal id of 2 below shows that no compaction
    // event was written.
    EXPECT_FALSE(session_files::compact_if_needed(*s, std::nullopt, 200000).value());
    const auto m = journal::mark(s->journal());
    EXPECT_EQ(m.last_id, 2u);
}

TEST(ConversationCrash, KilledWriterLeavesReadableConversationAndJournal) {
    TempDir tmp;
    for (int round = 0; round < 8; ++round) {
        // The folder is shared by the eight rounds, so each writer after the first starts from
        // what a killed one left behind. The number of finished steps before the kill runs 1, 2, 3
        // and then repeats.
        ASSERT_TRUE(test_support::kill_writer_after(1 + round % 3, [&](const auto& step_done) {
            session_files::SessionOptions o;
            o.resuming = fs::exists(tmp / "scratch/messages.json");
            auto s = make_session(tmp.path(), o);
            if (o.resuming) {
                auto m = transcript::read_message_file(s->messages_path());
                // _exit ends the process at once, without static destructors or exit handlers. The
                // codes 2 and 3 tell an unreadable conversation from a failed start.
                if (!m) ::_exit(2);
                // The conversation read from disk is put in place before build_initial_context
                // runs, so the new prompt meets the earlier messages.
                s->transcript().messages = std::make_shared<transcript::Messages>(*m);
            }
            if (!session_files::build_initial_context(*s, prompt("start"), std::nullopt, {}))
                ::_exit(3);
            // The loop has no end of its own; the writer runs until it is killed. Long texts make
            // each write larger, and step results are ignored because what counts is the state of
            // the files afterwards.
            for (int i = 0;; ++i) {
                (void)session_files::attach_runtime_note(*s, {answer(std::string(20000 + i, 'a'))},
                                                         "n");
                (void)session_files::append_user_message(*s, prompt("more " + std::to_string(i)),
                                                         std::nullopt);
                step_done();
            }
        }));
        // Both files are opened fresh from disk after the kill: the conversation must parse as a
        // whole, and the journal must be resumable from whatever its last write left.
        ASSERT_TRUE(transcript::read_message_file(tmp / "scratch/messages.json"));
        journal::Journal j(tmp / "events.jsonl");
        auto r = journal::resume(j);
        ASSERT_TRUE(r) << r.error().message;
    }
}

}  // namespace
}  // namespace brelk::session
