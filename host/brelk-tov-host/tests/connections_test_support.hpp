/*
 * Builds the models, connections and stores that the connection tests share. All paths hang off
 * one temporary folder, so portable_keys, start and stored_keys work on the same files, and
 * several calls to start in one test act as successive host starts. What loading reports is
 * collected in reports_.
 */
#pragma once

// Connections over real files in a temporary data folder, with the portable key store
// sealed under a key of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/providers/connections.hpp"

namespace brelk::host::testing {

inline tov::ProviderModel marked_model(std::string id, std::vector<std::string> efforts = {}) {
    tov::ProviderModel model;
    model.id = std::move(id);
    model.marked = true;
    model.effort_levels = std::move(efforts);
    return model;
}

inline tov::ProviderConnection connection(std::string id, std::string preset,
                                          std::vector<tov::ProviderModel> models = {},
                                          std::optional<std::string> slot = std::nullopt) {
    tov::ProviderConnection c;
    c.id = std::move(id);
    // Copied before the move in the next line empties preset; the two lines cannot change places.
    c.access.preset = preset;
    c.access.name = std::move(preset);
    c.models = std::move(models);
    c.key_slot = std::move(slot);
    return c;
}

// A fresh slot name: 32 lower-case hex digits.
inline std::string slot(char digit) { return std::string(32, digit); }

// The environment of a test: only these variables are set.
inline tov::local::EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
    // The lookup owns the map, so it stays usable after the call has returned.
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

class ConnectionsFixture : public ::testing::Test {
  protected:
    // The fixture does not create this folder, which lets a test see whether a start does.
    std::filesystem::path data() const { return tmp_.path() / "data"; }
    std::filesystem::path providers_file() const { return data() / "providers.json"; }
    std::filesystem::path record_file() const { return data() / "provider-key-change.json"; }

    std::shared_ptr<providers::PortableKeyStore> portable_keys() {
        // The protector's folder lies beside data(), so its files do not show up in names_in_data
        // or in a search of the data folder.
        return std::make_shared<providers::PortableKeyStore>(
            data(), platform::DataProtector(tmp_.path() / "keys"), recorder());
    }
    providers::Recorder recorder() {
        // The callback holds this, so nothing that received it may call it after the fixture is
        // gone.
        return [this](std::string_view operation, std::string_view message) {
            reports_.emplace_back(operation, message);
        };
    }
    // A host start over the data folder.
    std::shared_ptr<providers::Connections> start(
        std::shared_ptr<providers::ProviderKeyStore> keys = nullptr,
        tov::local::EnvironmentLookup environment = environment_of({})) {
        if (!keys) keys = portable_keys();
        return providers::load(data(), std::move(keys), recorder(), std::move(environment));
    }
    // The keys sealed in the data folder, by slot.
    std::map<std::string, std::string> stored_keys() const {
        // Opens the secrets afresh with a protector over the same keys folder, so the result shows
        // what is on disk and not what a store holds in memory.
        auto secrets =
            base::portable_secrets_dir(data(), platform::DataProtector(tmp_.path() / "keys"));
        auto loaded = base::load_portable_secrets(secrets);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return loaded ? *loaded : std::map<std::string, std::string>{};
    }
    std::vector<std::string> names_in_data() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data()))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting gives tests a fixed order to index.
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir tmp_{"tov-connections"};
    std::vector<std::pair<std::string, std::string>> reports_;
};

}  // namespace brelk::host::testing
