#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <chrono>
#include <ostream>
#include <string>

#include "open_link.hpp"
#include "reply_file_links.hpp"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace brelk::desktop {
namespace {

struct FormatCase {
    const char* name;
    const char* reply;
    const char* formatted;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, LinksWhatNamesAFile) {
    EXPECT_EQ(ReplyFileLinks::Format(QString::fromUtf8(GetParam().reply)),
              QString::fromUtf8(GetParam().formatted));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FormatTest,
    testing::Values(
        FormatCase{"PathWithLine", "see src/app.cs:12 now", "see [src/app.cs:12](src/app.cs) now"},
        FormatCase{"BackslashPath", R"(src\app.cs)", R"([src\app.cs](src/app.cs))"},
        FormatCase{"LineAndColumn", "src/a.c:3:9", "[src/a.c:3:9](src/a.c)"},
        FormatCase{"LineAnchorRange", "main.cpp#L4-L9", "[main.cpp#L4-L9](main.cpp)"},
        FormatCase{"KnownExtension", "Read README.md first", "Read [README.md](README.md) first"},
        FormatCase{"ExtensionIgnoresCase", "README.MD", "[README.MD](README.MD)"},
        FormatCase{"UnknownExtensionAlone", "notes.xyz", "notes.xyz"},
        FormatCase{"UnknownExtensionInFolder", "docs/notes.xyz",
                   "[docs/notes.xyz](docs/notes.xyz)"},
        FormatCase{"SentenceFullStop", "Edit src/main.c.", "Edit [src/main.c](src/main.c)."},
        FormatCase{"BareNameOutsideTheList", "main.c", "main.c"},
        FormatCase{"UnicodeFolder", "données/été.md",
                   "[données/été.md](donn%C3%A9es/%C3%A9t%C3%A9.md)"},
        FormatCase{"CodeSpanWithLocation", "`app.cs:12:5`", "[app.cs:12:5](app.cs)"},
        FormatCase{"CodeSpanWithSpaces", "`report final.txt`",
                   "[report final.txt](report%20final.txt)"},
        FormatCase{"CodeSpanFolderWithSpaces", "`my docs/a.txt`", "`my docs/a.txt`"},
        FormatCase{"CodeSpanCommand", "`make -j4`", "`make -j4`"},
        FormatCase{"DoubleTickCodeSpan", "``src/x.rs``", "[src/x.rs](src/x.rs)"},
        FormatCase{"LinkLabelledByCode", "[`app.cs`](src/app.cs)", "[app.cs](src/app.cs)"},
        FormatCase{"LinkKept", "[src/a.cs](src/b.cs)", "[src/a.cs](src/b.cs)"},
        FormatCase{"ImageKept", "![a](/etc/passwd.png)", "![a](/etc/passwd.png)"},
        FormatCase{"UrlKept", "https://example.org/src/app.cs", "https://example.org/src/app.cs"},
        FormatCase{"MailKept", "mailto:me@example.org", "mailto:me@example.org"},
        FormatCase{"FencedBlock", "```\nsrc/a.cs\n```\nsrc/b.cs",
                   "```\nsrc/a.cs\n```\n[src/b.cs](src/b.cs)"},
        FormatCase{"TildeFence", "~~~sh\ncat a.md\n~~~\n", "~~~sh\ncat a.md\n~~~\n"},
        FormatCase{"UnclosedFence", "x.md\n```\nsrc/a.cs\n\nsrc/b.cs",
                   "[x.md](x.md)\n```\nsrc/a.cs\n\nsrc/b.cs"},
        FormatCase{"LongerFenceDoesNotClose", "```\na.md\n````\nb.md", "```\na.md\n````\nb.md"},
        FormatCase{"IndentedLine", "    src/a.cs\n\tsrc/b.cs\nsrc/c.cs",
                   "    src/a.cs\n\tsrc/b.cs\n[src/c.cs](src/c.cs)"},
        FormatCase{"ColonBefore", "path:src/a.cs", "path:src/a.cs"},
        FormatCase{"AtBefore", "@src/a.cs", "@src/a.cs"},
        FormatCase{"DashAfter", "src/a.cs-old", "src/a.cs-old"},
        FormatCase{"ParenthesesInName", "`a (1).txt`", "`a (1).txt`"},
        FormatCase{"TwoInALine", "a.py and b/c.go", "[a.py](a.py) and [b/c.go](b/c.go)"},
        FormatCase{"Plain", "Nothing to see here.", "Nothing to see here."}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(ReplyFileLinksTest, LeavesTheTailOfAHugeReply) {
    const QString line = QStringLiteral("src/a.cs\n");
    QString reply;
    while (reply.size() < ReplyFileLinks::kMaxScanned + line.size() * 2) reply += line;
    const QString formatted = ReplyFileLinks::Format(reply);
    EXPECT_TRUE(formatted.startsWith(QStringLiteral("[src/a.cs](src/a.cs)\n")));
    EXPECT_TRUE(formatted.endsWith(QStringLiteral("\nsrc/a.cs\nsrc/a.cs\n")));
}

TEST(ReplyFileLinksTest, PathologicalReplyEndsQuickly) {
    // Long runs that the path alternative keeps backtracking over.
    const QString reply = QString(200'000, QLatin1Char('a')) + QStringLiteral("/") +
                          QString(50'000, QLatin1Char('.'));
    const auto started = std::chrono::steady_clock::now();
    const QString formatted = ReplyFileLinks::Format(reply);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(formatted.size() >= reply.size(), true);
}

TEST(ReplyFileLinksTest, MalformedTextStaysAsItIs) {
    const QString reply = QStringLiteral("src/a.cs ") + QChar(0xD800) + QStringLiteral(" src/b.cs");
    EXPECT_EQ(ReplyFileLinks::Format(reply), reply);
}

TEST(ReplyFileLinksTest, DestinationEscapesEachPart) {
    EXPECT_EQ(ReplyFileLinks::Destination(QStringLiteral(R"(a b\c#d/e%.txt)")),
              QStringLiteral("a%20b/c%23d/e%25.txt"));
}

struct LinkCase {
    const char* name;
    const char* link;
    const char* destination;  // nullptr: none
    const char* local_path;   // nullptr: none
};

class OpenLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(OpenLinkTest, ReadsTheDestination) {
    const LinkCase& c = GetParam();
    const QString link = QString::fromUtf8(c.link);
    const auto destination = OpenLink::Destination(link);
    const auto path = OpenLink::LocalPath(link);
    if (c.destination) {
        ASSERT_TRUE(destination.has_value());
        EXPECT_EQ(destination->toString(), QString::fromUtf8(c.destination));
    } else {
        EXPECT_FALSE(destination.has_value()) << destination->toString().toStdString();
    }
    if (c.local_path) {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, QString::fromUtf8(c.local_path));
    } else {
        EXPECT_FALSE(path.has_value()) << path->toStdString();
    }
    EXPECT_EQ(OpenLink::CanExecute(link), c.destination != nullptr || c.local_path != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Links, OpenLinkTest,
    testing::Values(
        LinkCase{"Web", "https://example.org/a?b=1", "https://example.org/a?b=1", nullptr},
        LinkCase{"PlainWeb", "HTTP://example.org", "http://example.org", nullptr},
        LinkCase{"Mail", "mailto:me@example.org", "mailto:me@example.org", nullptr},
        LinkCase{"Ftp", "ftp://example.org/a.txt", nullptr, nullptr},
        LinkCase{"Script", "javascript:alert(1)", nullptr, nullptr},
        LinkCase{"WebWithoutHost", "https:foo", nullptr, nullptr},
        LinkCase{"FileUri", "file:///srv/app.c", nullptr, "/srv/app.c"},
        LinkCase{"FileUriAnyCase", "FILE:///srv/My%20app.c", nullptr, "/srv/My app.c"},
        LinkCase{"FileUriWithHost", "file://server/share/app.c", nullptr, nullptr},
        LinkCase{"Relative", "src/app.cs", nullptr, "src/app.cs"},
        LinkCase{"EscapesAndFragment", "src/My%20File.cs#L10", nullptr, "src/My File.cs"},
        LinkCase{"OnlyFragment", "#top", nullptr, nullptr}, LinkCase{"Empty", "", nullptr, nullptr},
        LinkCase{"Blank", "  ", nullptr, nullptr}, LinkCase{"NetworkPath", "//x", nullptr, nullptr},
        LinkCase{"NetworkBackslashes", R"(\\server\x)", nullptr, nullptr},
        LinkCase{"EscapedNetworkPath", "%2F%2Fx", nullptr, nullptr},
        LinkCase{"Pipe", "a|b.txt", nullptr, nullptr},
        LinkCase{"ControlCharacter", "a%0Ab.txt", nullptr, nullptr},
        LinkCase{"EscapedScheme", "javascript%3Aalert(1)", nullptr, nullptr},
        // Absolute and climbing paths are names here; the shell keeps them out of the
        // project's files.
        LinkCase{"Absolute", "/etc/passwd", nullptr, "/etc/passwd"},
        LinkCase{"Climbing", "../../x", nullptr, "../../x"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(OpenLinkTest, ExecuteCallsOneSide) {
    QString launched;
    QString opened;
    auto launch = [&](const QUrl& url) { launched = url.toString(); };
    auto open = [&](const QString& path) { opened = path; };
    OpenLink::Execute(QStringLiteral("mailto:me@example.org"), launch, open);
    EXPECT_EQ(launched, QStringLiteral("mailto:me@example.org"));
    EXPECT_TRUE(opened.isEmpty());
    launched.clear();
    OpenLink::Execute(QStringLiteral("src/main.c"), launch, open);
    EXPECT_EQ(opened, QStringLiteral("src/main.c"));
    EXPECT_TRUE(launched.isEmpty());
    opened.clear();
    OpenLink::Execute(QStringLiteral("ftp://example.org/a"), launch, open);
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
}  // namespace brelk::desktop
