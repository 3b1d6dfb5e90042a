#include "brelk/desktop/desktop_web_json_context.hpp"

#include <gtest/gtest.h>

namespace brelk::desktop {
namespace {

const DesktopWebJsonContext& context = DesktopWebJsonContext::Default;

template <class T>
T read(std::string_view text) {
    auto r = context.Read<T>(text);
    EXPECT_TRUE(r && *r) << text << (r ? "" : ": " + r.error().message);
    return r && *r ? **r : T{};
}

TEST(DesktopWebJsonContext, WritesKeysInOrderWithNulls) {
    EXPECT_EQ(context.Write(EventPayload{}), R"({"properties":{}})");
    EXPECT_EQ(
        context.Write(Envelope{"track", EventPayload{"start", "p1", {{"b", "2"}, {"a", "1"}}}}),
        R"({"type":"track","payload":{"name":"start","profileId":"p1","properties":{"a":"1","b":"2"}}})");
    EXPECT_EQ(context.Write(Activation{}), R"({"project":null})");
    EXPECT_EQ(context.Write(TestRegistration{true, "/b/desktop/Brelk.Tov"}),
              R"({"enabled":true,"exe":"/b/desktop/Brelk.Tov"})");
    EXPECT_EQ(
        context.Write(Manifest{"/src", "1.2", {{"a", 1024, 5}}}),
        R"({"source":"/src","version":"1.2","files":[{"name":"a","size":1024,"modified":5}]})");
    const DesktopCrashMarker marker{"UnhandledException", "io", "system_error", "0.1.0",
                                    tov::codec::UtcTime(std::chrono::seconds(1700000000))};
    EXPECT_EQ(context.Write(marker),
              R"({"source":"UnhandledException","category":"io","exceptionType":"system_error",)"
              R"("appVersion":"0.1.0","timestampUtc":"2023-11-14T22:13:20+00:00"})");
    EXPECT_EQ(read<DesktopCrashMarker>(context.Write(marker)), marker);
}

TEST(DesktopWebJsonContext, ReadsTolerantly) {
    EXPECT_EQ(read<Activation>(R"({"Project":"/p"})").Project, "/p");
    EXPECT_EQ(read<SourceFile>(R"({"name":"a","size":"1024","extra":{"x":[1]}})").Size, 1024);
    const auto placement = read<WindowPlacement>(R"({"x":3,"y":4,"height":600})");
    EXPECT_EQ(placement, (WindowPlacement{3, 4, 0, 600, false}));
    EXPECT_FALSE(context.Read<WindowPlacement>(R"({"x":1.5})"));
    EXPECT_FALSE(context.Read<TestRegistration>(R"({"enabled":null})"));
    EXPECT_FALSE(context.Read<TestRegistration>(R"({"enabled":true,})"));
    EXPECT_FALSE(context.Read<TestRegistration>("{/*c*/}"));
    auto none = context.Read<Activation>("null");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

TEST(DesktopWebJsonContext, ProjectsKeepTheirOrderAndKeys) {
    const auto ws = read<WorkspaceTabs>(
        R"({"projects":{"/b":{},"/A":{"items":[{"kind":"k","id":"i"}]},"/b":{"selected":{"kind":"s","id":"t"}}}})");
    std::vector<std::string> keys;
    for (const auto& [key, tabs] : ws.Projects) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/b", "/A"}));
    EXPECT_EQ(ws.Projects.find("/b")->Selected, TabKey("s", "t"));
    EXPECT_EQ(context.Write(ws).find(
                  R"("projects":{"/b":{"items":[],"selected":{"kind":"s","id":"t"}},"/A":)"),
              std::string(R"({"project":null,)").size());
}

}  // namespace
}  // namespace brelk::desktop
