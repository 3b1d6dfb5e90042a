/*
 * Hands a program its JSON script through a file that an environment variable names, and reads
 * back the log it writes, one JSON record a line. read_log() takes whatever whole lines are there
 * so far, so wait_for_lines() can call it again at each change in the log's folder until enough
 * have come.
 */
#include "brelk/test_support/fake_agent.hpp"

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::test_support::fake_agent {

std::vector<std::string> environment(const std::filesystem::path& script_file,
                                     const nlohmann::json& script, std::vector<std::string> base) {
    write_text(script_file, script.dump());
    // Any earlier setting goes, so the variable is in the list once and names the new file.
    std::erase_if(base, [](const std::string& entry) {
        return entry.starts_with(std::string(kScriptVariable) + "=");
    });
    base.push_back(std::string(kScriptVariable) + "=" + script_file.string());
    return base;
}

Log read_log(const std::filesystem::path& log_file) {
    Log log;
    const std::string text = read_text(log_file);
    std::size_t from = 0;
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        if (nl == std::string::npos) break;  // a record still being written
        const auto record = nlohmann::json::parse(text.substr(from, nl - from), nullptr, false);
        from = nl + 1;
        // A line that is not JSON parses to a discarded value, which is no object either.
        if (!record.is_object()) continue;
        if (record.contains("argv")) log.start = record;
        if (record.contains("line")) log.lines.push_back(record["line"].get<std::string>());
        if (record.contains("eof")) log.eof = true;
    }
    return log;
}

bool wait_for_lines(const std::filesystem::path& log_file, std::size_t lines,
                    std::chrono::milliseconds limit) {
    return wait_for_change(
        log_file.parent_path(), [&] { return read_log(log_file).lines.size() >= lines; }, limit);
}

}  // namespace brelk::test_support::fake_agent
