/*
 * Checks the two questions asked of an attachment: which media type its name gives, and whether it
 * still fits beside those already accepted. Both calls return either a value or an error, and the
 * tests compare the error text exactly, in English by default and in German inside a coroutine
 * whose executor carries that language.
 */
#include "brelk/tov_contracts/attachment_formats.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::tov {
namespace {

TEST(AttachmentFormats, MediaTypesByExtension) {
    // Case is ignored and only the last dot of the last path part counts, so "/home/u/a.b/c.png"
    // is a png.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"photo.JPEG", "image/jpeg"},       {"photo.jpg", "image/jpeg"},
        {"shot.PNG", "image/png"},          {"voice.wav", "audio/wav"},
        {"song.Mp3", "audio/mpeg"},         {"doc.pdf", "application/pdf"},
        {"/home/u/a.b/c.png", "image/png"}, {"archive.tar.pdf", "application/pdf"},
    };
    for (const auto& [name, mime] : cases) {
        const auto got = AttachmentFormats::mime_for(name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got, mime) << name;
    }
}

TEST(AttachmentFormats, UnsupportedFilesAreNamed) {
    // A bare ".png" has no stem and is refused. "{0}.txt" shows that a placeholder inside the name
    // comes out unchanged.
    for (const std::string_view name :
         {".png", "photo", "notes.txt", "", "a/..", "dir/", "x.", "x.pngx", "{0}.txt"}) {
        const auto got = AttachmentFormats::mime_for(name);
        ASSERT_FALSE(got.has_value()) << name;
        EXPECT_EQ(got.error().kind, ErrorKind::Input);
        EXPECT_EQ(got.error().message, "Unsupported file: " + std::string(name)) << name;
    }
    // A name that is not valid UTF-8 is named with U+FFFD in place of the bad byte.
    EXPECT_EQ(AttachmentFormats::mime_for("bad\xff.txt").error().message,
              "Unsupported file: bad\uFFFD.txt");
}

TEST(AttachmentFormats, RefusalsSpeakTheRequestLanguage) {
    boost::asio::io_context io;
    std::string unsupported, limits;
    boost::asio::co_spawn(
        tov_text::request_executor(io.get_executor(), "de"),
        [&]() -> boost::asio::awaitable<void> {
            unsupported = AttachmentFormats::mime_for("notes.txt").error().message;
            limits = AttachmentFormats::check(16, 0, 1).error().message;
            co_return;
        },
        boost::asio::detached);
    // Runs the coroutine to its end; the two strings it fills by reference are read only after
    // this.
    io.run();
    EXPECT_EQ(unsupported, tov_text::fill(*tov_text::table("de", "UnsupportedFile"), "notes.txt"));
    EXPECT_EQ(limits, *tov_text::table("de", "AttachmentLimits"));
    // Rules out a German entry that merely repeats the English one.
    EXPECT_NE(limits, *tov_text::table("en", "AttachmentLimits"));
}

struct LimitCase {
    // Attachments already accepted, without the new one.
    std::size_t count;
    // Bytes those attachments take together.
    std::uint64_t total;
    std::uint64_t size;
    bool accepted;
};

TEST(AttachmentFormats, Limits) {
    // The row starting at kMiB8 + 5 matters because the numbers are unsigned: limit minus total
    // would wrap to a huge value there, and a size of 1 would seem to fit.
    constexpr std::uint64_t kMiB8 = 8'388'608;
    const std::vector<LimitCase> cases = {
        {0, 0, 1, true},
        {15, 0, 1, true},            // the 16th attachment
        {16, 0, 1, false},           // a 17th
        {0, 0, 0, false},            // an empty file
        {3, kMiB8 - 10, 10, true},   // exactly 8 MiB together
        {3, kMiB8 - 10, 11, false},  // one byte over
        {0, 0, kMiB8, true},
        {0, 0, kMiB8 + 1, false},
        {1, kMiB8, 1, false},
        {1, kMiB8 + 5, 1, false},  // already above the limit
    };
    for (const auto& c : cases) {
        const auto checked = AttachmentFormats::check(c.count, c.total, c.size);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.count << " " << c.total << " " << c.size;
        if (!checked) {
            EXPECT_EQ(checked.error(),
                      Error::input(std::string(*tov_text::table("en", "AttachmentLimits"))));
        }
    }
}

}  // namespace
}  // namespace brelk::tov
