/*
 * Describes four node kinds that call HTTP endpoints or language models, as data for their
 * CatalogueNode base. File-local helpers each return one parameter look or one choice list, and
 * the constructors combine these with looks written inline. A helper fixes the parameter's name
 * across the kinds that use it, while descriptions and conditions can vary through its arguments.
 * The constructors send nothing: they store the client and, for the kinds with a credential field,
 * a secret resolver.
 */
#include "brelk/nodes/http_nodes.hpp"

#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

// Adjacent literals join with nothing between them, so each piece that continues needs its own
// trailing space. The double braces are plain text here, shown to the user as they stand.
constexpr std::string_view kUserPrompt =
    "Prompt sent to the model. Supports {{node.output}} and {{var.NAME}}. Overridden by the "
    "userPrompt input port when "
    "wired.";
constexpr std::string_view kSystemPrompt =
    "Optional system instructions. Overridden by the systemPrompt input port when wired.";
constexpr std::string_view kNoTimeout = "0 = no timeout.";

ReadOnlyList<std::string> request_methods() {
    // The static makes List() run once, on the first call; without it each new node would build
    // the strings again.
    static const auto list = List({"GET", "POST", "PUT", "DELETE", "PATCH"});
    return list;
}

// Narrower than request_methods(): GET and DELETE are left out, and the node that uses this list
// has a required body template.
ReadOnlyList<std::string> query_methods() {
    static const auto list = List({"POST", "PUT", "PATCH"});
    return list;
}

// LlmNode repeats these strings in its ShownWhen conditions. Renaming one here alone would leave
// temperature, allowTextFallback or credentialRef hidden for that provider, with no compile error.
ReadOnlyList<std::string> providers() {
    static const auto list = List({"openai", "anthropic", "ollama"});
    return list;
}

ParameterLook max_response() {
    return {.Name = "maxResponseMb", .Label = "Max response (MB)", .Editor = Number};
}

// The description travels as a view, so pass a literal or another string that outlives the look.
ParameterLook model(std::string_view description) {
    return {.Name = "model", .Label = "Model", .Required = true, .Description = description};
}

ParameterLook user_prompt() {
    return {.Name = "userPrompt",
            .Label = "User prompt",
            .Editor = Multiline,
            .Required = true,
            .Description = kUserPrompt};
}

// Unlike user_prompt(), this one is not marked Required, so a node can be set up without system
// instructions.
ParameterLook system_prompt() {
    return {.Name = "systemPrompt",
            .Label = "System prompt",
            .Editor = Multiline,
            .Description = kSystemPrompt};
}

// A slider from 0 to 2 in steps of 0.1 has 21 positions, counting both ends. The caller decides on
// the condition: LlmNode passes one on provider, while CustomLlmNode has no such parameter and
// passes nullopt. Designated initializers have to follow the order in which ParameterLook declares
// its members, so moving Min above Description would not compile.
ParameterLook temperature(std::string_view description, std::optional<ShownWhen> shown) {
    return {.Name = "temperature",
            .Label = "Temperature",
            .Editor = ParameterEditor::Slider,
            .Description = description,
            .Min = 0.0,
            .Max = 2.0,
            .Step = 0.1,
            .VisibleWhen = std::move(shown)};
}

// Sets no Min or Max, so any limit a provider applies is told in the description rather than in
// the look.
ParameterLook max_tokens(std::string_view description) {
    return {
        .Name = "maxTokens", .Label = "Max tokens", .Editor = Number, .Description = description};
}

// The one look here that sets Kind: it marks the schema as JSON, while the other parameters keep
// the default kind.
ParameterLook json_schema(std::string_view description) {
    return {.Name = "jsonSchema",
            .Label = "JSON schema",
            .Editor = Multiline,
            .Description = description,
            .Kind = PortKind::Json};
}

// The field holds the name of a stored secret, never its value, so each node that uses it also
// takes a secret resolver. Leaving out the last argument gives an empty optional and thus no
// condition, as ApiQueryNode and CustomLlmNode do. LlmNode passes openai and anthropic, which
// hides the field for ollama.
ParameterLook credential(std::string_view label, std::string_view description,
                         std::optional<ShownWhen> shown = {}) {
    return {.Name = "credentialRef",
            .Label = label,
            .Editor = Secret,
            .Description = description,
            .VisibleWhen = std::move(shown)};
}

