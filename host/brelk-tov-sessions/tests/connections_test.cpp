/*
 * Pins down the catalogue of provider presets, the lookup of one preset by its id, the check of an
 * API address and the host and port taken from an address. The catalogue and lookup tests compare
 * whole ProviderKind values and read the same presets by both routes, so the two must agree. The
 * larger tests walk tables of rows and print the preset or address of a row that fails. No state
 * is shared between the tests, so they can run in any order.
 */
#include "brelk/tov_sessions/connections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::sessions {
namespace {

using tov::ProviderKind;

// The size and both ends of the list are fixed here: a preset added or dropped, or an entry placed
// after "custom", fails this test until its numbers are changed too.
TEST(Connections, CatalogueHoldsThePresetsThenCustom) {
    const auto catalog = connections::provider_catalog();
    // Must be an ASSERT: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(catalog.size(), 30u);
    EXPECT_EQ(catalog.front().preset, "ollama-cloud");
    EXPECT_EQ(catalog.back(),
              (ProviderKind{.preset = "custom", .kind = "custom", .lists_models = true}));
    for (const auto& entry : catalog) {
        // The catalogue describes presets only, so in each entry these three must be empty or
        // false.
        EXPECT_FALSE(entry.parameter_default || entry.found || entry.environment_key)
            << entry.preset;
        // An address is present exactly when the kind is "local": "ollama" carries one, while
        // "azure" has none, although its parameter is itself an address.
        EXPECT_EQ(entry.address.has_value(), entry.kind == "local") << entry.preset;
    }
}

TEST(Connections, EntriesByKind) {
    struct Row {
        std::string preset;
        ProviderKind expected;
    };
    // Designated initializers must follow the order in which ProviderKind declares its members,
    // which is why alternate_parameter_variable stands before parameter_label. Members left out
    // take their defaults and are compared as well, so a preset that gains a value fails until its
    // row names it.
    const std::vector<Row> rows = {
        {"ollama-cloud",
         {.preset = "ollama-cloud",
          .kind = "key",
          .default_model = "deepseek-v4.1-flash",
          .key_variable = "OLLAMA_API_KEY",
          .lists_models = true}},
        {"ollama",
         {.preset = "ollama",
          .kind = "local",
          .address = "http://127.0.0.1:11434/v1",
          .lists_models = true}},
        {"codex",
         {.preset = "codex",
          .kind = "login",
          .default_model = "gpt-6.2-sol",
          .lists_models = true}},
        {"llamacpp",
         {.preset = "llamacpp",
          .kind = "local",
          .address = "http://127.0.0.1:8080/v1",
          .lists_models = true}},
        {"yandex",
         {.preset = "yandex",
          .kind = "keyparam",
          .parameter_label = "Directory",
          .parameter_variable = "YANDEX_FOLDER_ID",
          .key_variable = "YANDEX_API_KEY",
          .lists_models = true}},
        {"azure",
         {.preset = "azure",
          .kind = "keyparam",
          .parameter_is_address = true,
          .parameter_label = "Resource address",
          .parameter_variable = "AZURE_OPENAI_ENDPOINT",
          .key_variable = "AZURE_OPENAI_API_KEY",
          .lists_models = true}},
        {"bedrock",
         {.preset = "bedrock",
          .kind = "keyparam",
          .alternate_parameter_variable = "AWS_DEFAULT_REGION",
          .parameter_label = "Region",
          .parameter_variable = "AWS_REGION",
          .key_variable = "AWS_BEARER_TOKEN_BEDROCK",
          .lists_models = false}},
        {"alibaba",
         {.preset = "alibaba",
          .kind = "keyparam",
          .parameter_is_address = true,
          .parameter_label = "API address",
          .parameter_variable = "DASHSCOPE_BASE_URL",
          .key_variable = "DASHSCOPE_API_KEY",
          .lists_models = true}},
        {"gigachat",
         {.preset = "gigachat",
          .kind = "key",
          .key_variable = "GIGACHAT_ACCESS_TOKEN",
          .alternate_key_variable = "GIGACHAT_CREDENTIALS",
          .lists_models = true}},
        {"custom", {.preset = "custom", .kind = "custom", .lists_models = true}},
    };
    const auto catalog = connections::provider_catalog();
    for (const auto& row : rows) {
        const auto resolved = connections::resolve_preset(row.preset);
        ASSERT_TRUE(resolved.has_value()) << row.preset;
        EXPECT_EQ(*resolved, row.expected) << row.preset;
        // The same value must also be in the catalogue, which catches a lookup and a list that
        // drift apart.
        EXPECT_NE(std::find(catalog.begin(), catalog.end(), row.expected), catalog.end())
            << row.preset;
    }
}

TEST(Connections, UnknownPresetsAreRefused) {
    // Ids match exactly: "Ollama" differs from "ollama" in case only, and "custom " from "custom"
    // by its last blank. The empty id gets the same message as any other unknown one.
    for (const char* id : {"Ollama", "OPENAI", "", "custom ", "nope"}) {
        const auto resolved = connections::resolve_preset(id);
        ASSERT_FALSE(resolved.has_value()) << id;
        EXPECT_EQ(resolved.error().message, "Unknown connection type.");
    }
}

TEST(Connections, AddressChecks) {
    const std::string invalid =
        "Enter an API address without credentials, query parameters or a fragment.";
    const std::string consent = "Allow HTTP connections or specify HTTPS.";
    struct Row {
        std::string address;
        bool allow_http;
        std::string error;  // empty: accepted
    };
    const std::vector<Row> rows = {
        {"https://api.example.com/v1", false, ""},
        {"HTTPS://api.example.com", false, ""},
        {"http://localhost:11434/v1", false, ""},
        {"http://LocalHost/v1", false, ""},
        {"http://127.0.0.1:8080/v1", false, ""},
        {"http://127.5.6.7/", false, ""},
        {"http://[::1]:8000/v1", false, ""},
        {"http://192.168.1.10:11434/v1", false, consent},
        {"http://192.168.1.10:11434/v1", true, ""},
        {"http://example.com", false, consent},
        {"http://[::2]/", false, consent},
        {"http://128.0.0.1/", false, consent},
        {"https://user@api.example.com", false, invalid},
        {"https://user:pw@api.example.com", false, invalid},
        {"http://user@localhost", true, invalid},
        {"https://api.example.com/v1?key=1", false, invalid},
        {"https://api.example.com/v1?", false, invalid},
        {"https://api.example.com/v1#part", false, invalid},
        {"ftp://api.example.com", true, invalid},
        {"api.example.com", true, invalid},
        {"", true, invalid},
        {"https://", true, invalid},
        {"http ://x", true, invalid},
    };
    for (const auto& row : rows) {
        const auto checked = connections::check_api_address(row.address, row.allow_http);
        if (row.error.empty()) {
            EXPECT_TRUE(checked.has_value())
                << row.address << ": " << (checked ? "" : checked.error().message);
        } else {
            // Stops the whole test at the first address wrongly accepted, because error() is read
            // next and needs a failed result.
            ASSERT_FALSE(checked.has_value()) << row.address;
            EXPECT_EQ(checked.error().message, row.error) << row.address;
        }
    }
}

// Scheme and path are dropped and the port appears only if it is written, so the https address
// gives no ":443". An IPv6 host keeps its brackets, which separate it from the port.
TEST(AddressHostPort, GivesTheHostAndAnyPort) {
    EXPECT_EQ(connections::address_host_port("http://localhost:8080/v1"), "localhost:8080");
    EXPECT_EQ(connections::address_host_port("https://api.example.com/v1"), "api.example.com");
    EXPECT_EQ(connections::address_host_port("http://[::1]:1234"), "[::1]:1234");
    EXPECT_EQ(connections::address_host_port("not an address"), std::nullopt);
    EXPECT_EQ(connections::address_host_port(""), std::nullopt);
}

}  // namespace
}  // namespace brelk::sessions
