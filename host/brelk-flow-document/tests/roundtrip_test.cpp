/*
 * Checks that a flow document written as YAML or as JSON reads back equal to what was written.
 * Documents come from two sources: files in a corpus directory that read_flow accepts, and random
 * ones that TextMaker fills with awkward text and numbers. Both tests hand each document to
 * expect_round_trip once per form, and that helper does the writing, reading and comparing. The
 * generator runs from one fixed seed, and its draws share one engine, so adding or moving a draw
 * changes every value drawn after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/document.hpp"
#include "read_flow_check.hpp"

namespace brelk::flow {
namespace {

// Both calls of read_flow here pass this fixed time, so no result depends on the clock. Its
// fraction is a whole 250 milliseconds, which truncation to milliseconds leaves unchanged.
const Timestamp kRoundtripNow{std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}},
                              250'000'000};

// Binary mode keeps line endings as stored, so a carriage return in a corpus file reaches the
// reader. A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lists the directory's direct entries without descending into subdirectories. A missing directory
// throws from the iterator and fails the test.
std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(BRELK_FLOW_FUZZ_CORPUS))
        files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes failures appear in the same order
    // on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Writes the document in the given form and reads it back.
void expect_round_trip(FlowDocument doc, FlowFormat format, const std::string& label) {
    // The document was taken by value, so setting the form here leaves the caller's copy alone and
    // the same document can be passed again for the other form.
    doc.format = format;
    const auto text = document::write_flow(doc);
    // A failed ASSERT leaves only this helper. The calling test goes on, which is why the
    // generated test looks at HasFailure after its two calls.
    ASSERT_TRUE(text) << label << ": " << text.error().message;
    ASSERT_TRUE(text->ends_with('\n')) << label;
    ASSERT_EQ(text->find('\r'), std::string::npos) << label;
    const auto again = document::read_flow(*text, kRoundtripNow);
    ASSERT_TRUE(again) << label << ": " << again.error().message << "\n" << *text;
    // The text is already written, so doc can be moved from; nothing below may use it again.
    FlowDocument expected = std::move(doc);
    // The YAML form is expected to keep milliseconds only: a fraction of 1'234'567 comes back as
    // 1'000'000. JSON gets no such allowance and must keep the full fraction.
    if (format == FlowFormat::yaml) {
        expected.metadata.createdAt = expected.metadata.createdAt.truncated_to_millis();
        expected.metadata.modifiedAt = expected.metadata.modifiedAt.truncated_to_millis();
    }
    // The read-back document must have this flag false, whatever the source document held.
    expected.UiOmitted = false;
    EXPECT_EQ(*again, expected) << label << "\n" << *text;
    // Writing the read-back document gives the same bytes.
    EXPECT_EQ(document::write_flow(*again).value_or(""), *text) << label;
}

TEST(RoundTrip, CorpusDocumentsReadBackInBothForms) {
    int read = 0;
    for (const auto& path : corpus()) {
        // The form is expected to follow the path: one containing ".json." must read as JSON, any
        // other as YAML.
        const auto doc = document::read_flow(read_file(path), kRoundtripNow);
        // A corpus file may be one that the reader rejects; it is skipped, not counted as a
        // failure.
        if (!doc) continue;
        ++read;
        // The form read is the form written.
        EXPECT_EQ(doc->format, path.string().find(".json.") != std::string::npos ? FlowFormat::json
                                                                                 : FlowFormat::yaml)
            << path;
        expect_round_trip(*doc, FlowFormat::yaml, path.filename().string() + " as YAML");
        expect_round_trip(*doc, FlowFormat::json, path.filename().string() + " as JSON");
    }
    // Since rejected files are skipped, this lower bound keeps the test from passing when almost
    // nothing was read.
    EXPECT_GE(read, 4);
}

// Random texts built from the pieces the writer quotes, escapes or folds.
class TextMaker {
  public:
    // The engine's sequence for a seed is fixed by the standard, but the distributions' results
    // are not, so another standard library may generate other documents.
    explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

    // Joins between zero and max_pieces random pieces, both ends included, so the result may be
    // empty. The limit counts pieces, not bytes: four times "{{x.y}}" is 28 bytes. Neighbours can
    // also form new sequences, such as "\r" followed by "\n".
    std::string text(std::size_t max_pieces) {
        // Built once and shared by all calls. The last piece uses the count constructor because a
        // "\0" literal would convert to a string of length zero.
        static const std::vector<std::string> pieces{"a",
                                                     "Z9",
                                                     " ",
                                                     "\n",
                                                     "\r",
                                                     "\t",
                                                     "\r\n",
                                                     "#",
                                                     ": ",
                                                     "- ",
                                                     "\"",
                                                     "'",
                                                     "\\",
                                                     "\x01",
                                                     "\x7f",
                                                     "\u0085",
                                                     "\u00a0",
                                                     "\u2028",
                                                     "\u2029",
                                                     "\uFEFF",
                                                     "\uFFFE",
                                                     "\uFFFF",
                                                     "\xC3\xA9",
                                                     "\xF0\x9F\x98\x80",
                                                     "|",
                                                     ">",
                                                     "{{x.y}}",
                                                     "}",
                                                     "null",
                                                     "~",
                                                     "yes",
                                                     "0.1",
                                                     "&a",
                                                     "*a",
                                                     "!",
                                                     "%",
                                                     "@",
                                                     "`",
                                                     "in.value",
                                                     "-",
                                                     ".",
                                                     "_",
                                                     std::string(1, '\0')};
        std::string out;
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_pieces)(rng_);
        for (std::size_t i = 0; i < n; ++i)
            out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng_)];
        return out;
    }

    // Draws again until the id is usable, since text may return nothing but whitespace, or nothing
    // at all.
    std::string id() {
        std::string s;
        do s = text(4);
        while (common::text::is_blank(s) || s == "var" || s == "secret");
        return s;
    }

    double coordinate() {
        switch (std::uniform_int_distribution<int>(0, 5)(rng_)) {
            case 0:
                return 0.0;
            case 1:
                // Plain comparison treats -0.0 and 0.0 as equal, so a lost sign could show up only
                // in the comparison of the written texts.
                return -0.0;
            case 2:
                return std::numeric_limits<double>::denorm_min();
            case 3:
                return std::uniform_int_distribution<int>(-5000, 5000)(rng_);
            case 4:
                // Spreads the exponent widely to exercise number formatting. The size stays at or
                // below 2 to the power 1000, which a double can hold, so the value is finite. The
                // two draws are function arguments, so their order is up to the compiler.
                return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_),
                                  std::uniform_int_distribution<int>(-1000, 1000)(rng_));
            default:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
        }
    }

    std::mt19937& rng() { return rng_; }

  private:
    std::mt19937 rng_;
};

TEST(RoundTrip, GeneratedDocumentsReadBackInBothForms) {
    TextMaker make(20261217);
    for (int round = 0; round < 400; ++round) {
        FlowDocument doc;
        // The loop below redraws until trimming changes nothing, so the document id has no outer
        // whitespace. Node ids further down are not held to this.
        doc.metadata.id = make.id();
        while (common::text::trim(doc.metadata.id) != doc.metadata.id) doc.metadata.id = make.id();
        // The two conditions together cover each combination: round 0 has only a description,
        // round 1 only a name, round 2 both and round 3 neither.
        if (round % 3 != 0) doc.metadata.name = make.text(6);
        if (round % 2 == 0) doc.metadata.description = make.text(12);
        doc.metadata.createdAt =
            Timestamp{std::chrono::sys_seconds{std::chrono::seconds{round * 7919LL}},
                      static_cast<std::uint32_t>(round * 1234567LL % 1000000000LL)};
        // With this fraction, truncating gives 999'000'000 while rounding would carry into the
        // next second, so the YAML comparison tells the two apart.
        doc.metadata.modifiedAt = Timestamp{
            std::chrono::sys_seconds{std::chrono::seconds{253'402'300'799LL - round}}, 999'999'999};
        for (int v = 0; v < round % 4; ++v) doc.variables["v" + std::to_string(v)] = make.text(8);
        std::vector<std::string> ids;
        for (int n = 0; n < round % 5; ++n) {
            const std::string id = make.id();
            ParameterMap params;
            params["template"] = make.text(10);
            // A parameter that is present but null must stay distinct from one that is absent, so
            // every second node has one.
            if (n % 2 == 0) params["placeholder"] = std::nullopt;
            // Only ids the graph accepted are kept, so a refused node, such as one with a repeated
            // id, never becomes the end of a connection.
            if (doc.graph.add_node(id, "text.format", params,
                                   Position{make.coordinate(), make.coordinate()}))
                ids.push_back(id);
        }
        // Links the nodes in a chain; writing the bound as i + 1 avoids wrapping below zero when
        // ids is empty. At most four nodes give three connections, so the leading digit keeps
        // their ids distinct whatever text follows. Connection 1 gets capacity 0 and the others
        // none, so zero must not be read back as absent.
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            ASSERT_TRUE(doc.graph.add_connection(
                std::to_string(i) + make.text(3), ids[i], "result", ids[i + 1], "in1",
                i % 2 ? std::optional<std::int32_t>(static_cast<std::int32_t>(i) - 1)
                      : std::nullopt));
        }
        const std::string label = "round " + std::to_string(round);
        expect_round_trip(doc, FlowFormat::yaml, label + " as YAML");
        expect_round_trip(doc, FlowFormat::json, label + " as JSON");
        // Stops at the first failing round, whose label and text are enough to find the document;
        // later rounds would only add output.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace brelk::flow
