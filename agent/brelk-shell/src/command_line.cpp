/*
 * Decides how each shell kind is started and how its readiness is recognised. shell_command_spec
 * combines program, arguments and adjusted environment; the started shell then prints one agreed
 * line, which read_ready_line takes from its output and check_ready_line compares. Bash is told to
 * print it over standard input, while PowerShell prints it from its bootstrap argument. The ready
 * texts in kPowerShellBootstrap and ready_handshake must therefore stay identical.
 */
#include <array>
#include <cstdlib>
#include <set>

#include "brelk/shell/runner.hpp"
#include "stream_decoder.hpp"
#include "utf8_text.hpp"

namespace brelk::shell::runner {

// The failure paths write a message and exit with 1; check_ready_line returns its first line as
// the error text. The ready line comes only after UTF-8 is set up, so the script is read in that
// encoding. ReadToEnd waits for the end of standard input, so the script does not start before the
// pipe is closed.
const char* const kPowerShellBootstrap =
    "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {\n"
    "    Write-Output \"Windows PowerShell language mode is "
    "$($ExecutionContext.SessionState.LanguageMode). "
    "FullLanguage is required to configure UTF-8.\"\n"
    "    exit 1\n"
    "}\n"
    "try {\n"
    "    $ErrorActionPreference = 'Stop'\n"
    "    $utf8 = [Text.UTF8Encoding]::new($false)\n"
    "    [Console]::InputEncoding = [Console]::OutputEncoding = $OutputEncoding = $utf8\n"
    "    foreach ($field in 'defaultEncoding', 'utf8Encoding') {\n"
    "        [Text.Encoding].GetField($field, 'NonPublic,Static').SetValue($null, $utf8)\n"
    "    }\n"
    "    if ([Text.Encoding]::Default.CodePage -ne 65001 -or "
    "[Text.Encoding]::Default.GetPreamble().Length -or "
    "[Text.Encoding]::UTF8.GetPreamble().Length) {\n"
    "        throw 'The .NET Framework encoding check failed.'\n"
    "    }\n"
    "    $PSDefaultParameterValues['Out-File:Encoding'] = 'Default'\n"
    "    $PSDefaultParameterValues['Export-Csv:Encoding'] = 'Default'\n"
    "} catch {\n"
    "    Write-Output \"Cannot configure Windows PowerShell for UTF-8: $_\"\n"
    "    exit 1\n"
    "}\n"
    "$ErrorActionPreference = 'Continue'\n"
    "[Console]::Out.WriteLine('Brelk PowerShell ready')\n"
    "Invoke-Expression ([Console]::In.ReadToEnd())";

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string powershell_path(const std::optional<std::string>& system_root) {
    // There is no Windows system folder on this platform: the folder comes from SystemRoot
    // or the fixed default, so that the start fails with the usual message.
    std::string folder = "C:\\Windows\\System32";
    // An empty value or invalid UTF-8 keeps the default. D:\Windows gives D:\Windows\System32 with
    // or without a trailing backslash.
    if (system_root && !system_root->empty() &&
        utf8::scan(*system_root).valid == system_root->size()) {
        folder = *system_root;
        if (!folder.ends_with('\\')) folder.push_back('\\');
        folder += "System32";
    }
    return folder + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::string powershell_path() {
    const char* root = std::getenv("SystemRoot");
    return powershell_path(root != nullptr ? std::optional<std::string>(root) : std::nullopt);
}

std::string shell_program(ShellKind kind) {
    return kind == ShellKind::Bash ? "/bin/bash" : powershell_path();
}

std::vector<std::string> shell_arguments(ShellKind kind) {
    // -s makes Bash read its commands from standard input, where the handshake and the script
    // arrive.
    if (kind == ShellKind::Bash) return {"--noprofile", "--norc", "-s"};
    return {"-NoLogo", "-NoProfile", "-NonInteractive",   "-ExecutionPolicy",
            "Bypass",  "-Command",   kPowerShellBootstrap};
}

std::string shell_display_name(ShellKind kind) {
    return kind == ShellKind::Bash ? "Bash" : "Windows PowerShell 5.1";
}

void adjust_shell_environment(ShellKind kind, EnvMap& env) {
    if (kind == ShellKind::Bash) {
        // A non-interactive Bash runs the file this variable names at start-up, and output from it
        // would arrive before the ready line.
        env.erase("BASH_ENV");
        return;
    }
    auto found = env.end();
    for (auto it = env.begin(); it != env.end(); ++it) {
        // Windows ignores case in variable names but the map does not, hence the search; the
        // spelling found is kept.
        if (ascii_lower(it->first) == "psmodulepath") {
            found = it;
            break;
        }
    }
    if (found == env.end()) return;
    const std::string exe = powershell_path();
    const std::size_t slash = exe.find_last_of('\\');
    const std::string modules =
        slash == std::string::npos ? "Modules" : exe.substr(0, slash) + "\\Modules";
    std::vector<std::string> entries{modules};
    std::size_t start = 0;
    const std::string& old = found->second;
    // Empty pieces are dropped, and the last piece ends at the string's end. With modules M and
    // the old value "X;;x;M" the entries are M, X, x, M; the loop below keeps the first of each,
    // ignoring ASCII case, which gives "M;X".
    while (start <= old.size()) {
        const std::size_t end = std::min(old.find(';', start), old.size());
        if (end > start) entries.push_back(old.substr(start, end - start));
        start = end + 1;
    }
    std::set<std::string> seen;
    std::string value;
    for (const auto& entry : entries) {
        if (!seen.insert(ascii_lower(entry)).second) continue;
        if (!value.empty()) value.push_back(';');
        value += entry;
    }
    found->second = value;
}

ShellCommandSpec shell_command_spec(ShellKind kind, const std::string& working_directory,
                                    EnvMap env) {
    adjust_shell_environment(kind, env);
    return ShellCommandSpec{shell_program(kind), shell_arguments(kind), working_directory,
                            std::move(env)};
}

std::string prepare_script(ShellKind kind, std::string_view script) {
    if (kind != ShellKind::Bash) return std::string(script);
    std::string out;
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Only a \r directly before \n is dropped, since Bash would take it as part of the
        // command; a lone \r stays.
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        out.push_back(script[i]);
    }
    return out;
}

ReadyHandshake ready_handshake(ShellKind kind) {
    if (kind == ShellKind::Bash) {
        // Bash reads its script line by line from standard input, so the first line makes it
        // announce itself and the script follows on the same pipe.
        return {"printf 'Brelk Bash ready\\n'\n", "Brelk Bash ready",
                "Bash exited before it was ready."};
    }
    // Nothing has to be sent first: the bootstrap prints the line by itself.
    return {"", "Brelk PowerShell ready", "Windows PowerShell exited before configuring UTF-8."};
}

std::expected<void, ShellError> read_ready_line(BufferedReader& reader,
                                                const ReadyHandshake& handshake) {
    std::string line;
    std::array<char, 512> block{};
    for (;;) {
        auto& pending = reader.buffered();
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line += pending.substr(0, newline + 1);
            // What follows the newline stays in the reader for whoever reads next: blocks "Brelk
            // Bash re" and "ady\nhi" complete the line and leave "hi".
            pending.erase(0, newline + 1);
            break;
        }
        line += pending;
        pending.clear();
        auto n = reader.read(block);
        if (!n) return std::unexpected(ShellError::io_text(n.error().message));
        // At end of output an unfinished line is still checked, so a shell that ended early
        // reports what it had written.
        if (**n == 0) break;
        pending.assign(block.data(), **n);
    }
    return check_ready_line(std::move(line), handshake);
}

std::expected<void, ShellError> check_ready_line(std::string line,
                                                 const ReadyHandshake& handshake) {
    // Not even a newline was read, so there is no text to report and the fixed message stands in.
    if (line.empty()) return std::unexpected(ShellError::message(handshake.exited_message));
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    std::string text = utf8::sanitize(line);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (text == handshake.ready_line) return {};
    return std::unexpected(ShellError::message(text));
}

std::expected<void, ShellError> powershell_handshake(BufferedReader& reader, bool already_warm,
                                                     ShellKind kind) {
    // A warm shell has already printed its ready line and had it consumed; reading again would
    // swallow the first line of the script's output.
    if (already_warm || kind == ShellKind::Bash) return {};
    return read_ready_line(reader, ready_handshake(ShellKind::PowerShell));
}

}  // namespace brelk::shell::runner
