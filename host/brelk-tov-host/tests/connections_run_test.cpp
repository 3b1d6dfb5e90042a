// The provider connections through the host's real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "brelk/platform/private_dir.hpp"
#include "brelk/test_support/host_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::HostBundle;
using test_support::HostRun;
using test_support::read_text;

TEST(HostConnections, ADamagedProvidersFileIsSetAsideAndTheHostServes) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    // The folder must be private before the start, because the host refuses one that is open to
    // others.
    ASSERT_TRUE(platform::ensure_private_dir(bundle.data_dir()));
    test_support::write_text(bundle.data_dir() / "providers.json", "{bad");
    // Has the form of a temporary file left by an interrupted write; the start must delete it,
    // which the .tmp check in the loop below proves.
    test_support::write_text(
        bundle.data_dir() / ".providers.json.0123456789abcdef0123456789abcdef.tmp", "x");
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    ASSERT_TRUE(host->wait_serving()) << host->err();
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0) << host->err();

    std::vector<std::string> set_aside;
    for (const auto& entry : fs::directory_iterator(bundle.data_dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
        if (std::regex_match(name, std::regex(R"(providers\.json\.corrupt-\d{14}-[0-9a-f]{8})")))
            set_aside.push_back(name);
    }
    // Exactly one copy may exist, and the assertion also guards the index below. The damaged bytes
    // are kept unchanged under the new name, while providers.json itself is gone and is not
    // written again by the start or the stop.
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(read_text(bundle.data_dir() / set_aside[0]), "{bad");
    EXPECT_FALSE(fs::exists(bundle.data_dir() / "providers.json"));
    const std::string log = read_text(bundle.data_dir() / "host.log");
    EXPECT_NE(log.find("action=storage-recover error=The connections file is damaged."),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace brelk::host
