#include "brelk/acp/acp_params.hpp"

#include <set>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/session/paths.hpp"

namespace brelk::acp::acp_params {

namespace fs = std::filesystem;

namespace {

// An absolute, NUL-free path text, normalized; nothing when it does not qualify.
std::optional<std::string> absolute_path_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return std::nullopt;
    const fs::path p(text);
    if (!p.is_absolute()) return std::nullopt;
    return normalize_dir_text(p);
}

bool is_existing_dir(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

std::string normalize_dir_text(const fs::path& path) {
    return session::paths::dir_text(session::paths::absolute_lexical(path));
}

ParamResult<std::string> read_string(const Json& params, std::string_view name) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string())
        return std::unexpected(RpcError::invalid_parameter(name));
    return it->get<std::string>();
}

ParamResult<bool> read_bool(const Json& params, std::string_view name, bool default_value) {
    const auto it = params.find(name);
    if (it == params.end()) return default_value;
    if (!it->is_boolean()) return std::unexpected(RpcError::invalid_parameter(name));
    return it->get<bool>();
}

ParamResult<std::string> read_cwd(const Json& params, bool must_exist) {
    const auto it = params.find("cwd");
    if (it == params.end()) return std::unexpected(RpcError::invalid_parameter("cwd"));
    auto text = absolute_path_text(*it);
    if (!text || (must_exist && !is_existing_dir(*text)))
        return std::unexpected(RpcError::invalid_parameter("cwd"));
    return std::move(*text);
}

ParamResult<SkillDirOptions> read_skills(const Json& params) {
    SkillDirOptions out;
    const auto it = params.find("skills");
    if (it == params.end() || it->is_null()) return out;
    if (!it->is_object()) return std::unexpected(RpcError::invalid_parameter("skills"));
    const Json& skills = *it;
    if (const auto dirs = skills.find("dirs"); dirs != skills.end() && !dirs->is_null()) {
        if (!dirs->is_array()) return std::unexpected(RpcError::invalid_parameter("skills.dirs"));
        for (const auto& d : *dirs) {
            auto text = absolute_path_text(d);
            if (!text) return std::unexpected(RpcError::invalid_parameter("skills.dirs"));
            out.dirs.push_back(std::move(*text));
        }
    }
    struct Flag {
        std::string_view name;
        bool SkillDirOptions::*field;
        bool default_value;
    };
    static constexpr Flag flags[] = {
        {"bundled", &SkillDirOptions::bundled, true},
        {"defaultDirs", &SkillDirOptions::defaultDirs, true},
        {"projectDirs", &SkillDirOptions::projectDirs, true},
        {"agentScripts", &SkillDirOptions::agentScripts, true},
        {"describe", &SkillDirOptions::describe, false},
        {"inline", &SkillDirOptions::inline_, false},
    };
    for (const auto& f : flags) {
        auto v = read_bool(skills, f.name, f.default_value);
        if (!v) return std::unexpected(v.error());
        out.*(f.field) = *v;
    }
    return out;
}

ParamResult<std::string> read_tools_and_prompt(const Json& params) {
    if (const auto it = params.find("mcpServers");
        it != params.end() && !it->is_null() && !(it->is_array() && it->empty())) {
        return std::unexpected(RpcError::invalid_parameter("mcpServers"));
    }
    if (const auto it = params.find("systemPrompt"); it != params.end() && !it->is_null()) {
        return std::unexpected(RpcError::invalid_parameter("systemPrompt"));
    }
    return read_cwd(params, true);
}

bool is_session_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

ParamResult<std::string> read_session_id(const Json& params, std::string_view name) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string() ||
        !is_session_id(it->get_ref<const std::string&>())) {
        return std::unexpected(RpcError::invalid_parameter(name));
    }
    return common::text::ascii_lower(it->get_ref<const std::string&>());
}

ParamResult<AncestryTarget> read_ancestry(const fs::path& sessions_root, const Json& params,
                                          bool required, const common::CancellationToken& cancel,
                                          const AncestryStore& store) {
    auto id = read_session_id(params);
    if (!id) return std::unexpected(id.error());
    const Json* steps = nullptr;
    if (const auto it = params.find("ancestry"); it != params.end()) {
        if (!it->is_array()) return std::unexpected(RpcError::invalid_parameter("ancestry"));
        steps = &*it;
    }
    if (required && (!steps || steps->empty()))
        return std::unexpected(RpcError::invalid_parameter("ancestry"));
    AncestryTarget target{sessions_root / *id, std::nullopt};
    if (!store.is_session_dir(target.folder))
        return std::unexpected(RpcError::session_not_found(*id));
    if (!steps) return target;
    std::set<std::string> visited{*id};
    for (const auto& step : *steps) {
        if (cancel.is_cancelled()) return std::unexpected(RpcError::request_cancelled());
        if (!step.is_string() || !is_session_id(step.get_ref<const std::string&>())) {
            return std::unexpected(RpcError::invalid_parameter("ancestry"));
        }
        const std::string step_id = common::text::ascii_lower(step.get_ref<const std::string&>());
        if (!visited.insert(step_id).second)
            return std::unexpected(RpcError::invalid_parameter("ancestry"));
        auto link = store.find_subagent(target.folder, step_id);
        if (!link) return std::unexpected(RpcError::internal(link.error()));
        if (!*link) return std::unexpected(RpcError::session_not_found(step_id));
        target.folder = (*link)->folder;
        target.link = std::move(**link);
    }
    return target;
}

}  // namespace brelk::acp::acp_params