// Uses the same parameter name as the shared Timeout(), so a node takes one or the other, not
// both. This variant adds the description that explains zero.
ParameterLook model_timeout() {
    return {.Name = "timeoutSeconds",
            .Label = "Timeout (s)",
            .Editor = Number,
            .Description = kNoTimeout};
}

}  // namespace

// Only url is marked Required. The descriptions of query and body promise that an input port of
// the same name wins over the typed value, so renaming either parameter or port means changing
// those texts too. There is no credential field, and hence no secret resolver.
HttpRequestNode::HttpRequestNode(std::shared_ptr<IHttpClient> httpClient)
    : CatalogueNode(
          {"http.request", "HTTP Request",
           "Issues an HTTP request (GET/POST/\u2026) to a URL with headers and an optional body; "
           "outputs status, "
           "body, headers, and parsed JSON when the response body is JSON.",
           "Http", "http"},
          {{.Name = "url", .Label = "URL", .Required = true},
           {.Name = "method", .Label = "Method", .Editor = Choice, .Choices = request_methods()},
           {.Name = "query",
            .Label = "Query parameters",
            .Editor = Multiline,
            .Description =
                "Optional 'name=value' pairs, one per line; URL-encoded and appended to the URL. "
                "Overridden by the query input port when wired."},
           {.Name = "headers", .Label = "Headers", .Editor = Multiline},
           {.Name = "body",
            .Label = "Body",
            .Editor = Multiline,
            .Description = "Optional request body. Overridden by the body input port when wired."},
           {.Name = "responseEncoding", .Label = "Response encoding"},
           Timeout(),
           max_response(),
           FailOnError()}),
      http_client_(std::move(httpClient)) {}

