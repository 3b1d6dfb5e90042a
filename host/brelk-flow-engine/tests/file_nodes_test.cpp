#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::TempDir;

class FileNodes : public ::testing::Test {
  protected:
    NodeOutcome run(std::string type, ParameterMap parameters, const test::Inputs& inputs = {}) {
        return test::run(std::move(type), std::move(parameters), inputs, base(), context);
    }
    std::string base() const { return tmp.path().string(); }
    std::string at(std::string_view relative) const { return (tmp.path() / relative).string(); }

    TempDir tmp{"flow-files"};
    test::PooledContext pooled;
    const RunContext& context = pooled.context;
};

TEST_F(FileNodes, ReadChecksPathEncodingAndKind) {
    test_support::write_text(tmp / "hello.txt", "hi");
    struct Case {
        ParameterMap parameters;
        test::Inputs inputs;
        std::string error;
        std::string content;
    };
    const std::vector<Case> cases = {
        {{{"path", "hello.txt"}}, {}, "", "hi"},
        {{{"path", "hello.txt"}, {"encoding", " BASE64 "}}, {}, "", "aGk="},
        {{{"path", "hello.txt"}, {"encoding", "UTF8"}},
         {},
         "encoding must be 'utf-8' or 'base64', got 'utf8'",
         ""},
        {{{"path", "missing"}}, {{"path", "hello.txt"}}, "", "hi"},
        {{{"path", "hello.txt"}}, {{"path", " "}}, "path is required", ""},
        {{}, {}, "path is required", ""},
        {{{"path", "nope.txt"}}, {}, "file not found: " + at("nope.txt"), ""},
        {{{"path", "hello.txt/x"}}, {}, "file not found: " + at("hello.txt/x"), ""},
        {{{"path", "."}}, {}, "path is a directory: " + at("."), ""},
        {{{"path", at("hello.txt")}}, {}, "", "hi"},
    };
    for (const auto& c : cases) {
        const auto outcome = run("file.read", c.parameters, c.inputs);
        EXPECT_EQ(test::error_of(outcome), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(test::value_of(outcome, "content"), c.content);
        }
    }
}

TEST_F(FileNodes, ReadLimitAndDecoding) {
    constexpr std::size_t limit = 10'485'760;
    test_support::write_text(tmp / "exact.bin", std::string(limit, 'a'));
    test_support::write_text(tmp / "over.bin", std::string(limit + 1, 'a'));
    EXPECT_EQ(test::value_of(run("file.read", {{"path", "exact.bin"}}), "content")
                  .get_ref<const std::string&>()
                  .size(),
              limit);
    EXPECT_EQ(run("file.read", {{"path", "over.bin"}}).error,
              "file too large: 10485761 bytes (max 10485760)");

    test_support::write_text(tmp / "bom.txt", "\xEF\xBB\xBFok \xFF!");
    EXPECT_EQ(test::value_of(run("file.read", {{"path", "bom.txt"}}), "content"),
              "ok \xEF\xBF\xBD!");
    EXPECT_EQ(
        test::value_of(run("file.read", {{"path", "bom.txt"}, {"encoding", "base64"}}), "content"),
        "77u/b2sg/yE=");

    // Without a blocking pool the work runs on the calling thread.
    EXPECT_EQ(test::value_of(test::run("file.read", {{"path", "bom.txt"}}, {}, base()), "content"),
              "ok \xEF\xBF\xBD!");
}

TEST_F(FileNodes, WriteCases) {
    struct Case {
        ParameterMap parameters;
        test::Inputs inputs;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"path", "out.txt"}, {"content", "param"}}, {}, "content input is required"},
        {{{"path", "out.txt"}, {"append", "yes"}},
         {{"content", "x"}},
         "append must be 'true' or 'false', got 'yes'"},
        {{{"path", "out.txt"}, {"createDirectories", "1"}},
         {{"content", "x"}},
         "createDirectories must be 'true' or 'false', got '1'"},
        {{{"path", "-"}, {"encoding", "base64"}},
         {{"content", "not base64!"}},
         "content is not valid base64"},
        {{{"path", "a/b/c.txt"}},
         {{"content", "x"}},
         "parent directory does not exist: " + at("a/b")},
        {{{"path", "."}}, {{"content", "x"}}, "path is a directory: " + at(".")},
        {{{"path", "  "}}, {{"content", "x"}}, "path is required"},
        {{{"path", "f.txt"}, {"encoding", "latin1"}},
         {{"content", "x"}},
         "encoding must be 'utf-8' or 'base64', got 'latin1'"},
    };
    for (const auto& c : cases) {
        const auto outcome = run("file.write", c.parameters, c.inputs);
        EXPECT_EQ(test::error_of(outcome), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.txt"));
}

TEST_F(FileNodes, WriteStoresAppendsAndPassesThrough) {
    const auto written = run("file.write", {{"path", "a/b/c.txt"}, {"createDirectories", "TRUE"}},
                             {{"content", "one"}});
    EXPECT_EQ(test::value_of(written, "path"), at("a/b/c.txt"));
    EXPECT_EQ(test_support::read_text(tmp / "a/b/c.txt"), "one");

    ASSERT_FALSE(run("file.write", {{"path", "log.txt"}, {"append", "true"}}, {{"content", "1\n"}})
                     .failed_flag);
    ASSERT_FALSE(run("file.write", {{"path", "log.txt"}, {"append", " True "}}, {{"content", 2}})
                     .failed_flag);
    EXPECT_EQ(test_support::read_text(tmp / "log.txt"), "1\n2");
    ASSERT_FALSE(
        run("file.write", {{"path", "log.txt"}}, {{"content", json{{"k", 1.0}}}}).failed_flag);
    EXPECT_EQ(test_support::read_text(tmp / "log.txt"), R"({"k":1.0})");

    ASSERT_FALSE(run("file.write", {{"path", "bin"}, {"encoding", "base64"}}, {{"content", "aGk="}})
                     .failed_flag);
    EXPECT_EQ(test_support::read_text(tmp / "bin"), "hi");

    const auto passed =
        run("file.write", {{"path", " - "}, {"encoding", "base64"}}, {{"content", "aGk="}});
    EXPECT_EQ(passed.values(), (PortValues{{"content", "aGk="}}));
    EXPECT_FALSE(std::filesystem::exists(tmp / "-"));

    // The input port names the file before the parameter does.
    const auto by_port =
        run("file.write", {{"path", "param.txt"}}, {{"path", "port.txt"}, {"content", ""}});
    EXPECT_EQ(test::value_of(by_port, "path"), at("port.txt"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "port.txt"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "param.txt"));

    // A parent that exists as a file cannot be created.
    const auto blocked = run("file.write", {{"path", "log.txt/x/y"}, {"createDirectories", "true"}},
                             {{"content", "z"}});
    EXPECT_EQ(blocked.error, "could not create directory: " + at("log.txt/x"));
}

}  // namespace
}  // namespace brelk::flow
