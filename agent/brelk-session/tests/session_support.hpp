/*
 * Shared helpers that build a session with fixed defaults and a fixed clock, and read its journal
 * back as parsed lines.
 */
#pragma once

#include <fstream>
#include <memory>
#include <sstream>

#include "brelk/session/session_files.hpp"
#include "temp_dir.hpp"

namespace brelk::session::testing {

inline std::vector<nlohmann::json> journal_lines(const std::filesystem::path& p) {
    std::vector<nlohmann::json> out;
    std::istringstream in(slurp(p));
    // A last line without a line feed is still returned by getline; a malformed line makes parse
    // throw and fails the test.
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
}

inline constexpr const char* kTime = "2026-12-16T18:34:02.123456+00:00";

inline std::unique_ptr<session_files::Session> make_session(
    const std::filesystem::path& dir, session_files::SessionOptions options = {}) {
    // The dir argument overrides any session_dir in the options; the prompt and working directory
    // are filled in only when empty.
    options.session_dir = dir;
    if (options.system_prompt.empty()) options.system_prompt = "You are a coding agent.";
    if (options.working_dir.empty()) options.working_dir = "/work/repo";
    auto s = std::make_unique<session_files::Session>(std::move(options));
    s->clock_text = [] { return std::string(kTime); };
    return s;
}

inline session_files::Prompt prompt(std::string text) {
    session_files::Prompt p;
    p.message.text = std::move(text);
    return p;
}

}  // namespace brelk::session::testing
