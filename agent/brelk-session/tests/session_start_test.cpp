/*
 * Drives the session's start, fork and resume paths against real files in a temporary directory,
 * then compares the journal (events.jsonl), the stored conversation (messages.json) and the
 * in-memory messages. Most tests build a session with make_session, run build_initial_context and
 * read both files back, since the two must tell the same story. The fork tests call
 * set_fork_snapshot first, because the parent's messages have to be in place before the context is
 * built. The resume tests end one session before a second one opens the same directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brelk/session/session_files.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

TEST(SessionStart, NewSessionWritesJournalAndConversation) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    // The optional message id "m1" is stored as the user message's "id"; tests that pass nullopt
    // get no such key.
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("fix the build"), "m1", {}));
    const auto lines = journal_lines(tmp / "events.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    // Journal ids start at 1, and the system message is recorded before the user's task.
    EXPECT_EQ(
        lines[0],
        json::parse(
            R"({"id":1,"kind":"message","data":{"content":"You are a coding agent.","role":"system"}})"));
    EXPECT_EQ(lines[1]["id"], 2);
    // The timestamp can be compared exactly because make_session replaces the clock with one that
    // returns kTime.
    EXPECT_EQ(
        lines[1]["data"],
        json::parse(
            std::string(R"({"content":"fix the build","id":"m1","role":"user","timestamp":")") +
            kTime + "\"}"));
    // The conversation file is one compact array holding the same objects as the journal's "data"
    // fields, with no trailing line feed. This byte comparison breaks if either file gains a field
    // or formatting of its own.
    EXPECT_EQ(slurp(s->messages_path()),
              "[" + lines[0]["data"].dump() + "," + lines[1]["data"].dump() + "]");
    EXPECT_TRUE(fs::is_directory(tmp / "scratch/temp"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "scratch/temp").c_str(), &st), 0);
    // The mask removes the file type bits, leaving just the permissions: the owner alone may enter
    // the scratch folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(s->current_user_index(), 1u);
}

// Journal and conversation must change together. When the second write fails, the records already
// appended are taken back, so the journal is empty, last_id returns to 0, the message list stays
// empty and no temporary file is left behind.
TEST(SessionStart, FailedConversationWriteCutsTheJournalBack) {
    TempDir tmp;
    fs::create_directories(tmp / "scratch/messages.json");  // a folder where the file should go
    auto s = make_session(tmp.path());
    auto r = session_files::build_initial_context(*s, prompt("task"), std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(tmp / "events.jsonl"), "");
    EXPECT_EQ(s->journal().last_id(), 0u);
    EXPECT_TRUE(s->messages()->empty());
    EXPECT_FALSE(fs::exists(tmp / "scratch/messages.json.tmp"));
}

TEST(SessionStart, LaterPromptsAppendAndResumeContinuesIds) {
    TempDir tmp;
    {
        // The inner scope destroys the first session before its journal is edited and reopened
        // below.
        auto s = make_session(tmp.path());
        ASSERT_TRUE(session_files::build_initial_context(*s, prompt("one"), std::nullopt, {}));
        ASSERT_TRUE(session_files::append_user_message(*s, prompt("two"), "m2"));
        EXPECT_EQ(s->current_user_index(), 2u);
        EXPECT_EQ(s->journal().last_id(), 3u);
    }
    // Cut the final line feed, as a crash between the two bytes would.
    auto text = slurp(tmp / "events.jsonl");
    // Record 3 is still complete JSON but has lost its terminator. A plain append would put record
    // 4 on the same line, and journal_lines would then throw while parsing it.
    text.pop_back();
    spit(tmp / "events.jsonl", text);
    session_files::SessionOptions o;
    o.resuming = true;
    auto s = make_session(tmp.path(), o);
    auto stored = transcript::read_message_file(s->messages_path());
    ASSERT_TRUE(stored);
    // The stored messages are loaded by hand here, because build_initial_context on a resumed
    // session adds the prompt to what the transcript already holds. Three stored messages (system,
    // "one", "two") plus "three" give the four checked at the end.
    s->transcript().messages = std::make_shared<transcript::Messages>(*stored);
    ASSERT_TRUE(session_files::build_initial_context(*s, prompt("three"), std::nullopt, {}));
    const auto lines = journal_lines(tmp / "events.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    // Numbering goes on from the last stored record: ids 1 to 3 came from the first session, so
    // the new prompt gets 4.
    EXPECT_EQ(lines[3]["id"], 4);
    EXPECT_EQ(lines[3]["data"]["content"], "three");
    EXPECT_EQ(transcript::read_message_file(s->messages_path())->size(), 4u);
}

TEST(SessionStart, PromptFlagsAndSkillNoticeAreStored) {
    TempDir tmp;
    auto s = make_session(tmp.path());
    // The hook's text ends up on the task message under "_brelk_skill"; it doesn't replace the
    // prompt's content.
    s->skill_notice = [](const session_files::Prompt&) {
        return std::optional<std::string>("notice");
    };
    auto p = prompt("/review");
    p.system_instruction = true;
    // An explicit false has to be stored as false, not left out, so the check below compares the
    // value itself.
    p.background_task_notice = false;
    ASSERT_TRUE(session_files::build_initial_context(*s, p, std::nullopt, {}));
    const auto& task = (*s->messages())[1];
    EXPECT_EQ(task["systemInstruction"], true);
    EXPECT_EQ(task["backgroundTaskNotice"], false);
    EXPECT_EQ(task["_brelk_skill"], "notice");
    EXPECT_FALSE(task.contains("id"));
}

// Builds a small parent history: system, task, a shell call and its tool result, which makes four
// messages. With end_with_tool false a closing assistant message makes it five. The
// "_brelk_runtime" key on the task is there so that the fork test can see it being removed.
json parent_conversation(bool end_with_tool) {
    transcript::Messages m = {
        {{"role", "system"}, {"content", "P"}},
        {{"role", "user"}, {"content", "parent task"}, {"_brelk_runtime", "n1"}}};
    json call = {
        {"role", "assistant"},
        {"content", ""},
        {"tool_calls", json::array({{{"id", "c1"},
                                     {"type", "function"},
                                     {"function", {{"name", "shell"}, {"arguments", "{}"}}}}})}};
    m.push_back(call);
    m.push_back({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "{}"}});
    if (!end_with_tool) m.push_back({{"role", "assistant"}, {"content", "done"}});
    return m;
}

// Both endings give six messages by different routes. A parent ending in a tool result has 4, plus
// an assistant line, plus the task; one ending in an assistant message has 5 plus the task. The
// extra assistant line keeps a user message from directly following a tool result.
TEST(SessionFork, CopiesParentMarksContextAndAddsNote) {
    for (const bool tool_end : {true, false}) {
        TempDir tmp;
        session_files::SessionOptions o;
        o.fork_depth = 0;
        o.read_only = true;
        auto s = make_session(tmp.path(), o);
        session_files::ForkSnapshot snap;
        snap.parent_id = std::string(32, 'a');
        snap.parent_dir = tmp / "parent";
        snap.parent_messages = parent_conversation(tool_end).get<transcript::Messages>();
        // The snapshot must be set before build_initial_context, which reads it to choose the fork
        // path.
        s->set_fork_snapshot(snap);
        ASSERT_TRUE(session_files::build_initial_context(*s, prompt("sub"), std::nullopt, {}));
        const auto messages = *s->messages();
        const auto parent_count = snap.parent_messages.size();
        ASSERT_EQ(messages.size(), parent_count + (tool_end ? 2 : 1));
        for (std::size_t i = 0; i < parent_count; ++i) {
            EXPECT_EQ(messages[i]["forkContext"], true);
            EXPECT_FALSE(messages[i].contains("_brelk_runtime"));
        }
        if (tool_end) {
            EXPECT_EQ(messages[parent_count]["content"],
                      "Forking a subagent for a focused subtask.");
        }
        const auto task = messages.back()["content"].get<std::string>();
        // A fork_depth of 0 is announced as depth 1.
        EXPECT_TRUE(task.starts_with("[Forked subagent · depth 1]\nThe conversation above"))
            << task;
        EXPECT_NE(task.find("Your editable history is at " +
                            (tmp / "scratch/messages.json").string() + "."),
                  std::string::npos);
        EXPECT_NE(task.find("Your event journal is at " + (tmp / "events.jsonl").string() + "."),
                  std::string::npos);
        EXPECT_NE(task.find("Read-only mode is active for this subagent"), std::string::npos);
        EXPECT_TRUE(task.ends_with("\n\nSubtask:\nsub"));
        const auto lines = journal_lines(tmp / "events.jsonl");
        EXPECT_EQ(lines[0]["kind"], "fork");
        EXPECT_EQ(lines[0]["data"]["parentId"], snap.parent_id);
        // The journal's fork record holds the parent messages without the "forkContext" mark that
        // the conversation's copies carry.
        EXPECT_FALSE(lines[0]["data"]["messages"][0].contains("forkContext"));
        // The whole parent history takes one record, so the journal has fork, optional assistant
        // line and task, however long the parent is.
        EXPECT_EQ(lines.size(), tool_end ? 3u : 2u);
        EXPECT_EQ(s->current_user_index(), messages.size() - 1);
        EXPECT_TRUE(transcript::read_message_file(s->messages_path()));
    }
}

// Calls fork_note directly, without building a context. With history_editable off the history path
// is left out, and the archive notice is the final line. Depth 3 is printed unchanged, unlike the
// 0 in the test above.
TEST(SessionFork, DepthLineAndNoArchiveLine) {
    TempDir tmp;
    session_files::SessionOptions o;
    o.fork_depth = 3;
    o.keep_journal = false;
    o.history_editable = false;
    auto s = make_session(tmp.path(), o);
    session_files::ForkSnapshot snap;
    snap.announce_no_archive = true;
    s->set_fork_snapshot(snap);
    const auto note = session_files::fork_note(*s);
    EXPECT_TRUE(note.starts_with("[Forked subagent · depth 3]"));
    EXPECT_TRUE(note.ends_with("\nEvent archiving is disabled for this subagent."));
    EXPECT_EQ(note.find("editable history"), std::string::npos);
}

TEST(SessionFork, AttachmentOffsetsShiftAndChangedParentFilesAreDropped) {
    TempDir tmp;
    const auto parent = tmp / "parent";
    fs::create_directories(parent / "attachments");
    const std::string good = "good-bytes";
    const std::string bad = "bad-bytes";
    // Attachment files are named by the id that store_attachments assigns. Storing the bytes in a
    // throwaway directory yields that id, so the test can lay out a parent folder by hand.
    auto sha = [](const std::string& b) {
        attachments::PendingMessage p;
        (void)attachments::add_attachment(p, "x.png", "image/png", b, b.size());
        TempDir t;
        return attachments::store_attachments(t.path(), p).value()[0]["id"].get<std::string>();
    };
    const auto good_id = sha(good);
    const auto bad_id = sha(bad);
    spit(parent / "attachments" / good_id, good);
    // These bytes no longer match the id they are filed under. The child must drop the attachment
    // entry but keep the message text "[b.png]".
    spit(parent / "attachments" / bad_id, "changed!");
    transcript::Messages pm = {
        {{"role", "system"}, {"content", "P"}},
        {{"role", "user"},
         {"content", "[g.png]"},
         {"_brelk_attachments",
          json::array(
              {{{"id", good_id}, {"name", "g.png"}, {"mime", "image/png"}, {"offset", 0}}})}},
        {{"role", "user"},
         {"content", "[b.png]"},
         {"_brelk_attachments",
          json::array(
              {{{"id", bad_id}, {"name", "b.png"}, {"mime", "image/png"}, {"offset", 0}}})}}};
    fs::create_directories(tmp / "child");
    auto s = make_session(tmp / "child");
    session_files::ForkSnapshot snap;
    snap.parent_id = std::string(32, 'b');
    snap.parent_dir = parent;
    snap.parent_messages = pm;
    s->set_fork_snapshot(snap);
    // With an empty prompt the attachment starts at offset 0 of the user's own text, so its final
    // offset is exactly the length of the note put in front of it.
    auto p = prompt("");
    ASSERT_TRUE(
        attachments::add_attachment(p.message, "shot.png", "image/png", std::string("img"), 3));
    ASSERT_TRUE(session_files::build_initial_context(*s, p, std::nullopt, {}));
    const auto messages = *s->messages();
    EXPECT_TRUE(messages[1].contains("_brelk_attachments"));
    EXPECT_EQ(slurp(tmp / "child/attachments" / good_id), good);
    EXPECT_FALSE(messages[2].contains("_brelk_attachments"));
    EXPECT_EQ(messages[2]["content"], "[b.png]");
    const auto& task = messages.back();
    // Rebuilds the text placed before the user's prompt. Changing the separator in
    // build_initial_context means changing it here too.
    const auto prefix = session_files::fork_note(*s) + "\n\nSubtask:\n";
    EXPECT_EQ(task["_brelk_attachments"][0]["offset"],
              prefix.size() - 1);  // "·" is two bytes, one UTF-16 unit
    EXPECT_TRUE(transcript::validate_messages(messages));
}

}  // namespace
}  // namespace brelk::session

namespace brelk::session {
namespace {
using namespace testing;

TEST(SessionResume, OpenSavedTranscriptAndDefaults) {
    TempDir tmp;
    {
        auto s = make_session(tmp.path());
        ASSERT_TRUE(session_files::build_initial_context(*s, prompt("one"), std::nullopt, {}));
        // The assistant message appended here is the third one stored. It must not move
        // current_user_index, which is still 1 after reopening.
        ASSERT_TRUE(session_files::attach_runtime_note(
            *s, {{{"role", "assistant"}, {"content", "a"}}}, std::nullopt));
    }
    session_files::SessionOptions o;
    o.resuming = true;
    auto s = make_session(tmp.path(), o);
    ASSERT_TRUE(session_files::open_saved_transcript(*s));
    EXPECT_EQ(s->messages()->size(), 3u);
    EXPECT_EQ(s->current_user_index(), 1u);
    const auto d = session_files::resume_defaults(tmp.path(), *s->messages());
    EXPECT_FALSE(d.read_only);
    EXPECT_TRUE(d.archive);
    // An empty array is valid JSON and still refused, because a resumable transcript has to begin
    // with a system message and a user task.
    spit(s->messages_path(), "[]");
    EXPECT_EQ(session_files::open_saved_transcript(*s).error().message,
              "Cannot resume transcript " + s->messages_path().string() +
                  ": Expected the original system message and user task.");
    // The directory doesn't exist, so no stored settings can supply the answer; read_only is taken
    // from the wording of the system message.
    EXPECT_TRUE(session_files::resume_defaults(
                    tmp / "none",
                    {{{"role", "system"}, {"content", "You are a read-only coding agent. x"}}})
                    .read_only);
}

}  // namespace
}  // namespace brelk::session
