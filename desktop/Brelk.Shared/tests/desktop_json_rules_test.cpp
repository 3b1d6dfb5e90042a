// The desktop's JSON rules through real records: the event stream's and the
// command channel's side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "readings.hpp"
#include "record_table.hpp"

namespace brelk::desktop {
namespace {

using tov::codec::Rules;

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

void run(std::initializer_list<testing::Reading> cases) { testing::expect_readings(cases); }

TEST(DesktopJsonRules, IntegersAndNumbersInStrings) {
    run({
        {"GitDiskEntry", R"({"relativePath":"a","bytes":5000000000})",
         R"(={"relativePath":"a","bytes":5000000000})", "\"bytes\":5000000000"},
        {"GitDiskEntry", R"({"bytes":"42"})", "!expected a 64-bit integer at $.bytes",
         "\"bytes\":42"},
        {"GitDiskEntry", R"({"bytes":" 42"})", "!string \" 42\"",
         "!expected a 64-bit integer at $.bytes"},
        {"GitDiskEntry", R"({"bytes":"4x"})", "!string",
         "!string \"4x\", expected a 64-bit integer"},
        {"GitDiskEntry", R"({"bytes":""})", "!string", "!expected a 64-bit integer"},
        {"GitDiskEntry", R"({"bytes":"9223372036854775807"})", "!string",
         "\"bytes\":9223372036854775807"},
        {"GitDiskEntry", R"({"bytes":-9223372036854775808})", "\"bytes\":-9223372036854775808",
         "\"bytes\":-9223372036854775808"},
        {"GitDiskEntry", R"({"bytes":9223372036854775808})", "!expected a 64-bit integer",
         "!expected a 64-bit integer"},
        {"FileChange", R"({"added":2147483647,"removed":-2147483648})",
         "\"added\":2147483647,\"removed\":-2147483648",
         "\"added\":2147483647,\"removed\":-2147483648"},
        {"FileChange", R"({"added":2147483648})", "!invalid value", "!invalid value"},
        {"FileChange", R"({"added":"2147483648"})", "!invalid type: string",
         "!invalid value: integer `2147483648`"},
        {"FileChange", R"({"added":3.0})", "!floating point", "!floating point"},
        {"FileChange", R"({"added":3e0})", "!floating point", "!floating point"},
        {"FileChange", R"({"added":"7.0"})", "!string",
         "!floating point `7.0`, expected a 32-bit integer"},
        {"FileChange", R"({"added":"4e1"})", "!string", "!floating point"},
        {"FileChange", R"({"added":-0})", "\"added\":0", "\"added\":0"},
        {"ProviderModel", R"({"id":"m","context":"12"})", "!at $.context", "\"context\":12"},
        {"ProviderModel", R"({"id":"m","context":null})", "\"context\":null", "\"context\":null"},
        // An enumeration's integer: any 32-bit value, never a string.
        {"FileChange", R"({"kind":9})", "\"kind\":9", "\"kind\":9"},
        {"FileChange", R"({"kind":"1"})", "!at $.kind", "!at $.kind"},
        {"FileChange", R"({"kind":"Added"})", "!string \"Added\"", "!string \"Added\""},
        // Booleans are true or false only.
        {"FileChange", R"({"countsUnavailable":"true"})", "!expected a boolean",
         "!expected a boolean"},
        {"FileChange", R"({"countsUnavailable":1})", "!expected a boolean", "!expected a boolean"},
        {"FileChange", R"({"countsUnavailable":null})", "!invalid type: null",
         "!invalid type: null"},
        {"FileChange", R"({"added":null})", "!invalid type: null", "!invalid type: null"},
    });
}

TEST(DesktopJsonRules, Decimals) {
    run({
        {"UsageSummary", R"({"costUsd":1.50})", "\"costUsd\":1.50,", "\"costUsd\":1.50,"},
        {"UsageSummary", R"({"costUsd":1.5e2})", "\"costUsd\":150,", "\"costUsd\":150,"},
        {"UsageSummary", R"({"costUsd":-12E-3})", "\"costUsd\":-0.012,", "\"costUsd\":-0.012,"},
        {"UsageSummary", R"({"costUsd":"0.125"})", "!expected a decimal", "\"costUsd\":0.125,"},
        {"UsageSummary", R"({"costUsd":"1.5e2"})", "!expected a decimal", "\"costUsd\":150,"},
        {"UsageSummary", R"({"costUsd":"0.1 "})", "!expected a decimal", "!expected a decimal"},
        {"UsageSummary", R"({"costUsd":79228162514264337593543950335})",
         "\"costUsd\":79228162514264337593543950335,",
         "\"costUsd\":79228162514264337593543950335,"},
        {"UsageSummary", R"({"costUsd":-79228162514264337593543950336})", "!within its range",
         "!within its range"},
        {"UsageSummary", R"({"costUsd":7.9228162514264337593543950335})",
         "\"costUsd\":7.9228162514264337593543950335,",
         "\"costUsd\":7.9228162514264337593543950335,"},
        {"UsageSummary", R"({"costUsd":0.12345678901234567890123456789})",
         "\"costUsd\":0.1234567890123456789012345679,",
         "\"costUsd\":0.1234567890123456789012345679,"},
        {"UsageSummary", R"({"costUsd":1e-30})", "\"costUsd\":0.0000000000000000000000000000,",
         "\"costUsd\":0.0000000000000000000000000000,"},
        {"UsageSummary", R"({"costUsd":1e400})", "!out of range", "!out of range"},
        {"UsageSummary", R"({"costUsd":null})", "!invalid type: null", "!invalid type: null"},
        {"UsageSummary", R"({"costUsd":true})", "!expected a decimal at $.costUsd",
         "!expected a decimal"},
        {"SessionView", R"({"cost":null})", "\"cost\":null", "\"cost\":null"},
        {"SessionView", R"({"cost":0.10})", "\"cost\":0.10,", "\"cost\":0.10,"},
    });
}

TEST(DesktopJsonRules, BytesNullsAndCollections) {
    run({
        {"DraftAttachment", R"({"name":"a","data":"YWJj"})", R"(={"name":"a","data":"YWJj"})",
         R"(={"name":"a","data":"YWJj"})"},
        {"DraftAttachment", R"({"data":"YWJ"})", "!Invalid", "!Invalid"},
        {"DraftAttachment", R"({"data":"YW=j"})", "!Invalid", "!Invalid"},
        {"DraftAttachment", R"({"data":"YWJj\n"})", "!Invalid", "!Invalid"},
        {"DraftAttachment", R"({"data":null})", R"(={"name":"","data":""})",
         R"(={"name":"","data":""})"},
        {"SessionTask", R"({"id":null,"command":"c"})", R"(={"id":"","command":"c"})",
         R"(={"id":"","command":"c"})"},
        {"FileChange", R"({"lines":null})", "\"lines\":[]", "\"lines\":[]"},
        {"FileChange", R"({"lines":["a",null,"b"]})", "\"lines\":[\"a\",\"b\"]",
         "\"lines\":[\"a\",\"b\"]"},
        {"FileChange", R"({"lines":[1]})", "!at $.lines[0]", "!at $.lines[0]"},
        {"TovCommand", R"({"inputs":{"a":null,"B":"x"}})", "\"inputs\":{\"B\":\"x\",\"a\":\"\"}",
         "\"inputs\":{\"B\":\"x\",\"a\":\"\"}"},
        {"TovCommand", R"({"inputs":{"a":1}})", "!at $.inputs.a", "!at $.inputs.a"},
        {"ProjectView", R"({"sessions":null,"waiting":[null]})", "\"sessions\":[],\"waiting\":[]",
         "\"sessions\":[],\"waiting\":[]"},
        {"SessionView", R"({"choice":null})", "\"choice\":null", "\"choice\":null"},
        {"CommandPolicySnapshot", R"({"global":null})",
         "{\"global\":{\"schemaVersion\":", "{\"global\":{\"schemaVersion\":"},
        {"SessionView", R"({"pending":{}})", "!expected an array at $.pending",
         "!expected an array at $.pending"},
        {"SessionView", R"({"choice":[]})", "!expected an object ModelChoice",
         "!expected an object ModelChoice"},
        // Nothing is required: a record from an empty object.
        {"QuotaLimit", "{}", R"(={"used":0,"limit":0})", R"(={"used":0,"limit":0})"},
    });
}

TEST(DesktopJsonRules, KeysRepeatsAndUnknownValues) {
    run({
        {"GitDiskEntry", R"({"RELATIVEPATH":"x","Bytes":1,"bytes":2})",
         R"(={"relativePath":"x","bytes":2})", R"(={"relativePath":"x","bytes":2})"},
        {"GitDiskEntry", R"({"bytEs":1,"relative_path":"y"})", R"(={"relativePath":"","bytes":1})",
         R"(={"relativePath":"","bytes":1})"},
        // A repeated record starts again: the later object alone counts.
        {"SessionView", R"({"choice":{"provider":"a","model":"m"},"CHOICE":{"model":"n"}})",
         "\"choice\":{\"provider\":\"\",\"model\":\"n\"",
         "\"choice\":{\"provider\":\"\",\"model\":\"n\""},
        {"GitDiskEntry", R"({"x":{"a":[1,{"b":[null,true,"s",-1.5e3]}]},"bytes":3})", "\"bytes\":3",
         "\"bytes\":3"},
        {"GitDiskEntry", R"({"x":{"a":[1,{"b":[nul]}]}})", "!at $.x.a[1].b[0]",
         "!at $.x.a[1].b[0]"},
        {"GitDiskEntry", "{\"x\":" + nested(63) + ",\"bytes\":4}", "\"bytes\":4", "\"bytes\":4"},
        {"GitDiskEntry", "{\"x\":" + nested(64) + "}", "!recursion limit", "!recursion limit"},
        {"GitDiskEntry", "{\"x\":{\"odd key\":" + nested(64) + "}}", "!at $.x['odd key']",
         "!at $.x['odd key']"},
    });
}

TEST(DesktopJsonRules, MalformedTexts) {
    run({
        {"GitDiskEntry", "", "!EOF while parsing", "!EOF while parsing"},
        {"GitDiskEntry", "  \n ", "!EOF while parsing", "!EOF while parsing"},
        {"GitDiskEntry", "null", "=null", "=null"},
        {"GitDiskEntry", " null \n", "=null", "=null"},
        {"GitDiskEntry", "null null", "!trailing characters", "!trailing characters"},
        {"GitDiskEntry", R"({"bytes":1} {})", "!trailing characters", "!trailing characters"},
        {"GitDiskEntry", R"({"bytes":1,})", "!trailing comma", "!trailing comma"},
        {"GitDiskEntry", R"({"x":[1,]})", "!trailing comma", "!trailing comma"},
        {"GitDiskEntry", R"({"bytes":1}/*c*/)", "!trailing characters", "!trailing characters"},
        {"GitDiskEntry", "{//c\n\"bytes\":1}", "!key must be a string", "!key must be a string"},
        {"GitDiskEntry", R"({'bytes':1})", "!key must be a string", "!key must be a string"},
        {"GitDiskEntry", R"(["a",1])", "!expected an object GitDiskEntry",
         "!expected an object GitDiskEntry"},
        {"GitDiskEntry", R"({"bytes":01})", "!invalid number", "!invalid number"},
        {"GitDiskEntry", "{\"relativePath\":\"a\xff\"}", "!invalid unicode", "!invalid unicode"},
        {"GitDiskEntry", "{\"relativePath\":\"a\xc3\"}", "!invalid unicode", "!invalid unicode"},
        {"GitDiskEntry", R"({"relativePath":"\ud800"})", "!lone leading surrogate",
         "!lone leading surrogate"},
        {"GitDiskEntry", R"({"relativePath":"\ud800\u0041"})", "!lone leading surrogate",
         "!lone leading surrogate"},
        {"GitDiskEntry", R"({"relativePath":"\udc00"})", "!invalid unicode code point",
         "!invalid unicode code point"},
        {"GitDiskEntry", R"({"relativePath":"\ud83d\ude00"})",
         "\"relativePath\":\"\\uD83D\\uDE00\"", "\"relativePath\":\"\\uD83D\\uDE00\""},
        {"GitDiskEntry", "{\"relativePath\":\"a\tb\"}", "!control character", "!control character"},
    });
}

// The place of a failure: what was wanted, the JSON path, line and byte.
TEST(DesktopJsonRules, FailureNamesPathLineAndByte) {
    const std::string line = R"({"revision":1,"sessions":[{"id":"a","project":"p"},)"
                             "\n"
                             R"({"id":"b","project":"p","liveChars":"x"}]})";
    const auto events = TovJsonContext::ReadProjectView(line);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().message,
              "invalid type: string \"x\", expected a 32-bit integer at $.sessions[1].liveChars, "
              "line 2, byte 39");
    // The command channel reads "x" as no number either.
    const auto commands = TovWebJsonContext::Read<tov::ProjectView>(line);
    ASSERT_FALSE(commands.has_value());
    EXPECT_EQ(commands.error().message, events.error().message);
    // A host reader keeps its own form.
    EXPECT_EQ(tov::ProjectView::deserialize(line).error().message,
              "invalid type: string \"x\", expected i32 at line 2 column 39");
}

TEST(DesktopJsonRules, TextsOver64MiBFail) {
    std::string line = "\"" + std::string(64u << 20, 'a') + "\"";
    const auto read = TovJsonContext::ReadProjectView(line);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "the text is larger than 64 MiB at $, line 1, byte 0");
}

