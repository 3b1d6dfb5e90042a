// One field table under the host's rules and the desktop's: per-side keys,
// omissions, computed members and the desktop's values for absent keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov::codec {
namespace {

// A small record whose fields between them use each flag of the table below.
struct Sample {
    std::string id;
    std::string state;  // the host leaves it empty; the desktop reads "idle" when absent
    bool trusted = false;
    std::int32_t count = 0;
    std::optional<std::int32_t> kind;
    std::optional<std::string> host_note;
    std::vector<std::string> tags;

    // Derived from id and count with no storage of its own, so it can be written but has nothing
    // to read into.
    std::string label() const { return id + "#" + std::to_string(count); }
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Start values for the desktop reader; they differ from the member initializers above, which the
// host's reads show.
void desktop_defaults(Sample& s) {
    s.state = "idle";
    s.trusted = true;
}

// The order here is the order of the written keys and, for the host, of the places in the array
// form. Moving an entry therefore changes both.
constexpr Field kSample[] = {
    field<&Sample::id>("id", required),
    field<&Sample::state>("state"),
    field<&Sample::trusted>("trusted"),
    field<&Sample::count>("count", omit_when_empty),
    field<&Sample::kind>("kind", desktop_omit_when_empty | enum_number),
    field<&Sample::host_note>("hostNote", host_only),
    computed<&Sample::label>("label", desktop_only),
    field<&Sample::tags>("tags"),
};
constexpr RecordSpec kSampleSpec{"Sample", kSample, defaults<Sample, &desktop_defaults>};

BRELK_TOV_CODEC_NESTED(Sample, kSampleSpec)

std::string write(const Sample& s, Rules rules) {
    std::string out;
    Writer w(out, rules);
    write_json(w, s);
    return out;
}

// Success needs the whole text to be one record, so anything after it is a failure too. A partly
// filled Sample is dropped, and error is written only on failure.
std::optional<Sample> read(std::string_view text, Rules rules, std::string* error = nullptr) {
    Reader r(text, rules);
    Sample s;
    if (read_json(r, s) && r.expect_end()) return s;
    if (error) *error = r.message();
    return std::nullopt;
}

TEST(CodecRules, EachSideWritesItsOwnKeys) {
    const Sample s{"a", "", false, 0, std::nullopt, "note", {}};
    // The two sides omit different empties: the host drops the zero count but writes kind as null,
    // while the desktop writes the zero count and drops kind.
    EXPECT_EQ(write(s, Rules::host()),
              R"({"id":"a","state":"","trusted":false,"kind":null,"hostNote":"note","tags":[]})");
    EXPECT_EQ(write(s, Rules::desktop_commands()),
              R"({"id":"a","state":"","trusted":false,"count":0,"label":"a#0","tags":[]})");
    // With count and kind set, neither is omitted. The empty host note still shows as null, as
    // host_only limits the side and not the value.
    const Sample set{"a", "x", true, 2, 7, std::nullopt, {"t"}};
    EXPECT_EQ(
        write(set, Rules::host()),
        R"({"id":"a","state":"x","trusted":true,"count":2,"kind":7,"hostNote":null,"tags":["t"]})");
    EXPECT_EQ(
        write(set, Rules::desktop_events()),
        R"({"id":"a","state":"x","trusted":true,"count":2,"kind":7,"label":"a#2","tags":["t"]})");
}

TEST(CodecRules, AbsentKeysTakeEachSidesDefaults) {
    // The id is required by the host alone; the desktop accepts its absence and leaves it empty.
    EXPECT_EQ(*read("{}", Rules::desktop_events()),
              (Sample{"", "idle", true, 0, std::nullopt, std::nullopt, {}}));
    std::string error;
    EXPECT_FALSE(read("{}", Rules::host(), &error));
    EXPECT_EQ(error, "missing field `id` at line 1 column 2");
    EXPECT_EQ(*read(R"({"id":"a"})", Rules::host()),
              (Sample{"a", "", false, 0, std::nullopt, std::nullopt, {}}));
}

TEST(CodecRules, KeysOfTheOtherSideAreSkipped) {
    // The desktop skips the host's key and every computed one; the host skips the desktop's.
    const auto desktop = read(R"({"ID":"a","hostNote":"n","label":"x","Label":{"deep":[1]}})",
                              Rules::desktop_commands());
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->id, "a");
    EXPECT_FALSE(desktop->host_note);
    const auto host = read(R"({"Id":"a","hostNote":"n","label":"x"})", Rules::host());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->host_note, "n");
}

TEST(CodecRules, RepeatsAndNulls) {
    std::string error;
    // The host refuses a repeated key, while on the desktop the last one wins, even in another
    // spelling.
    EXPECT_FALSE(read(R"({"id":"a","id":"b"})", Rules::host(), &error));
    EXPECT_EQ(error, "duplicate field `id` at line 1 column 14");
    EXPECT_EQ(read(R"({"id":"a","ID":"b","tags":["x"],"tags":null})", Rules::desktop_events())->id,
              "b");
    // A later null empties the list instead of leaving the earlier items in place.
    EXPECT_TRUE(read(R"({"tags":["x"],"tags":null})", Rules::desktop_events())->tags.empty());
    EXPECT_FALSE(read(R"({"id":null})", Rules::host(), &error));
    EXPECT_EQ(read(R"({"id":null})", Rules::desktop_events())->id, "");
    // The array form is the host's alone.
    EXPECT_EQ(read(R"(["a","s"])", Rules::host())->state, "s");
    // The desktop's computed key takes no place in it.
    EXPECT_EQ(*read(R"(["a","s",true,2,7,"n",["t"]])", Rules::host()),
              (Sample{"a", "s", true, 2, 7, "n", {"t"}}));
    // The table has eight entries but the array seven places, so the label is one too many. Column
    // 29 is the first character of that extra element.
    EXPECT_FALSE(read(R"(["a","s",true,2,7,"n",["t"],"a#2"])", Rules::host(), &error));
    EXPECT_EQ(error, "trailing characters at line 1 column 29");
    EXPECT_FALSE(read(R"(["a","s"])", Rules::desktop_events(), &error));
    // The desktop words its errors differently: a path from $, then a line and a byte.
    EXPECT_EQ(error, "invalid type: sequence, expected an object Sample at $, line 1, byte 1");
}

TEST(CodecRules, EnumerationsNeverComeAsStrings) {
    // The desktop takes a number in quotes for a plain integer field.
    EXPECT_EQ(read(R"({"count":"3"})", Rules::desktop_commands())->count, 3);
    std::string error;
    // The enum_number flag switches that off for kind. Byte 11 is the closing quote of the value.
    EXPECT_FALSE(read(R"({"kind":"3"})", Rules::desktop_commands(), &error));
    EXPECT_EQ(error,
              "invalid type: string \"3\", expected a 32-bit integer at $.kind, line 1, byte 11");
    // The rule holds only for that key.
    EXPECT_EQ(read(R"({"kind":3,"count":"4"})", Rules::desktop_commands())->count, 4);
    // The lowest 32-bit value must pass, as it has no positive counterpart in that width.
    EXPECT_EQ(read(R"({"kind":-2147483648})", Rules::desktop_events())->kind, -2147483648);
}

}  // namespace
}  // namespace brelk::tov::codec
