/*
 * Pins what the request, API query and two model kinds declare: descriptors, ports, labels,
 * choices, defaults, help texts and visibility. The services passed in are null because no request
 * is sent. The first test compares whole sheets through expect_sheets, and the later ones look up
 * single parameters by name. The two model kinds are tested side by side, since they share most
 * parameters but differ in help texts and in which fields are required.
 */
#include "brelk/nodes/http_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

TEST(HttpNodes, DescribeEachKind) {
    // Columns are positional: node, descriptor, inputs, outputs, labels. Inputs, outputs and
    // labels are all lists of strings, so swapping two of them still compiles and shows only as a
    // failed comparison. The nodes sit in shared pointers because a vector copies its rows out of
    // the braces, and the copies then refer to one node.
    const std::vector<SheetRow> rows{
        {std::make_shared<HttpRequestNode>(nullptr),
         {"http.request", "HTTP Request",
          "Issues an HTTP request (GET/POST/\u2026) to a URL with headers and an optional body; "
          "outputs status, body, "
          "headers, and parsed JSON when the response body is JSON.",
          "Http", "http"},
         {"body?:Text", "query?:Text"},
         {"status:Text", "body:Text!", "headers:Text", "json:Json"},
         {"URL", "Method", "Query parameters", "Headers", "Body", "Response encoding",
          "Timeout (s)", "Max response (MB)", "Fail on error"}},
        {std::make_shared<ApiQueryNode>(nullptr, nullptr),
         {"api.query", "API Query",
          "Substitutes the query text (JSON-escaped) into a JSON body template, sends it to an "
          "HTTP JSON API with "
          "credential-based auth, and extracts one field from the JSON response.",
          "Http", "http"},
         {"query?:Text"},
         {"result:Text!", "json:Json", "status:Text"},
         {"URL", "Method", "Query", "Body template", "Extract (JSON Pointer)", "Headers",
          "Auth header", "Auth value prefix", "Credential", "Timeout (s)", "Max response (MB)",
          "Fail on error"}},
        {std::make_shared<LlmNode>(nullptr, nullptr),
         {"ai.llm", "LLM",
          "Sends a system+user prompt to OpenAI, Anthropic, or Ollama; outputs the completion text "
          "and parsed JSON when a "
          "schema is requested.",
          "Ai", "llm"},
         {"userPrompt?:Text", "systemPrompt?:Text"},
         {"text:Text!", "json:Json"},
         {"Provider", "Model", "User prompt", "System prompt", "Temperature", "Max tokens",
          "JSON schema", "Allow text fallback", "Credential", "Base URL override", "Timeout (s)"}},
        {std::make_shared<CustomLlmNode>(nullptr, nullptr),
         {"ai.llm.custom", "Custom LLM",
          "Calls any OpenAI-compatible endpoint (MiniMax, DeepSeek, Groq, vLLM, LM Studio, "
          "self-host) by base URL; "
          "outputs the completion text and parsed JSON when a schema is requested.",
          "Ai", "llm-custom"},
         {"userPrompt?:Text", "systemPrompt?:Text"},
         {"text:Text!", "json:Json"},
         {"Base URL", "Model", "User prompt", "System prompt", "Temperature", "Max tokens",
          "JSON schema", "Extra headers", "Credential", "Timeout (s)"}},
    };
    expect_sheets(rows);
}

TEST(HttpNodes, ModelParametersFollowTheProvider) {
    struct Row {
        std::string provider;
        std::vector<std::string> shown;
    };
    // Compared with openai, anthropic loses temperature and gains allowTextFallback, while ollama
    // loses credentialRef. The other fields, baseUrl among them, stay for all three providers.
    const std::vector<Row> rows{
        {"openai",
         {"provider", "model", "userPrompt", "systemPrompt", "temperature", "maxTokens",
          "jsonSchema", "credentialRef", "baseUrl", "timeoutSeconds"}},
        {"anthropic",
         {"provider", "model", "userPrompt", "systemPrompt", "maxTokens", "jsonSchema",
          "allowTextFallback", "credentialRef", "baseUrl", "timeoutSeconds"}},
        {"ollama",
         {"provider", "model", "userPrompt", "systemPrompt", "temperature", "maxTokens",
          "jsonSchema", "baseUrl", "timeoutSeconds"}},
        // The inspector compares ignoring case.
        {"Ollama",
         {"provider", "model", "userPrompt", "systemPrompt", "temperature", "maxTokens",
          "jsonSchema", "baseUrl", "timeoutSeconds"}},
    };
    const LlmNode node(nullptr, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.provider);
        // The map holds the provider and nothing else, so the rules must work while the other
        // parameters are missing.
        EXPECT_EQ(shown(node, {{"provider", row.provider}}), row.shown);
    }
    // Called without values, shown falls back to the default provider. The openai row has to stay
    // first in the table for this comparison to hold.
    EXPECT_EQ(shown(node), rows[0].shown);  // a new node calls OpenAI
    // The choices are lower case, so "Ollama" in the table above is not one of them; it only shows
    // that the visibility rule matches it anyway.
    EXPECT_EQ(*param(node, "provider").Choices,
              (std::vector<std::string>{"openai", "anthropic", "ollama"}));
    EXPECT_EQ(param(node, "provider").Default, "openai");
}

