/*
 * Builds the environment a shell child is started with, as a new map filled entry by entry.
 * Inherited entries pass a chain of filters that drops provider keys, known credential names,
 * names the secret test picks and names matching a hidden pattern. Then the extender may change
 * the map, and the scratch, cache, quiet-tool and temp settings are written last. These settings
 * overwrite by exact name through env_set, so the order of the steps decides which value wins.
 */
#include <array>

#include "brelk/common/text.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/shell/runner.hpp"
#include "utf8_text.hpp"

namespace brelk::shell::runner {

namespace {

constexpr std::array<std::string_view, 25> kCredentialNames{
    "OLLAMA_API_KEY",
    "OPENAI_API_KEY",
    "OPENROUTER_API_KEY",
    "GEMINI_API_KEY",
    "DEEPSEEK_API_KEY",
    "MISTRAL_API_KEY",
    "GROQ_API_KEY",
    "MOONSHOT_API_KEY",
    "ZAI_API_KEY",
    "MINIMAX_API_KEY",
    "HF_TOKEN",
    "TOGETHER_API_KEY",
    "FIREWORKS_API_KEY",
    "CEREBRAS_API_KEY",
    "NVIDIA_API_KEY",
    "DEEPINFRA_API_KEY",
    "AI_GATEWAY_API_KEY",
    "YANDEX_API_KEY",
    "AZURE_OPENAI_API_KEY",
    "AWS_BEARER_TOKEN_BEDROCK",
    "DASHSCOPE_API_KEY",
    "ANTHROPIC_API_KEY",
    "XAI_API_KEY",
    "GIGACHAT_ACCESS_TOKEN",
    "GIGACHAT_CREDENTIALS",
};

// Lower-cases a character for pattern matching: ASCII and the Latin-1, Greek and Cyrillic
// capital ranges.
char32_t fold(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // These capitals lie 32 below their small letters. U+00D7 is left out because it is the
    // multiplication sign and has no small form.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 32;
    }
    // U+0400 to U+040F lie 80 below their small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Sanitizes first so that decode meets only valid UTF-8. Comparing decoded characters lets one ?
// in a pattern stand for a whole multi-byte character.
std::u32string decode_all(std::string_view text) {
    const std::string valid = utf8::sanitize(text);
    std::u32string out;
    std::size_t i = 0;
    while (i < valid.size()) {
        std::size_t len = 0;
        out.push_back(fold(utf8::decode(std::string_view(valid).substr(i), len)));
        i += len;
    }
    return out;
}

// An empty folder gets no slash, so the result is then the bare name.
std::string join(const std::filesystem::path& folder, std::string_view name) {
    std::string text = utf8::sanitize(folder.string());
    if (!text.empty() && text.back() != '/') text.push_back('/');
    text.append(name);
    return text;
}

}  // namespace

void env_set(EnvMap& env, const std::string& name, const std::string& value) { env[name] = value; }

namespace {

// TEMP, TMP and TMPDIR, in this order, name the folder.
void point_temp_at(EnvMap& env, const std::filesystem::path& folder) {
    const std::string temp = utf8::sanitize(folder.string());
    env_set(env, "TEMP", temp);
    env_set(env, "TMP", temp);
    env_set(env, "TMPDIR", temp);
}

}  // namespace

// Ignores ASCII case, so openai_api_key matches as well.
bool is_credential_variable(std::string_view name) {
    for (const auto candidate : kCredentialNames) {
        if (common::text::iequals_ascii(name, candidate)) return true;
    }
    return false;
}

// The pattern has to cover the whole name. star and mark remember the last * and how far it
// reaches; on a mismatch the * takes one more character and matching resumes behind it. For
// MY_TOKEN and *token, three mismatches move mark from 0 to 3, then the rest matches.
bool matches_hidden_pattern(std::string_view name, std::string_view pattern) {
    const std::u32string text = decode_all(name);
    const std::u32string pat = decode_all(pattern);
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::u32string::npos;
    std::size_t mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == U'?' || pat[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pat.size() && pat[p] == U'*') {
            star = p++;
            mark = t;
        } else if (star != std::u32string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

EnvMap build_child_environment(const ShellRunnerOptions& options,
                               const std::vector<std::string>& inherited) {
    EnvMap env;
    for (const auto& entry : inherited) {
        // The search skips a leading =, so "=C:=C:\work" yields the name "=C:". "A=b=c" splits at
        // its first = into A and "b=c".
        const std::size_t eq = entry.find('=', entry.empty() || entry[0] != '=' ? 0 : 1);
        if (eq == std::string::npos || eq == 0) continue;
        const std::string_view name(entry.data(), eq);
        const std::string_view value = std::string_view(entry).substr(eq + 1);
        // Names and values that are not valid UTF-8 cannot be carried as text: left out.
        if (utf8::scan(name).valid != name.size() || utf8::scan(value).valid != value.size())
            continue;
        if (options.provider_key_variable &&
            common::text::iequals_ascii(name, *options.provider_key_variable))
            continue;
        if (common::text::iequals_ascii(name, "GIGACHAT_CREDENTIALS")) continue;
        if (is_credential_variable(name)) continue;
        // A name that is just this 17-character prefix is dropped too.
        if (name.size() >= 17 &&
            common::text::iequals_ascii(name.substr(0, 17), "BRELK_CREDENTIAL_"))
            continue;
        if (options.secret_name_test && options.secret_name_test(name)) continue;
        bool hidden = false;
        for (const auto& pattern : options.hidden_variable_patterns) {
            if (matches_hidden_pattern(name, pattern)) {
                hidden = true;
                break;
            }
        }
        if (hidden) continue;
        env_set(env, std::string(name), std::string(value));
    }
    // Runs after the filters, so what it adds is not filtered, and before the settings below,
    // which replace its values of the same name.
    if (options.environment_extender) options.environment_extender(env);
    if (options.scratch_folder)
        env_set(env, "BRELK_SCRATCH", utf8::sanitize(options.scratch_folder->string()));
    if (options.module_cache_folder) {
        env_set(env, "PSModuleAnalysisCachePath",
                join(*options.module_cache_folder, "ModuleAnalysisCache"));
    }
    // Each of the three options redirects the temp variables when a temp folder is given. Cache
    // redirection needs that folder, while the quiet settings apply without one. A module cache
    // folder keeps the path set above; only in its absence does the temp folder supply one.
    if (options.quiet_tools || options.redirect_caches || options.module_cache_folder) {
        if (options.temp_folder) {
            point_temp_at(env, *options.temp_folder);
            if (options.redirect_caches) {
                if (!options.module_cache_folder) {
                    env_set(env, "PSModuleAnalysisCachePath",
                            join(*options.temp_folder, "ps-module-cache"));
                }
                env_set(env, "POWERSHELL_TELEMETRY_OPTOUT", "1");
                env_set(env, "POWERSHELL_UPDATECHECK", "Off");
                env_set(env, "PYTHONDONTWRITEBYTECODE", "1");
                env_set(env, "DOTNET_EnableDiagnostics", "0");
                env_set(env, "DOTNET_CLI_TELEMETRY_OPTOUT", "1");
                env_set(env, "DOTNET_CLI_HOME", join(*options.temp_folder, "dotnet"));
                env_set(env, "NUGET_HTTP_CACHE_PATH", join(*options.temp_folder, "nuget-http"));
                env_set(env, "NUGET_SCRATCH", join(*options.temp_folder, "nuget-scratch"));
                env_set(env, "NPM_CONFIG_CACHE", join(*options.temp_folder, "npm-cache"));
            }
        }
        if (options.quiet_tools) {
            env_set(env, "GIT_OPTIONAL_LOCKS", "0");
            env_set(env, "POWERSHELL_TELEMETRY_OPTOUT", "1");
            env_set(env, "POWERSHELL_UPDATECHECK", "Off");
            env_set(env, "PYTHONDONTWRITEBYTECODE", "1");
            env_set(env, "DOTNET_EnableDiagnostics", "0");
            env_set(env, "DOTNET_CLI_TELEMETRY_OPTOUT", "1");
        }
    }
    // Inside the write sandbox only the scratch folder is writable, not the system's temp folder.
    if (options.sandboxed && options.temp_folder) point_temp_at(env, *options.temp_folder);
    return env;
}

EnvMap build_child_environment(const ShellRunnerOptions& options) {
    return build_child_environment(options, platform::current_environment());
}

}  // namespace brelk::shell::runner