class PinnedZone {
  public:
    explicit PinnedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~PinnedZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

  private:
    std::optional<std::string> old_;
};

std::string time_case(std::string_view text) {
    return R"({"seq":1,"timestamp":")" + std::string(text) + "\"}";
}

TEST(DesktopJsonRules, DateTimes) {
    // India keeps +05:30 all year; New York changes with daylight saving.
    const PinnedZone zone("Asia/Kolkata");
    const auto at = [](const char* written) {
        return std::string("\"timestamp\":\"") + written + "\"";
    };
    run({
        {"FlowLogRow", time_case("2024-01-02T03:04:05.123456789Z"),
         at("2024-01-02T03:04:05.1234567+00:00").c_str(),
         at("2024-01-02T03:04:05.1234567+00:00").c_str()},
    });
    const std::pair<const char*, const char*> cases[] = {
        {"2024-01-02T03:04:05.12+00:00", "2024-01-02T03:04:05.12+00:00"},
        {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05+00:00"},
        {"2024-01-02T03:04:05.1000000Z", "2024-01-02T03:04:05.1+00:00"},
        {"2024-01-02T03:04:05.0Z", "2024-01-02T03:04:05+00:00"},
        {"2024-01-02T03:04:05.1234567890123456Z", "2024-01-02T03:04:05.1234567+00:00"},
        {"2024-01-02", "2024-01-01T18:30:00+00:00"},
        {"2024-01-02T03:04", "2024-01-01T21:34:00+00:00"},
        {"2024-01-02T03:04:05", "2024-01-01T21:34:05+00:00"},
        {"2024-01-02T03:04Z", "2024-01-02T03:04:00+00:00"},
        {"2024-01-02T03:04:05+14:00", "2024-01-01T13:04:05+00:00"},
        {"2024-01-02T03:04:05-14:00", "2024-01-02T17:04:05+00:00"},
        {"2024-01-02T03:04:05+05", "2024-01-01T22:04:05+00:00"},
        {"2024-01-02T03:04:05-05:30", "2024-01-02T08:34:05+00:00"},
        {"2024-01-02T24:00Z", "2024-01-03T00:00:00+00:00"},
        {"2024-12-31T24:00:00.0000000Z", "2025-01-01T00:00:00+00:00"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00"},
        {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00+00:00"},
        {"2261-12-31T23:59:59.9999999Z", "2261-12-31T23:59:59.9999999+00:00"},
    };
    for (const auto& [text, written] : cases) {
        for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
            const auto got =
                probe::find_record("FlowLogRow")->read_and_write(time_case(text), rules);
            ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
            EXPECT_NE(got->find(at(written)), std::string::npos) << text << " gave " << *got;
        }
    }
    const char* refused[] = {
        "2024-01-02T03:04:05.12345678901234567Z",  // 17 fraction digits
        "2024-01-02T03:04:05.Z",
        "2024-01-02T03:04:05+15:00",
        "2024-01-02T03:04:05+14:01",
        "2024-01-02T03:04:05+05:60",
        "2024-01-02T03:04:05+5",
        "2024-01-02T03:04:05z",
        "2024-01-02 03:04:05Z",
        "2024-01-02Z",
        "2024-01-02T03",
        "2024-01-02T3:04",
        "2024-02-30",
        "2023-02-29T00:00Z",
        "2024-13-01",
        "2024-01-02T24:00:01Z",
        "2024-01-02T24:00:00.0000001Z",
        "2024-01-02T24:01Z",
        "2024-01-02T23:60Z",
        "2024-01-02T23:59:60Z",
        "1677-12-31T23:59:59Z",
        "2262-06-01T00:00:00Z",
        "",
        "2024-1-02",
        "2024-01-02T03:04:05Z ",
        "+2024-01-02",
    };
    for (const char* text : refused) {
        for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
            const auto got =
                probe::find_record("FlowLogRow")->read_and_write(time_case(text), rules);
            ASSERT_FALSE(got.has_value()) << text << " gave " << *got;
            EXPECT_NE(got.error().message.find("at $.timestamp"), std::string::npos)
                << got.error().message;
        }
    }
    for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
        const auto null =
            probe::find_record("FlowLogRow")->read_and_write(R"({"timestamp":null})", rules);
        EXPECT_FALSE(null.has_value());
        const auto number =
            probe::find_record("FlowLogRow")->read_and_write(R"({"timestamp":1})", rules);
        EXPECT_FALSE(number.has_value());
    }
}

