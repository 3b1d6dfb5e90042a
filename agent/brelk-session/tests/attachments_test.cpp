#include "brelk/session/attachments.hpp"

#include <gtest/gtest.h>

#include "brelk/session/session_files.hpp"
#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

const std::string kLimit = "Выберите до 16 непустых файлов общим размером не более 8 МиБ.";

TEST(Attachments, LimitsAndTypes) {
    EXPECT_TRUE(attachments::check_limits(0, 0, 8'388'608));
    EXPECT_EQ(attachments::check_limits(0, 1, 8'388'608).error().message, kLimit);
    EXPECT_EQ(attachments::check_limits(16, 0, 1).error().message, kLimit);
    EXPECT_EQ(attachments::check_limits(0, 0, 0).error().message, kLimit);
    attachments::PendingMessage p;
    p.text = "see";
    ASSERT_TRUE(attachments::add_attachment(p, "dir/a.png", "image/png", std::string("A"), 1));
    ASSERT_TRUE(attachments::add_attachment(p, "b.pdf", "application/pdf", std::string("B"), 1));
    EXPECT_EQ(p.text, "see[a.png][b.pdf]");
    EXPECT_EQ(p.attachments[0].offset, 3u);
    EXPECT_EQ(p.attachments[1].offset, 10u);
    EXPECT_TRUE(attachments::add_attachment(p, "photo.PNG", "image/png", std::string("C"), 1));
    EXPECT_EQ(
        attachments::add_attachment(p, "notes", "text/plain", std::string("x"), 1).error().message,
        "Неподдерживаемый файл: notes");
    EXPECT_EQ(
        attachments::add_attachment(p, ".png", "image/png", std::string("x"), 1).error().message,
        "Неподдерживаемый файл: .png");
    EXPECT_EQ(attachments::add_attachment(p, "clip.mp3", "audio/mp3", std::string("x"), 1)
                  .error()
                  .message,
              "Attachment name and MIME type disagree.");
}

TEST(Attachments, CliStagingStoresOnceAndInlines) {
    TempDir tmp;
    spit(tmp / "a.png", "PNGDATA");
    spit(tmp / "b.png", "PNGDATA");
    spit(tmp / "c.mp3", "MP3");
    spit(tmp / "d.pdf", "%PDF");
    auto pending = attachments::stage_cli_attachments(
        "look ", {tmp / "a.png", tmp / "b.png", tmp / "c.mp3", tmp / "d.pdf"});
    ASSERT_TRUE(pending) << pending.error().message;
    fs::create_directories(tmp / "s");
    auto s = make_session(tmp / "s");
    session_files::Prompt p;
    p.message = std::move(*pending);
    ASSERT_TRUE(session_files::build_initial_context(*s, p, std::nullopt, {}));
    const auto task = (*s->messages())[1];
    ASSERT_EQ(task["_brelk_attachments"].size(), 4u);
    EXPECT_EQ(task["content"], "look [a.png][b.png][c.mp3][d.pdf]");
    const auto id = task["_brelk_attachments"][0]["id"].get<std::string>();
    EXPECT_EQ(id, task["_brelk_attachments"][1]["id"]);
    EXPECT_EQ(id.size(), 64u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "s/attachments")) ++files;
    EXPECT_EQ(files, 3u);

    auto inlined = attachments::inline_attachments(s->dir(), s->attachment_caches(), *s->messages(),
                                                   {}, nullptr);
    ASSERT_TRUE(inlined) << inlined.error().message;
    const auto parts = (*inlined)[1]["content"];
    EXPECT_EQ(parts[0], json({{"type", "text"}, {"text", "look "}}));
    EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64,UE5HREFUQQ==");
    EXPECT_EQ(parts[3], json({{"type", "input_audio"},
                              {"input_audio", {{"data", "TVAz"}, {"format", "mp3"}}}}));
    EXPECT_EQ(
        parts[4],
        json({{"type", "file"},
              {"file",
               {{"filename", "d.pdf"}, {"file_data", "data:application/pdf;base64,JVBERg=="}}}}));
    EXPECT_FALSE((*inlined)[1].contains("_brelk_attachments"));

    std::vector<attachments::InlineAttachment> records;
    auto streamed = attachments::inline_attachments(s->dir(), s->attachment_caches(),
                                                    *s->messages(), {}, &records);
    ASSERT_TRUE(streamed);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ((*streamed)[1]["content"][1]["image_url"]["url"], records[0].placeholder);
    EXPECT_EQ(records[0].data_prefix, "data:image/png;base64,");
    EXPECT_EQ(records[2].data_prefix, "");

    auto request = attachments::inline_request_attachments(s->dir(), s->attachment_caches(),
                                                           *s->messages(), {});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->records.size(), 4u);
    EXPECT_EQ(request->messages.size(), 2u);

    // A provider that refuses audio ends the build.
    auto refused = attachments::inline_attachments(
        s->dir(), s->attachment_caches(), *s->messages(),
        [](std::string_view, std::string_view mime) -> Status {
            if (mime.starts_with("audio/")) return fail(ErrorKind::Input, "no audio");
            return {};
        },
        nullptr);
    EXPECT_EQ(refused.error().message, "no audio");

    // A stored file changed on disk.
    spit(tmp / "s/attachments" / id, "PNGDATB");
    s->attachment_caches().drop_encoded(id, "image/png");
    EXPECT_EQ(attachments::load_attachment_data(s->dir(), id, 100).error().message,
              "Session attachment changed.");
    EXPECT_EQ(attachments::inline_attachments(s->dir(), s->attachment_caches(), *s->messages(), {},
                                              nullptr)
                  .error()
                  .message,
              "Session attachment changed.");
}

TEST(Attachments, PathChecksAndRequestBudget) {
    TempDir tmp;
    EXPECT_EQ(attachments::attachment_path(tmp.path(), "xyz").error().message,
              "Invalid attachment ID.");
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "attachments");
    EXPECT_EQ(attachments::attachment_path(tmp.path(), std::string(64, 'A')).error().message,
              "Attachment links are not allowed.");
    fs::remove(tmp / "attachments");
    const std::string five(5 * 1024 * 1024, 'q');
    attachments::PendingMessage p1, p2;
    ASSERT_TRUE(attachments::add_attachment(p1, "a.pdf", "application/pdf", five, five.size()));
    auto l1 = attachments::store_attachments(tmp.path(), p1);
    ASSERT_TRUE(l1);
    const auto id = (*l1)[0]["id"].get<std::string>();
    transcript::Messages messages = {
        {{"role", "system"}, {"content", "S"}},
        {{"role", "user"}, {"content", "[a.pdf]"}, {"_brelk_attachments", *l1}},
        {{"role", "user"}, {"content", "[a.pdf]"}, {"_brelk_attachments", *l1}}};
    attachments::Caches caches;
    EXPECT_EQ(
        attachments::inline_attachments(tmp.path(), caches, messages, {}, nullptr).error().message,
        "Attachments in conversation exceed the 8 MiB request limit.");
    EXPECT_EQ(attachments::content_part("x", "text/plain", "d").error().message,
              "Unsupported attachment MIME type.");
}

}  // namespace
}  // namespace brelk::session
