/*
 * Supplies strings that are hard to write as JSON text, in UTF-8 and not, and keeps bytes in
 * fixture files. With BRELK_WRITE_FIXTURES set to 1, stored_bytes() writes the caller's bytes to
 * the named file and hands the same bytes back, so a comparison with them then holds by itself;
 * otherwise it returns what the file has.
 */
#include "brelk/test_support/json_text_fixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brelk::test_support {

std::vector<std::string> json_text_corpus() {
    std::vector<std::string> texts;
    std::string controls;
    for (int c = 0; c < 0x20; ++c) {
        // The form with a count is needed for the zero byte, which as a C string would give an
        // empty text.
        texts.emplace_back(1, static_cast<char>(c));
        controls.push_back(static_cast<char>(c));
    }
    controls.push_back('\x7F');
    texts.emplace_back("\x7F");
    // All the control characters at once, between two letters, so that a writer also has to go
    // from plain text to escapes and back.
    texts.push_back("a" + controls + "z");
    std::string printable;
    for (int c = 0x20; c < 0x7F; ++c) printable.push_back(static_cast<char>(c));
    texts.push_back(printable);
    for (const char* text : {
             "",
             "\"",
             "\\",
             "/",
             "say \"hi\" to C:\\work\\",
             "</script>",
             "&'+<>`",
             "line one\nline two\r\n\ttabbed",
             // Non-ASCII: two, three and four bytes, the C1 controls, the line and paragraph
             // separators, the byte order mark, the replacement character and the last ones.
             "\u00E9t\u00E9",
             "\u20AC 5",
             "\xC2\x80\xC2\x9F\xC2\xA0",
             "\u2028\u2029",
             "\uFEFFbom",
             "\uFFFD",
             "\xEF\xBF\xBE\xEF\xBF\xBF",
             "\U00010000",
             "\U0001F600 smile",
             "\U0010FFFF",
             "Gr\u00FC\u00DFe, \u4E16\u754C \U0001F30D",
             // Not UTF-8.
             "\x80",
             "a\xBFz",
             "\xC0\xAF",
             "\xC1\xBF",
             "\xE0\x80\x80",
             "\xED\xA0\x80",
             "\xED\xBF\xBF",
             "\xED\xA0\xBD\xED\xB8\x80",
             "\xE2\x82",
             "cut\xE2\x82",
             "\xF0\x9F\x98",
             "\xF4\x90\x80\x80",
             "\xF5\x80",
             "\xFE\xFF",
             "x\xC3(y",
             "\xE2\x28\xA1",
         }) {
        // The length is found by the ending zero, so a text with a zero byte inside cannot be put
        // in the list above.
        texts.emplace_back(text);
    }
    return texts;
}

// Throws when the file cannot be opened, so a missing fixture is not taken for an empty one.
std::string stored_bytes(std::string_view name, std::string_view written) {
    const std::filesystem::path path = std::filesystem::path(BRELK_JSON_TEXT_FIXTURES) / name;
    const char* write = std::getenv("BRELK_WRITE_FIXTURES");
    if (write != nullptr && std::string_view(write) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(written.data(), static_cast<std::streamsize>(written.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
        return std::string(written);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace brelk::test_support
