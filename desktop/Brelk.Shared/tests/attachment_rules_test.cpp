// What the composer may attach, and the feed's older background-task notices.
#include "brelk/desktop/attachment_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "brelk/desktop/background_task_notice.hpp"

namespace brelk::desktop {
namespace {

TEST(DesktopAttachmentRules, MimeForByTheLastSegmentsExtension) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Photo.PNG", "image/png"},
        {"scan.JPEG", "image/jpeg"},
        {"scan.jpg", "image/jpeg"},
        {"voice.wav", "audio/wav"},
        {"song.MP3", "audio/mpeg"},
        {"paper.pdf", "application/pdf"},
        {"/home/u/shots/a.b.Png", "image/png"},
        {"C:\\Users\\u\\paper.PDF", "application/pdf"},
        {".png", "image/png"},
        {"dir/.jpg", "image/jpeg"},
        {"archive.tar.gz", std::nullopt},
        {"image.webp", std::nullopt},
        {"README", std::nullopt},
        {"notes.", std::nullopt},
        {"dir.png/file", std::nullopt},
        {"dir.png\\file", std::nullopt},
        {"shots/", std::nullopt},
        {"", std::nullopt},
        {"x.p\xc3\xb1g", std::nullopt},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(AttachmentRules::MimeFor(path), mime) << path;
}

TEST(DesktopAttachmentRules, FormatsFailWithTheInterfaceTexts) {
    EXPECT_EQ(AttachmentFormats::MimeFor("a/Photo.PNG").value_or(""), "image/png");
    for (const char* path : {"archive.tar.gz", "notes.", "dir.png/file", "{0} {1}.txt"}) {
        const auto mime = AttachmentFormats::MimeFor(path);
        ASSERT_FALSE(mime.has_value()) << path;
        EXPECT_EQ(mime.error().kind, ErrorKind::Input);
        EXPECT_EQ(mime.error().message, std::string("Unsupported file: ") + path);
    }
    EXPECT_TRUE(AttachmentFormats::Check(15, 0, 1).has_value());
    const auto refused = AttachmentFormats::Check(16, 0, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::Input);
    EXPECT_EQ(refused.error().message,
              "Choose up to 16 non-empty files totaling no more than 8 MiB.");
}

TEST(DesktopAttachmentRules, Fits) {
    struct Case {
        std::int32_t count;
        std::int64_t total;
        std::int64_t size;
        bool fits;
    };
    const Case cases[] = {
        {15, 0, 1, true},
        {16, 0, 1, false},
        {0, 0, 0, false},
        {0, 0, -1, false},
        {0, 0, 8'388'608, true},
        {0, 1, 8'388'608, false},
        {3, 8'000'000, 388'608, true},
        {3, 8'000'000, 388'609, false},
        {1, 8'388'608, 1, false},
        {1, 8'388'609, 1, false},
        {1, INT64_MAX, 1, false},
        {0, 0, INT64_MAX, false},
        // An image passes the first check with a size of 1, whatever its file's size.
        {2, 8'388'607, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AttachmentRules::Fits(c.count, c.total, c.size), c.fits)
            << c.count << " " << c.total << " " << c.size;
        EXPECT_EQ(AttachmentFormats::Check(c.count, c.total, c.size).has_value(), c.fits);
    }
}

TEST(DesktopAttachmentRules, LegacyBackgroundTaskNotices) {
    const std::string prefix = "[Brelk Code notification] Background task ";
    const std::string id = "0123456789abcdefABCDEF0123456789";
    ASSERT_EQ(prefix.size(), 42u);
    const std::string cancelled = " was cancelled by the user. Do not restart it unless requested.";
    const std::pair<std::string, bool> cases[] = {
        {prefix + id + " (", true},
        {prefix + id + " (sleep 60) is still running.", true},
        {prefix + id + cancelled, true},
        {prefix + id + cancelled + " More.", true},
        {prefix + id, false},
        {prefix + id + " ", false},
        {prefix + "01234567-89ab-cdef-0123-456789abcdef (", false},
        {prefix + id.substr(1) + " (", false},
        {prefix + "0123456789abcdefABCDEF012345678g (", false},
        {"[brelk code notification] Background task " + id + " (", false},
        {prefix + id + " completed", false},
        {prefix + id + cancelled.substr(0, cancelled.size() - 1), false},
        {" " + prefix + id + " (", false},
        {"", false},
    };
    for (const auto& [text, notice] : cases)
        EXPECT_EQ(BackgroundTaskNotice::IsLegacy(text), notice) << text;
}

}  // namespace
}  // namespace brelk::desktop
