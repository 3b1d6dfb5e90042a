// Request bodies and the stored conversation keep their exact bytes: the digests below
// are those of the texts a fixed conversation produced before the request path was
// reworked to lend cached messages instead of copying them.

#include <gtest/gtest.h>

#include "brelk/platform/hash.hpp"
#include "golden_conversation.hpp"

namespace brelk::session {
namespace {

std::string digest_hex(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    platform::Sha256 hash;
    hash.update(text);
    std::string out;
    for (const char c : hash.finish()) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

TEST(RequestGolden, BodiesAndStoredConversationAreByteForByteAsBefore) {
    const std::vector<std::string> expected = {
        "f33d4bc5831e2fa377b9f3ff806f4b0fde9e0c54122cdd80ad19d5ce3897618d",
        "785197cb322cda518f18d20de3b04a6cacdce2b942dc9c4f4ec210245dcd0153",
        "50bbcc550ecb8e83ccd38f7be5a74b19333acc9fcae8ec600131754fc7ee2305",
        "ca53c7ef22bd1db3dcaf65521803a5d97eac56cc3e329170c0ecdc60c421de76",
        "ba17ad89c8f89719c6fd37997fdee9ff7247c7f17a478f2eacdbc2dd3c0c589b",
        "2233329ad66e4b60209667b08505aac92e542e0e3c77e6714664cc40e1ee1f33",
        "86d99322bd2f763a6b65b9051831edfa867cb57b745eda710b0b3615f4e72d1d"};
    const auto texts = testing::golden_conversation_texts();
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(digest_hex(texts[i]), expected[i]) << "text " << i << ":\n" << texts[i];
    }
}

}  // namespace
}  // namespace brelk::session