TEST(HttpNodes, TheTwoModelKindsShareParametersWithTheirOwnHelp) {
    const LlmNode llm(nullptr, nullptr);
    const CustomLlmNode custom(nullptr, nullptr);
    // The element type is spelled out because the two addresses have different pointer types, from
    // which no common list type could be deduced.
    for (const auto* node : std::initializer_list<const core::INode*>{&llm, &custom}) {
        SCOPED_TRACE(node->Descriptor().TypeId);
        const auto& temperature = param(*node, "temperature");
        EXPECT_EQ(temperature.Editor, ParameterEditor::Slider);
        // The bounds are compared as exact doubles. That holds while the node stores the same
        // literals; a step obtained by adding fractions could miss 0.1 by a rounding error. The
        // default is the string "1", which lies inside the range from 0 to 2.
        EXPECT_EQ(temperature.Min, 0.0);
        EXPECT_EQ(temperature.Max, 2.0);
        EXPECT_EQ(temperature.Step, 0.1);
        EXPECT_EQ(temperature.Default, "1");
        // The schema is a parameter of kind Json. The registration test lists these two schema
        // parameters as the only ones in the catalogue that are not Text.
        EXPECT_EQ(param(*node, "jsonSchema").Kind, PortKind::Json);
        EXPECT_EQ(param(*node, "credentialRef").Editor, ParameterEditor::Secret);
        EXPECT_EQ(param(*node, "timeoutSeconds").Default, "120");
        EXPECT_EQ(param(*node, "timeoutSeconds").Description, "0 = no timeout.");
        EXPECT_TRUE(param(*node, "model").Required);
        EXPECT_TRUE(param(*node, "userPrompt").Required);
        // The double braces are part of the help text itself and are compared as plain characters.
        EXPECT_EQ(param(*node, "userPrompt").Description,
                  "Prompt sent to the model. Supports {{node.output}} and {{var.NAME}}. Overridden "
                  "by the userPrompt "
                  "input port when wired.");
    }
    // From here on the two kinds differ. The provider-based node can name example models, while
    // the custom one cannot know which models its endpoint offers.
    EXPECT_EQ(param(llm, "model").Description,
              "Model id, e.g. gpt-4o, claude-sonnet-4-6, llama3.2.");
    EXPECT_EQ(param(custom, "model").Description, "Model id.");
    // The remark about Anthropic goes with the visibility rule that hides this field for that
    // provider; change one and the other needs a look.
    EXPECT_EQ(param(llm, "temperature").Description,
              "0-2. Higher = more random. Not used for Anthropic, whose API no longer accepts it.");
    EXPECT_EQ(param(custom, "temperature").Description, "0-2. Higher = more random.");
    // The custom kind has no provider parameter, so there is nothing for a rule to depend on and
    // temperature is shown at all times.
    EXPECT_EQ(param(custom, "temperature").VisibleWhen, std::nullopt);
    EXPECT_EQ(param(custom, "credentialRef").Description,
              "Optional. Sent as Authorization: Bearer. Stored credential name (or "
              "BRELK_CREDENTIAL_<NAME>).");
    // For the provider-based node the address is just an override and may stay empty. The custom
    // node has no provider to take an address from, so there it is required.
    EXPECT_FALSE(param(llm, "baseUrl").Required);
    EXPECT_TRUE(param(custom, "baseUrl").Required);
    EXPECT_EQ(
        param(custom, "headers").Description,
        "Non-secret 'Name: Value' lines. Never put a secret here (plaintext) - use Credential.");
}

TEST(HttpNodes, RequestsAndQueries) {
    const HttpRequestNode request(nullptr);
    // Choices are starred to compare contents and order; without the star only the pointers would
    // be compared.
    EXPECT_EQ(*param(request, "method").Choices,
              (std::vector<std::string>{"GET", "POST", "PUT", "DELETE", "PATCH"}));
    EXPECT_EQ(param(request, "method").Default, "GET");
    EXPECT_EQ(param(request, "maxResponseMb").Default, "10");
    EXPECT_EQ(param(request, "responseEncoding").Default, "utf-8");
    // No default is not the same as an empty default: the required address starts out as null, not
    // as "".
    EXPECT_EQ(param(request, "url").Default, std::nullopt);
    EXPECT_TRUE(param(request, "url").Required);

    const ApiQueryNode query(nullptr, nullptr);
    // This kind always needs a body template, and its choices are limited to POST, PUT and PATCH,
    // so GET and DELETE are not offered as they are for the plain request.
    EXPECT_EQ(*param(query, "method").Choices, (std::vector<std::string>{"POST", "PUT", "PATCH"}));
    EXPECT_EQ(param(query, "method").Default, "POST");
    EXPECT_TRUE(param(query, "bodyTemplate").Required);
    // The placeholder has single braces, unlike the double braces of the model prompts. Escaping
    // is why it must stand between quotes: the query say "hi" goes in as say \"hi\", which is
    // valid only inside a JSON string.
    EXPECT_EQ(param(query, "bodyTemplate").Description,
              "JSON body; every {query} occurrence is replaced with the JSON-escaped query text "
              "and must sit inside a "
              "JSON string, e.g. {\"query\": \"{query}\"}.");
    // The space at the end of the example prefix counts, because the prefix is literal: without it
    // the word and the secret would run together.
    EXPECT_EQ(param(query, "authPrefix").Description,
              "Literal prefix before the secret, e.g. 'Bearer '.");
    EXPECT_EQ(param(query, "credentialRef").Editor, ParameterEditor::Secret);
}

}  // namespace
}  // namespace brelk::nodes