TEST(DesktopJsonRules, LocalTimesFollowTheZoneAtThatDate) {
    const PinnedZone zone("America/New_York");
    const std::pair<const char*, const char*> cases[] = {
        {"2024-01-15T12:00", "2024-01-15T17:00:00+00:00"},
        {"2024-07-15T12:00", "2024-07-15T16:00:00+00:00"},
        {"2024-07-15", "2024-07-15T04:00:00+00:00"},
        // Skipped by the spring change: the moment of the change.
        {"2024-03-10T02:30", "2024-03-10T07:00:00+00:00"},
        // Repeated by the autumn change: its first instant.
        {"2024-11-03T01:30", "2024-11-03T05:30:00+00:00"},
    };
    for (const auto& [text, written] : cases) {
        const auto got = probe::find_record("FlowLogRow")
                             ->read_and_write(time_case(text), Rules::desktop_events());
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
        EXPECT_NE(got->find(std::string("\"timestamp\":\"") + written + "\""), std::string::npos)
            << text << " gave " << *got;
    }
}

TEST(DesktopJsonRules, WritingEscapesAllButEightySevenCharacters) {
    std::string all;
    for (int c = 0x20; c < 0x7F; ++c) all.push_back(static_cast<char>(c));
    const tov::SessionTask task{all + "\xc3\xa9\xf0\x9f\x98\x80\b\t\n\f\r\x01\x7f" + "\xff", "<"};
    EXPECT_EQ(
        TovWebJsonContext::Write(task),
        R"({"id":" !\u0022#$%\u0026\u0027()*\u002B,-./0123456789:;\u003C=\u003E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_)"
        R"(\u0060abcdefghijklmnopqrstuvwxyz{|}~\u00E9\uD83D\uDE00\b\t\n\f\r\u0001\u007F\uFFFD","command":"\u003C"})");
    // The written text reads back to the same record (the invalid byte as U+FFFD).
    auto back = TovWebJsonContext::Read<tov::SessionTask>(TovWebJsonContext::Write(task));
    ASSERT_TRUE(back.has_value() && *back) << back.error().message;
    EXPECT_EQ((*back)->id, all + "\xc3\xa9\xf0\x9f\x98\x80\b\t\n\f\r\x01\x7f\xef\xbf\xbd");
}

TEST(DesktopJsonRules, WritingKeepsOrderNullsAndSecrets) {
    tov::TovCommand command;
    command.project = "/p";
    command.action = "provider-save";
    command.secret = tov::SecretText("sk-1");
    command.attachments = {tov::DraftAttachment{"a.txt", {'a', 'b', 'c'}}};
    command.system_instruction = true;
    const std::string body = TovWebJsonContext::Write(command);
    EXPECT_TRUE(body.starts_with(
        R"({"project":"/p","action":"provider-save","attachments":[{"name":"a.txt","data":"YWJj"}],)"
        R"("ancestry":[],"logLevel":null,"session":null,)"))
        << body;
    EXPECT_NE(body.find(R"("secret":"sk-1")"), std::string::npos);
    EXPECT_EQ(body.find("systemInstruction"), std::string::npos);
    // The host's own text forms still show only whether a secret is set.
    EXPECT_EQ(command.debug_text().find("sk-1"), std::string::npos);
    auto host = tov::TovCommand::deserialize(body);
    ASSERT_TRUE(host.has_value()) << host.error().message;
    EXPECT_EQ(host->secret.reveal(), "sk-1");
    EXPECT_FALSE(host->system_instruction);
}

}  // namespace
}  // namespace brelk::desktop