// The secret is kept apart from the plain headers: authHeaderName names the header, authPrefix
// comes before the value and credentialRef names the secret. With Authorization and the prefix
// 'Bearer ', a secret abc is meant to give Authorization: Bearer abc, so the space belongs to the
// prefix. Escaping is why {query} must sit inside a JSON string: say "hi" becomes say \"hi\",
// which fits between the quotes of the template {"query": "{query}"} but would be invalid JSON
// outside them.
ApiQueryNode::ApiQueryNode(std::shared_ptr<IHttpClient> httpClient,
                           std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode(
          {"api.query", "API Query",
           "Substitutes the query text (JSON-escaped) into a JSON body template, sends it to an "
           "HTTP JSON API with "
           "credential-based auth, and extracts one field from the JSON response.",
           "Http", "http"},
          {{.Name = "url",
            .Label = "URL",
            .Required = true,
            .Description = "Absolute http/https endpoint of the JSON API."},
           {.Name = "method", .Label = "Method", .Editor = Choice, .Choices = query_methods()},
           {.Name = "query",
            .Label = "Query",
            .Editor = Multiline,
            .Description = "Text substituted into the body template. Overridden by the query input "
                           "port when wired."},
           {.Name = "bodyTemplate",
            .Label = "Body template",
            .Editor = Multiline,
            .Required = true,
            .Description = "JSON body; every {query} occurrence is replaced with the JSON-escaped "
                           "query text and must "
                           "sit inside a JSON string, e.g. {\"query\": \"{query}\"}."},
           {.Name = "extractPointer",
            .Label = "Extract (JSON Pointer)",
            .Description = "RFC 6901 pointer into the JSON response, e.g. /response or "
                           "/data/0/text. Empty = the whole "
                           "response body."},
           {.Name = "headers",
            .Label = "Headers",
            .Editor = Multiline,
            .Description = "Optional 'Name: Value' pairs, one per line. Non-secret headers only; "
                           "secrets go via Auth "
                           "header + Credential."},
           {.Name = "authHeaderName",
            .Label = "Auth header",
            .Description = "Header that carries the secret, e.g. X-API-Key or Authorization. Empty "
                           "= no auth header."},
           {.Name = "authPrefix",
            .Label = "Auth value prefix",
            .Description = "Literal prefix before the secret, e.g. 'Bearer '."},
           credential("Credential",
                      "Stored credential name (or BRELK_CREDENTIAL_<NAME>). Required when Auth "
                      "header is set."),
           Timeout(),
           max_response(),
           FailOnError()}),
      http_client_(std::move(httpClient)),
      secret_resolver_(std::move(secretResolver)) {}

// Three fields depend on provider. With openai, temperature and credentialRef show; with ollama,
// temperature alone; with anthropic, credentialRef and allowTextFallback. A new provider has to be
// added to providers() and then to each of these conditions that should apply to it. The remaining
// fields are unconditional, so provider differences in maxTokens and jsonSchema are told in their
// descriptions instead.
LlmNode::LlmNode(std::shared_ptr<IModelClient> modelClient,
                 std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode(
          {"ai.llm", "LLM",
           "Sends a system+user prompt to OpenAI, Anthropic, or Ollama; outputs the completion "
           "text and parsed JSON when "
           "a schema is requested.",
           "Ai", "llm"},
          {{.Name = "provider",
            .Label = "Provider",
            .Editor = Choice,
            .Required = true,
            .Description = "Which LLM API to call.",
            .Choices = providers()},
           model("Model id, e.g. gpt-4o, claude-sonnet-4-6, llama3.2."),
           user_prompt(),
           system_prompt(),
           temperature(
               "0-2. Higher = more random. Not used for Anthropic, whose API no longer accepts it.",
               ShownWhen{"provider", {"openai", "ollama"}}),
           max_tokens("Optional output cap. Anthropic uses 4096 when blank."),
           json_schema("Optional. Requests structured output (OpenAI/Ollama). Anthropic needs "
                       "Allow text fallback."),
           {.Name = "allowTextFallback",
            .Label = "Allow text fallback",
            .Editor = Bool,
            .Description = "If the provider has no structured-output support, return raw text "
                           "instead of failing.",
            .VisibleWhen = ShownWhen{"provider", {"anthropic"}}},
           credential("Credential",
                      "Stored credential name (or BRELK_CREDENTIAL_<NAME>). Not used for Ollama.",
                      ShownWhen{"provider", {"openai", "anthropic"}}),
           {.Name = "baseUrl",
            .Label = "Base URL override",
            .Description = "Optional. Override the provider endpoint (remote Ollama / proxy)."},
           model_timeout()}),
      model_client_(std::move(modelClient)),
      secret_resolver_(std::move(secretResolver)) {}

// With no provider to choose, the endpoint must be given, so baseUrl is Required here while
// LlmNode treats it as an optional override. For the same reason no field has a condition: one
// that named provider would refer to a parameter this node lacks. Extra headers are stored as
// plain text, which is why the secret has its own field.
CustomLlmNode::CustomLlmNode(std::shared_ptr<IModelClient> modelClient,
                             std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode(
          {"ai.llm.custom", "Custom LLM",
           "Calls any OpenAI-compatible endpoint (MiniMax, DeepSeek, Groq, vLLM, LM Studio, "
           "self-host) by base URL; "
           "outputs the completion text and parsed JSON when a schema is requested.",
           "Ai", "llm-custom"},
          {{.Name = "baseUrl",
            .Label = "Base URL",
            .Required = true,
            .Description = "OpenAI-compatible API root, e.g. https://api.example.com/v1 or "
                           "http://localhost:8000/v1."},
           model("Model id."),
           user_prompt(),
           system_prompt(),
           temperature("0-2. Higher = more random.", std::nullopt),
           max_tokens("Optional output cap."),
           json_schema("Optional. Sent as response_format (only if the server supports it)."),
           {.Name = "headers",
            .Label = "Extra headers",
            .Editor = Multiline,
            .Description = "Non-secret 'Name: Value' lines. Never put a secret here (plaintext) - "
                           "use Credential."},
           credential("Credential",
                      "Optional. Sent as Authorization: Bearer. Stored credential name (or "
                      "BRELK_CREDENTIAL_<NAME>)."),
           model_timeout()}),
      model_client_(std::move(modelClient)),
      secret_resolver_(std::move(secretResolver)) {}

}  // namespace brelk::nodes
