#include <gtest/gtest.h>

#include "brelk/tov_contracts/attachment_formats.hpp"

namespace brelk::tov {
namespace {

using Refusal = AttachmentFormats::Refusal;

TEST(AttachmentFormats, MediaTypesByExtension) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"photo.JPEG", "image/jpeg"},   {"photo.jpg", "image/jpeg"},    {"shot.PNG", "image/png"},
        {"voice.wav", "audio/wav"},     {"song.Mp3", "audio/mpeg"},     {"doc.pdf", "application/pdf"},
        {"/home/u/a.b/c.png", "image/png"}, {"archive.tar.pdf", "application/pdf"},
    };
    for (const auto& [name, mime] : cases) {
        const auto got = AttachmentFormats::mime_for(name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got, mime) << name;
    }
}

TEST(AttachmentFormats, UnsupportedFilesAreNamed) {
    for (const auto name : {".png", "photo", "notes.txt", "", "a/..", "dir/", "x.", "x.pngx"}) {
        const auto got = AttachmentFormats::mime_for(name);
        ASSERT_FALSE(got.has_value()) << name;
        EXPECT_EQ(got.error(), (Refusal{"UnsupportedFile", name})) << name;
    }
    // A name that is not valid UTF-8 is named with U+FFFD in place of the bad byte.
    EXPECT_EQ(AttachmentFormats::mime_for("bad\xff.txt").error().argument, "bad\uFFFD.txt");
}

struct LimitCase {
    std::size_t count;
    std::uint64_t total;
    std::uint64_t size;
    bool accepted;
};

TEST(AttachmentFormats, Limits) {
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
        const auto refusal = AttachmentFormats::check(c.count, c.total, c.size);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << c.count << " " << c.total << " " << c.size;
        if (refusal) {
            EXPECT_EQ(*refusal, (Refusal{"AttachmentLimits", ""}));
        }
    }
}

}  // namespace
}  // namespace brelk::tov
