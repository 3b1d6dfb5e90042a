#pragma once

// The scripted fake agent as the hub's catalogue links: what each child was started
// with and every line it received, read back from the fake's log.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/links/hub_services.hpp"
#include "sessions/catalog_link.hpp"

namespace brelk::host::testing {

class FakeCatalogAgent {
  public:
    using Json = nlohmann::json;

    explicit FakeCatalogAgent(Json script = Json::object()) : script_(std::move(script)) {
        script_["log"] = log_file().string();
        std::filesystem::create_directories(agent_data_dir());
    }

    std::filesystem::path log_file() const { return tmp_ / "agent-log.jsonl"; }
    std::filesystem::path agent_data_dir() const { return tmp_ / "agent-data"; }
    const test_support::TempDir& tmp() const { return tmp_; }

    links::CatalogLinks links(boost::asio::any_io_executor executor) const {
        brelk::sessions::AgentLaunch launch;
        launch.program = BRELK_FAKE_AGENT;
        auto environment = test_support::fake_agent::environment(tmp_ / "script.json", script_,
                                                                 {"PATH=/usr/bin:/bin"});
        return {sessions::catalog_link_opener(std::move(executor), std::move(launch),
                                              [environment] { return environment; }),
                agent_data_dir()};
    }

    // Every start of the fake: its working folders, in order.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (const Json& record : records()) {
            if (record.contains("argv")) out.push_back(record.value("cwd", ""));
        }
        return out;
    }
    // The messages the children received, parsed, in order.
    std::vector<Json> received(const std::string& method = {}) const {
        std::vector<Json> out;
        for (const Json& record : records()) {
            if (!record.contains("line")) continue;
            Json message = Json::parse(record["line"].get<std::string>(), nullptr, false);
            if (method.empty() || message.value("method", "") == method)
                out.push_back(std::move(message));
        }
        return out;
    }
    // How many children saw their input end.
    std::size_t ended() const {
        std::size_t count = 0;
        for (const Json& record : records()) count += record.contains("eof") ? 1 : 0;
        return count;
    }

  private:
    std::vector<Json> records() const {
        std::vector<Json> out;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);) {
            Json record = Json::parse(line, nullptr, false);
            if (!record.is_discarded()) out.push_back(std::move(record));
        }
        return out;
    }

    test_support::TempDir tmp_{"brelk-catalog"};
    Json script_;
};

}  // namespace brelk::host::testing
