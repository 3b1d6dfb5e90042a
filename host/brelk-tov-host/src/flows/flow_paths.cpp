#include "brelk/tov_host/flows/flow_paths.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::host::flows {

namespace {

namespace fs = std::filesystem;
namespace text = common::text;

constexpr std::string_view kFlowSuffix = ".brelkflow";

bool missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The real path of `path`: its longest existing prefix with every link resolved,
// then the parts that do not exist yet. Nothing when a part cannot be examined or
// is a link whose target is missing (writing through it would leave the folder).
std::optional<fs::path> real_path_of(const fs::path& path) {
    fs::path existing = path;
    fs::path rest;
    while (true) {
        std::error_code ec;
        fs::path real = fs::canonical(existing, ec);
        if (!ec) return rest.empty() ? real : real / rest;
        if (!missing(ec)) return std::nullopt;
        std::error_code link_ec;
        if (fs::symlink_status(existing, link_ec).type() != fs::file_type::not_found)
            return std::nullopt;
        if (!existing.has_relative_path()) return std::nullopt;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

// True when `candidate` continues `root` with '/' and at least one more byte;
// bytes compare exactly.
bool strictly_inside(std::string_view root, std::string_view candidate) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    return candidate.size() > root.size() + 1 && candidate[root.size()] == '/' &&
           candidate.starts_with(root);
}

bool has_flow_suffix(std::string_view path) {
    return path.size() >= kFlowSuffix.size() &&
           text::iequals_ascii(path.substr(path.size() - kFlowSuffix.size()), kFlowSuffix);
}

std::unexpected<Error> outside() {
    return fail(ErrorKind::Input, tov::tov_text::text("FileOutsideTheProject"));
}

}  // namespace

Result<std::string> resolve_path_inside(std::string_view project, std::string_view path) {
    const std::string_view trimmed = text::trim(path);
    if (trimmed.empty()) return fail(ErrorKind::Input, "Flow path is required.");
    const fs::path root(tov::local::absolute_path(project));
    fs::path candidate(std::string{trimmed});
    if (candidate.is_relative()) candidate = root / candidate;
    std::string resolved = text::sanitize_utf8(candidate.lexically_normal().string());

    const auto real_root = real_path_of(root);
    const auto real_candidate = real_path_of(fs::path(resolved));
    if (!real_root || !real_candidate ||
        !strictly_inside(real_root->string(), real_candidate->string()))
        return outside();
    return resolved;
}

Result<std::string> resolve_flow_path(std::string_view project, std::string_view flow_path) {
    auto resolved = resolve_path_inside(project, flow_path);
    if (resolved && !has_flow_suffix(*resolved)) return outside();
    return resolved;
}

std::string flow_key(std::string_view resolved_flow_path) {
    return text::ascii_lower(resolved_flow_path);
}

}  // namespace brelk::host::flows
