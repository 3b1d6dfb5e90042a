/*
 * Turns a node's parameters into one model call and reads the reply. The settings from
 * read_settings feed build_request, endpoint_url and request_headers, which give the JSON body
 * with its path, the URL and the header list. After the exchange, answer_text and read_usage pick
 * the answer and the token counts out of the parsed reply, and status_error words a refusal.
 * Nothing is kept between calls: the provider stored in the settings decides each branch, so a new
 * provider needs a case in every one of these steps.
 */
#include "brelk/flow_engine/llm.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/platform/hash.hpp"
#include "text_fields.hpp"

namespace brelk::flow::llm {
namespace {

namespace text = common::text;
using nlohmann::json;

// Used when maxTokens is not set, because build_request puts max_tokens in every anthropic body.
constexpr std::int32_t kAnthropicDefaultMaxTokens = 4096;
// Limit handed to tail_utf16 for the part of an error body that status_error quotes.
constexpr std::size_t kBodyTail = 2'000;

// The parameter's text; "" when it is missing or null.
std::string param(const NodeRun& run, std::string_view name) {
    const auto found = run.parameters.find(name);
    return found != run.parameters.end() && found->second ? *found->second : std::string();
}

// Unlike param, this keeps "not given" apart from "given as empty", so that a caller's value_or
// default replaces only a missing or null parameter. An empty timeoutSeconds therefore reaches its
// reader as "" and not as "120".
std::optional<std::string> param_or_none(const NodeRun& run, std::string_view name) {
    const auto found = run.parameters.find(name);
    if (found == run.parameters.end()) return std::nullopt;
    return found->second;
}

// Spelling used in messages to the user. The return after the switch only serves a value outside
// the enum.
std::string_view provider_name(ModelProvider provider) {
    switch (provider) {
        case ModelProvider::openai:
            return "openai";
        case ModelProvider::custom:
            return "custom";
        case ModelProvider::anthropic:
            return "anthropic";
        case ModelProvider::ollama:
            return "ollama";
    }
    return "openai";
}

// The trimmed text without one leading '+' (from_chars takes only '-').
std::string_view number_text(std::string_view input) {
    auto trimmed = text::trim(input);
    // "+5" becomes "5". A lone "+" and a doubled sign such as "+-5" keep their plus, so from_chars
    // rejects them instead of reading -5.
    if (trimmed.size() > 1 && trimmed[0] == '+' && trimmed[1] != '-' && trimmed[1] != '+')
        trimmed.remove_prefix(1);
    return trimmed;
}

// The whole trimmed text must be the number: "12" parses, while "12x", "" and a value too large
// for Number give none. For double, from_chars also accepts "inf" and "nan", so callers have to
// check the range and finiteness themselves.
template <class Number>
std::optional<Number> parse_number(std::string_view input) {
    const auto digits = number_text(input);
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// A whole number is written without a fraction, as other writers of these bodies do.
json number_value(double value) {
    // 1.0 is written as 1 and 0.7 stays a fraction. The bound lies just below 2^53, where a double
    // still holds every whole number exactly, and it keeps the cast within int64. NaN fails the
    // first comparison and falls through.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    return value;
}

json message(std::string_view role, std::string_view content) {
    return json{{"role", role}, {"content", content}};
}

using detail::int64_member;

// Reads a count one level down, as in prompt_tokens_details.cached_tokens. A missing outer member
// gives none, just like a missing inner one.
std::optional<std::int64_t> nested_count(const json& object, std::string_view outer,
                                         std::string_view inner) {
    const auto* container = common::json::member(object, outer);
    return container != nullptr ? int64_member(*container, inner) : std::nullopt;
}

// message.content of an object: a string gives its text, another value "", none when missing.
std::optional<std::string> message_content(const json& holder) {
    // The two kinds of "no text" lead to different ends in call_model: none becomes the shape
    // error, while "" counts as an empty answer, for example when content is null.
    const auto* msg = common::json::member(holder, "message");
    if (msg == nullptr) return std::nullopt;
    const auto* content = common::json::member(*msg, "content");
    if (content == nullptr) return std::nullopt;
    return content->is_string() ? content->get<std::string>() : std::string();
}

}  // namespace

// Checks run from top to bottom and the first failure ends the reading, so only one problem is
// reported at a time. With custom set, the provider parameter is not consulted at all.
Result<ModelCallSettings> read_settings(NodeRun& run, const FlowRuntimeContext& context,
                                        bool custom) {
    ModelCallSettings settings;
    if (custom) {
        settings.provider = ModelProvider::custom;
    } else {
        // Only a missing or null provider means openai; an empty string fails below. Matching
        // ignores case and outer spaces, so " OpenAI " works, while the message quotes the text as
        // it was given.
        const std::string given = param_or_none(run, "provider").value_or("openai");
        const std::string name = text::ascii_lower(text::trim(given));
        if (name == "openai") {
            settings.provider = ModelProvider::openai;
        } else if (name == "anthropic") {
            settings.provider = ModelProvider::anthropic;
        } else if (name == "ollama") {
            settings.provider = ModelProvider::ollama;
        } else {
            return fail(ErrorKind::Input,
                        "provider must be one of openai, anthropic, ollama, got '" + given + "'");
        }
    }
    const auto provider = settings.provider;

    settings.base_url = std::string(text::trim(param(run, "baseUrl")));
    // A blank baseUrl counts as absent and falls back to the context's URL for the provider. A
    // custom endpoint has no such default, so it must name its own.
    if (settings.base_url.empty()) {
        switch (provider) {
            case ModelProvider::custom:
                return fail(ErrorKind::Input, "baseUrl is required");
            case ModelProvider::openai:
                settings.base_url = context.model_urls.openai;
                break;
            case ModelProvider::anthropic:
                settings.base_url = context.model_urls.anthropic;
                break;
            case ModelProvider::ollama:
                settings.base_url = context.model_urls.ollama;
                break;
        }
    }

    settings.model = std::string(text::trim(param(run, "model")));
    if (settings.model.empty()) return fail(ErrorKind::Input, "model is required");

    auto user_prompt = nodes::take_text_input(run.inputs, run.parameters, "userPrompt");
    // A prompt made of spaces alone is refused too, whether it came from the input or from the
    // parameter.
    if (!user_prompt || text::is_blank(*user_prompt)) {
        return fail(ErrorKind::Input,
                    "userPrompt is required (wire the userPrompt input or set the parameter)");
    }
    settings.user_prompt = std::move(*user_prompt);
    // The system prompt is optional and not checked for blanks. build_request leaves out a missing
    // or empty one, but sends one that holds only spaces.
    settings.system_prompt = nodes::take_text_input(run.inputs, run.parameters, "systemPrompt");

    // For anthropic the parameter is not even read: a malformed temperature raises no error there,
    // and build_request sends none.
    if (provider != ModelProvider::anthropic) {
        const std::string given = param(run, "temperature");
        if (!text::is_blank(given)) {
            const auto value = parse_number<double>(given);
            if (!value)
                return fail(ErrorKind::Input,
                            "temperature must be a number between 0 and 2, got '" + given + "'");
            // The finiteness test is needed because "nan" parses and would pass both comparisons,
            // each of which is false for NaN.
            if (!std::isfinite(*value) || *value < 0 || *value > 2) {
                return fail(ErrorKind::Input,
                            "temperature must be between 0 and 2, got '" + given + "'");
            }
            settings.temperature = *value;
        }
    }

    if (const std::string given = param(run, "maxTokens"); !text::is_blank(given)) {
        // Parsing as int32 makes "100.5" and "3000000000" fail with the same message as "0" or
        // "-1".
        const auto value = parse_number<std::int32_t>(given);
        if (!value || *value <= 0)
            return fail(ErrorKind::Input,
                        "maxTokens must be a positive integer, got '" + given + "'");
        settings.max_tokens = *value;
    }

    // 120 seconds apply when the parameter is missing or null.
    auto timeout =
        procs::read_timeout_seconds(param_or_none(run, "timeoutSeconds").value_or("120"));
    if (!timeout) return std::unexpected(timeout.error());
    settings.timeout_seconds = *timeout;

    if (const std::string given = param(run, "jsonSchema"); !text::is_blank(given)) {
        // This shows only that the text is JSON. Whether it is a usable schema is left to the
        // provider.
        auto schema = common::json::parse(given);
        if (!schema)
            return fail(ErrorKind::Input,
                        "jsonSchema is not valid JSON: " + schema.error().message);
        settings.json_schema = std::move(*schema);
    }

    // Extra header lines are read for a custom endpoint only; for the named providers
    // settings.headers stays as constructed.
    if (custom) {
        auto headers = web::parse_header_lines(param_or_none(run, "headers"));
        if (!headers) return std::unexpected(headers.error());
        settings.headers = std::move(*headers);
    }

    bool allow_text_fallback = false;
    if (!custom) {
        // The flag matters for anthropic alone, yet it is read for openai and ollama as well, so a
        // malformed value fails those nodes too.
        auto flag = procs::read_flag(param_or_none(run, "allowTextFallback").value_or("false"),
                                     "allowTextFallback");
        if (!flag) return std::unexpected(flag.error());
        allow_text_fallback = *flag;
    }

    // ollama never gets a credential, even if credentialRef is set. openai and anthropic must have
    // one, and a custom endpoint may go without, but a reference that is given must resolve.
    if (provider != ModelProvider::ollama) {
        const std::string reference = param(run, "credentialRef");
        if (text::is_blank(reference)) {
            if (provider != ModelProvider::custom) {
                return fail(ErrorKind::Input, "credentialRef is required for provider '" +
                                                  std::string(provider_name(provider)) + "'");
            }
        } else {
            auto secret = web::lookup_credential(context.credentials, reference);
            if (!secret) return std::unexpected(secret.error());
            settings.credential = std::move(*secret);
        }
    }

    // A schema for anthropic is an error unless the node accepts plain text. In that case the
    // schema must be dropped here: call_model fails any non-JSON answer for as long as json_schema
    // is set.
    if (provider == ModelProvider::anthropic && settings.json_schema) {
        if (!allow_text_fallback) {
            return fail(
                ErrorKind::Input,
                "provider 'anthropic' has no structured-output support; remove jsonSchema or "
                "set allowTextFallback=true");
        }
        settings.json_schema.reset();
    }
    return settings;
}

// Builds the body in the provider's own dialect and returns it with a path relative to the base
// URL. Optional settings that are absent add no field, which leaves the choice to the provider's
// default, except for anthropic's max_tokens.
ModelRequest build_request(const ModelCallSettings& settings) {
    const auto provider = settings.provider;
    // A missing and an empty system prompt are treated alike, so no empty system message is sent.
    const bool has_system = settings.system_prompt && !settings.system_prompt->empty();
    json body = json::object();
    body["model"] = settings.model;
    json messages = json::array();
    if (has_system) {
        if (provider == ModelProvider::anthropic) {
            // Anthropic takes the system prompt as a top-level field and not as a message. It is
            // sent as a list with one block because the cache_control mark, which asks for prompt
            // caching, belongs to a block.
            body["system"] = json::array({json{{"type", "text"},
                                               {"text", *settings.system_prompt},
                                               {"cache_control", {{"type", "ephemeral"}}}}});
        } else {
            // The system message has to be added before the user message below, since the array
            // order is the order of the conversation.
            messages.push_back(message("system", *settings.system_prompt));
            // Equal system prompts hash to equal keys, so calls that share one also share a cache
            // key. A custom endpoint does not get this field.
            if (provider == ModelProvider::openai)
                body["prompt_cache_key"] = platform::sha256_hex(*settings.system_prompt);
        }
    }
    messages.push_back(message("user", settings.user_prompt));
    body["messages"] = std::move(messages);

    std::string path = "chat/completions";
    switch (provider) {
        case ModelProvider::openai:
        case ModelProvider::custom:
            if (settings.temperature) body["temperature"] = number_value(*settings.temperature);
            if (settings.max_tokens) {
                // The same limit goes under different names: max_completion_tokens for openai,
                // max_tokens for a custom endpoint.
                body[provider == ModelProvider::openai ? "max_completion_tokens" : "max_tokens"] =
                    *settings.max_tokens;
            }
            if (settings.json_schema) {
                // Nested braces whose pairs all start with a string become JSON objects, so this
                // yields an object with type and json_schema, the latter holding name, strict and
                // schema.
                body["response_format"] = {
                    {"type", "json_schema"},
                    {"json_schema",
                     {{"name", "response"}, {"strict", true}, {"schema", *settings.json_schema}}}};
            }
            break;
        case ModelProvider::anthropic:
            path = "messages";
            // The Messages API requires this field, so it is sent even when the node sets no
            // limit.
            body["max_tokens"] = settings.max_tokens.value_or(kAnthropicDefaultMaxTokens);
            break;
        case ModelProvider::ollama: {
            path = "api/chat";
            // Ollama streams by default. Switching that off gives one JSON object, which
            // call_model can parse as a whole.
            body["stream"] = false;
            // Ollama expects sampling limits inside options and not at the top level. The object
            // is attached only if something was put in it.
            json options = json::object();
            if (settings.temperature) options["temperature"] = number_value(*settings.temperature);
            if (settings.max_tokens) options["num_predict"] = *settings.max_tokens;
            if (!options.empty()) body["options"] = std::move(options);
            // Here the bare schema is the value, without the name and strict wrapper used above.
            if (settings.json_schema) body["format"] = *settings.json_schema;
            break;
        }
    }
    return {std::move(path), common::json::dump(body)};
}

// Strips every trailing slash, so a base ending in "v1//" and the path "messages" give
// "v1/messages". Nothing else is added: a version segment has to be part of the base URL already.
std::string endpoint_url(const ModelCallSettings& settings, std::string_view path) {
    std::string_view base = settings.base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + "/" + std::string(path);
}

std::vector<HeaderLine> request_headers(const ModelCallSettings& settings) {
    std::vector<HeaderLine> headers{{"Content-Type", "application/json"}};
    switch (settings.provider) {
        case ModelProvider::openai:
        case ModelProvider::custom:
            // A custom endpoint without a credential gets no Authorization header at all, rather
            // than an empty bearer token.
            if (settings.credential)
                headers.push_back({"Authorization", "Bearer " + *settings.credential});
            break;
        case ModelProvider::anthropic:
            if (settings.credential) headers.push_back({"x-api-key", *settings.credential});
            headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
            break;
        case ModelProvider::ollama:
            break;
    }
    // The node's own lines are appended, not merged: a name that is already in the list then
    // appears twice, with the built-in line first.
    headers.insert(headers.end(), settings.headers.begin(), settings.headers.end());
    return headers;
}

// Brings the providers' different count names into one ModelUsage. Each field stays empty when the
// reply lacks it, so "not reported" can be told from 0.
std::optional<ModelUsage> read_usage(ModelProvider provider, const json& answer) {
    ModelUsage usage;
    if (provider == ModelProvider::ollama) {
        // Ollama puts its counts at the top level of the reply, so there is no usage section to
        // look for.
        usage.input_tokens = int64_member(answer, "prompt_eval_count");
        usage.output_tokens = int64_member(answer, "eval_count");
    } else {
        const auto* section = common::json::member(answer, "usage");
        if (section == nullptr) return std::nullopt;
        if (provider == ModelProvider::anthropic) {
            const auto input = int64_member(*section, "input_tokens");
            const auto cache_read = int64_member(*section, "cache_read_input_tokens");
            const auto cache_creation = int64_member(*section, "cache_creation_input_tokens");
            // Anthropic's input_tokens leaves out the cached parts, so the three are added up for
            // the full input: 10 fresh, 90 read from cache and 0 written give 100, of which 90 are
            // cached. If all three are missing, the total stays empty instead of becoming 0.
            if (input || cache_read || cache_creation) {
                std::int64_t sum = 0;
                for (const auto& part : {input, cache_read, cache_creation}) {
                    // On overflow the builtin stores a wrapped result, which is replaced by the
                    // largest int64.
                    if (__builtin_add_overflow(sum, part.value_or(0), &sum))
                        sum = std::numeric_limits<std::int64_t>::max();
                }
                usage.input_tokens = sum;
            }
            usage.cached_input_tokens = cache_read;
            usage.output_tokens = int64_member(*section, "output_tokens");
        } else {
            // Compatible servers use differing names, so each count is looked up under one name
            // first and under the next only if that gave nothing. The cached count is not added to
            // the input, because prompt_tokens already includes it.
            usage.input_tokens = int64_member(*section, "prompt_tokens");
            if (!usage.input_tokens) usage.input_tokens = int64_member(*section, "input_tokens");
            usage.output_tokens = int64_member(*section, "completion_tokens");
            if (!usage.output_tokens) usage.output_tokens = int64_member(*section, "output_tokens");
            usage.cached_input_tokens =
                nested_count(*section, "prompt_tokens_details", "cached_tokens");
            if (!usage.cached_input_tokens)
                usage.cached_input_tokens = int64_member(*section, "prompt_cache_hit_tokens");
            if (!usage.cached_input_tokens) {
                usage.cached_input_tokens =
                    nested_count(*section, "input_tokens_details", "cached_tokens");
            }
            // A cost that is not a JSON number, such as a string, is ignored.
            if (const auto* cost = common::json::member(*section, "cost");
                cost != nullptr && cost->is_number()) {
                usage.cost = cost->get<double>();
            }
        }
    }
    // Reports none when no field was found, for instance for an ollama reply without counts. The
    // caller then need not inspect an empty record.
    if (!usage.input_tokens && !usage.cached_input_tokens && !usage.output_tokens && !usage.cost)
        return std::nullopt;
    return usage;
}

// None means that the reply does not have the provider's shape, whereas "" is a valid answer
// without text.
std::optional<std::string> answer_text(ModelProvider provider, const json& answer) {
    switch (provider) {
        case ModelProvider::openai:
        case ModelProvider::custom: {
            const auto* choices = common::json::member(answer, "choices");
            // Only the first choice is read, so further ones are ignored.
            if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
            return message_content(choices->front());
        }
        case ModelProvider::anthropic: {
            const auto* content = common::json::member(answer, "content");
            if (content == nullptr || !content->is_array()) return std::nullopt;
            // Text blocks are joined without a separator and blocks of other types are skipped. A
            // list without any text block gives "" and not none.
            std::string joined;
            for (const auto& block : *content) {
                const auto* type = common::json::member(block, "type");
                const auto* piece = common::json::member(block, "text");
                if (type != nullptr && *type == "text" && piece != nullptr && piece->is_string()) {
                    joined += piece->get_ref<const std::string&>();
                }
            }
            return joined;
        }
        case ModelProvider::ollama:
            return message_content(answer);
    }
    return std::nullopt;
}

std::string status_error(std::uint16_t status, std::string_view body,
                         std::optional<std::string_view> credential) {
    // Redaction comes before the cut. Cutting first could split the credential at the edge and
    // leave a piece that no longer matches the full secret.
    const std::string masked = procs::redact(text::sanitize_utf8(body), credential);
    const std::string tail = text::tail_utf16(masked, kBodyTail);
    std::string message = "provider returned status " + std::to_string(status);
    // With an empty body the message is the status line alone.
    if (!tail.empty()) message += "\n--- body (tail) ---\n" + tail;
    return message;
}

}  // namespace brelk::flow::llm
