/*
 * Pins down the record a running host publishes about itself: its exact JSON text, the shape of
 * the token and endpoint name in it, and the lifetime of the file that holds it. A scope around
 * the file object plays the life of a host, since its destructor is what removes the file.
 */
#include "base/host_instance.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;

TEST(HostInstanceRecord, SevenKeysInOrderCompact) {
    const base::HostInstance record{
        12,    1797465242000, "brelk-tov-x", std::string(43, 't'), "/b/host/brelk-tov-host",
        false, true};
    EXPECT_EQ(base::serialize_host_instance(record),
              R"({"pid":12,"started":1797465242000,"address":"brelk-tov-x","token":")" +
                  std::string(43, 't') +
                  R"(","executable":"/b/host/brelk-tov-host","draining":false,"starting":true})");
}

TEST(HostInstanceRecord, TokensAndNamesAreFresh) {
    const auto a = base::new_bearer_token();
    const auto b = base::new_bearer_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 43u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(
        a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    const auto name = base::new_endpoint_name();
    // 42 is the 10 characters of the prefix plus 32 hex digits, so the id check starts at offset
    // 10.
    EXPECT_EQ(name.size(), 42u);
    EXPECT_TRUE(name.starts_with("brelk-tov-"));
    EXPECT_TRUE(tov::local::is_hex_id(name.substr(10)));
    EXPECT_NE(name, base::new_endpoint_name());
}

TEST(HostInstanceRecord, TheFileGoesWithItsWriterOnceWritten) {
    test_support::TempDir tmp("tov-instance");
    {
        // The object owns the path only after its own successful write, so its destructor has to
        // leave another writer's file in place.
        base::HostInstanceFile unused(tmp / "host.json");
        test_support::write_text(tmp / "host.json", "someone else's");
    }
    EXPECT_TRUE(fs::exists(tmp / "host.json"));  // never written by that writer
    {
        // The data folder does not exist yet, so it has to be created on the way to the write.
        base::HostInstanceFile file(tmp / "data/host.json");
        ASSERT_TRUE(base::write_host_instance(file, base::HostInstance{}));
        EXPECT_TRUE(file.written());
        EXPECT_EQ(test_support::mode_of(tmp / "data/host.json"), 0600u);
    }
    EXPECT_FALSE(fs::exists(tmp / "data/host.json"));
}

}  // namespace
}  // namespace brelk::host
