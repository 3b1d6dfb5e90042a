#include <gtest/gtest.h>

#include "brelk/acp/staged_attachment.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

using namespace staged_attachment;
using testing::TempDir;

using common::text::base64_encode;

std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Staging, LongDataAndBlobStringsAreStagedOthersStay) {
    TempDir dir;
    const std::string bytes = pattern_bytes(60000);
    const std::string b64 = base64_encode(bytes);  // 80,000 characters
    const std::string line = testing::Json{{"a", {{"data", b64}, {"text", b64}}},
                                           {"b", {{"blob", b64}}},
                                           {"c", {{"data", testing::Json::array({b64})}}}}
                                 .dump();
    StagingContext ctx{dir.path() / "root", {}};
    const auto value = parse_value(line, ctx);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["a"]["data"], "__brelk_staged_0__");
    EXPECT_EQ((*value)["b"]["blob"], "__brelk_staged_1__");
    EXPECT_EQ((*value)["a"]["text"], b64);
    EXPECT_EQ((*value)["c"]["data"][0], b64);
    ASSERT_EQ(ctx.table.size(), 2u);
    const auto& staged = ctx.table.at("__brelk_staged_0__");
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ((*staged)->length, bytes.size());
    EXPECT_EQ((*staged)->digest, upper(platform::sha256_hex(bytes)));
    EXPECT_EQ((*staged)->file.read_all().value(), bytes);
    const auto name = (*staged)->file.path().filename().string();
    EXPECT_TRUE(name.starts_with("brelk-stage-") && name.ends_with(".bin") &&
                name.size() == 12 + 32 + 4)
        << name;
    const auto path = (*staged)->file.path();
    EXPECT_TRUE(std::filesystem::exists(path));
    ctx.table.clear();
    EXPECT_FALSE(std::filesystem::exists(path));  // removed with its last holder

    // The plain parser gives the same value without staging.
    const auto plain = parse_plain(line);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)["a"]["data"], b64);
}

TEST(Staging, DecodingRules) {
    TempDir dir;
    const std::string bytes = pattern_bytes(70000);
    std::string b64 = base64_encode(bytes);
    std::string wrapped;
    for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
    StagingContext ctx{dir.path(), {}};
    const auto p = stage(ctx, wrapped);
    ASSERT_TRUE(ctx.table.at(p).has_value());
    EXPECT_EQ((*ctx.table.at(p))->file.read_all().value(), bytes);

    EXPECT_EQ(decode_base64("QUI="), "AB");
    EXPECT_EQ(decode_base64("QQ=="), "A");
    EXPECT_EQ(decode_base64(" Q Q\t= =\n"), "A");
    EXPECT_FALSE(decode_base64("QQ==QQ==").has_value());  // letters after padding
    EXPECT_FALSE(decode_base64("QR==").has_value());      // filler bits not zero
    EXPECT_FALSE(decode_base64("QQ").has_value());        // padding required
    EXPECT_FALSE(decode_base64("Q-==").has_value());

    const auto bad = stage(ctx, std::string(70000, 'A') + "=A");
    EXPECT_EQ(bad, "__brelk_staged_1__");
    EXPECT_EQ(ctx.table.at(bad).error(), RpcError::invalid_parameter("attachment"));
}

TEST(Staging, SizeLimits) {
    TempDir dir;
    StagingContext ctx{dir.path(), {}};
    const std::string exact = base64_encode(std::string(max_decoded_bytes, 'z'));
    ASSERT_EQ(exact.size(), max_base64_length);
    const auto ok = stage(ctx, exact);
    ASSERT_TRUE(ctx.table.at(ok).has_value());
    EXPECT_EQ((*ctx.table.at(ok))->length, max_decoded_bytes);
    ctx.table.clear();

    // One more byte fits the same text length and is refused once decoded.
    const auto one_more = stage(ctx, base64_encode(std::string(max_decoded_bytes + 1, 'z')));
    EXPECT_EQ(ctx.table.at(one_more).error(), RpcError::invalid_parameter("attachment"));
    // A longer text is refused before anything is decoded.
    const auto too_long = stage(ctx, base64_encode(std::string(max_decoded_bytes + 3, 'z')));
    EXPECT_EQ(ctx.table.at(too_long).error(), RpcError::invalid_parameter("data length"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // failed stagings leave no file
}

TEST(Staging, ParserLimits) {
    EXPECT_TRUE(parse_plain(std::string(128, '[') + std::string(128, ']')).has_value());
    EXPECT_FALSE(parse_plain(std::string(129, '[') + std::string(129, ']')).has_value());
    EXPECT_TRUE(parse_plain(" {\"a\":1} \t").has_value());
    EXPECT_FALSE(parse_plain("{\"a\":1} 2").has_value());
    EXPECT_FALSE(parse_plain("").has_value());
    EXPECT_FALSE(parse_plain("\"\xff\"").has_value());
}

}  // namespace
}  // namespace brelk::acp
