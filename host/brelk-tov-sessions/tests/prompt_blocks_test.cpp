/*
 * Checks how a queued message, its text plus named attachments, becomes a JSON array of prompt
 * blocks, and which messages are refused with which error text. The fixture keeps attachment bytes
 * in a temporary folder under their SHA-256 hash, and a message refers to them by display name and
 * hash. Tests store bytes with put(), then pass the returned hash to blocks() for a result or to
 * refusal() for an error message. Tests that need a mismatching name, a link or a pipe write into
 * the folder directly. The last two tests check percent encoding and the reference pattern without
 * the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_sessions/queued_files.hpp"
#include "brelk/tov_sessions/runtime_prompt_blocks.hpp"

namespace brelk::sessions {
namespace {

using Json = nlohmann::json;
using tov::PendingMessage;
using tov::QueuedAttachment;

// The literal holds no null byte, so the std::string constructor takes it whole.
const std::string kPng = "\x89PNG\r\n\x1a\n-image-bytes";

class PromptBlocks : public ::testing::Test {
  protected:
    // Members are initialised before the constructor body runs, so folder() can already use tmp_
    // although it is declared last.
    PromptBlocks() { std::filesystem::create_directories(folder()); }

    std::filesystem::path folder() const { return tmp_ / "queued-files"; }

    // Stores the bytes under their hash; returns the reference.
    std::string put(const std::string& bytes) const {
        const std::string hash = platform::sha256_hex(bytes);
        test_support::write_text(folder() / hash, bytes);
        return hash;
    }

    // Goes through the fixture's own folder; a test that needs another folder has to call
    // prompt_blocks itself.
    Result<Json> blocks(std::string text, std::vector<QueuedAttachment> attachments) const {
        PendingMessage message;
        message.key = "k";
        message.text = std::move(text);
        message.attachments = std::move(attachments);
        return runtime::prompt_blocks(folder(), message);
    }

    // Returns an empty string when the call unexpectedly succeeds, so the caller's comparison with
    // a message fails as well. EXPECT is used because a fatal ASSERT cannot return from a function
    // with a result.
    std::string refusal(std::string text, std::vector<QueuedAttachment> attachments) const {
        const auto result = blocks(std::move(text), std::move(attachments));
        EXPECT_FALSE(result.has_value()) << (result ? result->dump() : "");
        return result ? std::string() : result.error().message;
    }

    test_support::TempDir tmp_{"brelk-prompt"};
};

// One message covers three refusals: too many files, an empty file, and too many bytes in total.
const std::string kLimits = "Choose up to 16 non-empty files totaling no more than 8 MiB.";

TEST_F(PromptBlocks, TextAndImage) {
    const std::string png = put(kPng);
    const Json image = {{"type", "image"},
                        {"mimeType", "image/png"},
                        {"data", common::text::base64_encode(kPng)},
                        {"name", "shot.png"}};
    // Text of whitespace alone yields no text block, so the image stands alone in the array.
    EXPECT_EQ(blocks("   ", {{"shot.png", png}}), Json::array({image}));
    // The whitespace test decides only whether the block exists; the text itself keeps its
    // surrounding spaces.
    EXPECT_EQ(blocks("  hello  ", {{"shot.png", png}}),
              Json::array({{{"type", "text"}, {"text", "  hello  "}}, image}));
    // A message with nothing to send is an empty array, not an error.
    EXPECT_EQ(blocks("", {}), Json::array());
    EXPECT_EQ(blocks(" \n\t", {}), Json::array());
}

TEST_F(PromptBlocks, AudioAndDocumentBlocks) {
    const std::string wav = put("RIFF-wav");
    const std::string mp3 = put("ID3-mp3");
    const std::string jpg = put("jpeg-bytes");
    const std::string pdf = put("%PDF-1.7");
    // The block type follows the extension of the display name in either case, not the content:
    // "jpeg-bytes" is no real JPEG, yet "C.JPG" becomes image/jpeg.
    const auto result =
        blocks("see", {{"a.wav", wav}, {"b.MP3", mp3}, {"C.JPG", jpg}, {"my doc (1) ü.pdf", pdf}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // One text block at index 0 and four attachments in their given order make five.
    ASSERT_EQ(result->size(), 5u);
    EXPECT_EQ((*result)[1], Json({{"type", "audio"},
                                  {"mimeType", "audio/wav"},
                                  {"data", common::text::base64_encode("RIFF-wav")},
                                  {"name", "a.wav"}}));
    EXPECT_EQ((*result)[2]["mimeType"], "audio/mpeg");
    EXPECT_EQ((*result)[3]["type"], "image");
    EXPECT_EQ((*result)[3]["mimeType"], "image/jpeg");
    // Documents nest their data as "blob" under "resource". In the URI the space becomes %20, the
    // brackets %28 and %29, and ü its two UTF-8 bytes %C3%BC, while "name" keeps the original
    // spelling.
    EXPECT_EQ((*result)[4], Json({{"type", "resource"},
                                  {"resource",
                                   {{"uri", "attachment:///my%20doc%20%281%29%20%C3%BC.pdf"},
                                    {"mimeType", "application/pdf"},
                                    {"blob", common::text::base64_encode("%PDF-1.7")}}},
                                  {"name", "my doc (1) ü.pdf"}}));
    EXPECT_FALSE((*result)[1].contains("uri"));
    EXPECT_FALSE((*result)[1].contains("resource"));
}

TEST_F(PromptBlocks, Refusals) {
    const std::string png = put(kPng);
    std::vector<QueuedAttachment> seventeen;
    // The index is appended to the bytes so that each file has its own hash and its own stored
    // file.
    for (int i = 0; i < 17; ++i)
        seventeen.push_back({"f" + std::to_string(i) + ".png", put(kPng + std::to_string(i))});
    EXPECT_EQ(refusal("x", seventeen), kLimits);
    // Dropping one leaves 16, which is exactly the limit and still accepted.
    seventeen.pop_back();
    EXPECT_TRUE(blocks("x", seventeen).has_value());

    EXPECT_EQ(refusal("x", {{"empty.png", put("")}}), kLimits);

    // 5 << 20 is 5,242,880 bytes. One such file fits under 8 MiB (8,388,608), but two make
    // 10,485,760, so the limit is on the sum.
    const std::string five_a = put(std::string(5 << 20, 'a'));
    const std::string five_b = put(std::string(5 << 20, 'b'));
    EXPECT_TRUE(blocks("", {{"a.png", five_a}}).has_value());
    EXPECT_EQ(refusal("", {{"a.png", five_a}, {"b.png", five_b}}), kLimits);

    const std::string changed = put("original");
    // The file name still holds the hash of "original" while the bytes now hash to something else;
    // only hashing the content again can reveal that.
    test_support::write_text(folder() / changed, "edited");
    EXPECT_EQ(refusal("", {{"c.png", changed}}), "The attachment has changed.");

    EXPECT_EQ(refusal("", {{"notes.txt", put("plain text")}}), "Unsupported file: notes.txt");

    // A well-formed hash that was never stored passes the pattern check and fails at the file
    // system, whose own error text is returned.
    const std::string deleted = platform::sha256_hex("gone");
    EXPECT_EQ(refusal("", {{"gone.png", deleted}}), "No such file or directory");
}

TEST_F(PromptBlocks, UppercaseReferenceMatches) {
    std::string upper = platform::sha256_hex(kPng);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The file is stored under the uppercase name so that it can be found as referenced; the
    // comparison with the computed digest then has to ignore case.
    test_support::write_text(folder() / upper, kPng);
    const auto result = blocks("", {{"shot.png", upper}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->size(), 1u);
}

TEST_F(PromptBlocks, ReferenceIsCheckedBeforeAnyRead) {
    const std::string short_ref = platform::sha256_hex(kPng).substr(0, 63);
    test_support::write_text(folder() / short_ref, kPng);  // readable, yet refused
    EXPECT_EQ(refusal("", {{"shot.png", short_ref}}), "Invalid attachment reference.");
    // The length is right at 64, so the final "g" alone causes the refusal.
    const std::string not_hex = std::string(63, 'a') + "g";
    EXPECT_EQ(refusal("", {{"shot.png", not_hex}}), "Invalid attachment reference.");
    // Three characters replace three of the hash, which keeps the length at 64 and leaves the
    // decision to the character check.
    EXPECT_EQ(refusal("", {{"shot.png", "../" + platform::sha256_hex(kPng).substr(3)}}),
              "Invalid attachment reference.");
}

TEST_F(PromptBlocks, LinksAreRefused) {
    const std::string hash = platform::sha256_hex(kPng);
    // The link target holds the very bytes the hash names, so the refusal comes from the link and
    // not from a hash mismatch.
    test_support::write_text(tmp_ / "outside.png", kPng);
    std::filesystem::create_symlink(tmp_ / "outside.png", folder() / hash);
    EXPECT_EQ(refusal("", {{"shot.png", hash}}), "Invalid file reference.");

    // The folder itself as a link.
    std::filesystem::create_directories(tmp_ / "real");
    test_support::write_text(tmp_ / "real" / hash, kPng);
    std::filesystem::create_directory_symlink(tmp_ / "real", tmp_ / "linked");
    PendingMessage message;
    message.attachments = {{"shot.png", hash}};
    // Called directly because blocks() is tied to folder().
    const auto through_link = runtime::prompt_blocks(tmp_ / "linked", message);
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error().message, "Invalid file reference.");
    // The same file through its real folder is accepted, which pins the refusal above on the
    // linked folder.
    EXPECT_TRUE(runtime::prompt_blocks(tmp_ / "real", message).has_value());
}

TEST_F(PromptBlocks, APipeInPlaceOfAFileIsRefusedWithoutWaiting) {
    const std::string hash = platform::sha256_hex(kPng);
    // A blocking open of a pipe for reading waits until a writer appears. None does here, so code
    // that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((folder() / hash).c_str(), 0600), 0);
    EXPECT_EQ(refusal("", {{"shot.png", hash}}), "Invalid file reference.");
}

TEST(PercentEncode, UnreservedBytesStay) {
    EXPECT_EQ(runtime::percent_encode("aZ09-._~"), "aZ09-._~");
    // The slash and the percent sign are encoded too, so the function suits a single path segment,
    // not a whole path.
    EXPECT_EQ(runtime::percent_encode("a b(c)/%"), "a%20b%28c%29%2F%25");
    EXPECT_EQ(runtime::percent_encode("\xC3\xBC"), "%C3%BC");
}

TEST(QueuedFiles, ReferencePattern) {
    EXPECT_TRUE(queued_files::is_reference(std::string(64, 'a')));
    // Upper and lower case digits both count, and the length must be exactly 64.
    EXPECT_TRUE(queued_files::is_reference(std::string(32, 'F') + std::string(32, '9')));
    EXPECT_FALSE(queued_files::is_reference(std::string(63, 'a')));
    EXPECT_FALSE(queued_files::is_reference(std::string(65, 'a')));
    EXPECT_FALSE(queued_files::is_reference(std::string(63, 'a') + "G"));
}

}  // namespace
}  // namespace brelk::sessions
