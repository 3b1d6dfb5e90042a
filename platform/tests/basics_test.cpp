#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "brelk/platform/clock.hpp"
#include "brelk/platform/executable.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::platform {
namespace {

TEST(Uuid, IsVersionFourLowerHexWithoutHyphens) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = new_uuid_hex();
        ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Clock, Rfc3339HasMicrosecondsAndColonOffset) {
    const auto text = rfc3339_now();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2})")))
        << text;
}

TEST(Executable, PathIsAbsoluteAndExists) {
    const auto p = executable_path();
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*p));
}

}  // namespace
}  // namespace brelk::platform
