#include "brelk/tov_git/merge_preview.hpp"

#include "brelk/common/text.hpp"

namespace brelk::git {
namespace text = common::text;

namespace {

GitOutput run(GitService& service, const GitInstall& install, const std::string& folder,
              std::vector<std::string> args) {
    return process::run_git(service, process::GitCommand::make(folder, std::move(args)), install);
}

std::string first_non_blank_line(std::string_view output) {
    while (!output.empty()) {
        const auto nl = output.find('\n');
        if (const auto line = text::trim(output.substr(0, nl)); !line.empty())
            return std::string(line);
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    return {};
}

MergePreview fallback(GitService& service, const GitInstall& install, const std::string& folder,
                      const std::string& base, const std::string& head) {
    const auto merge_base = run(service, install, folder, {"merge-base", base, head});
    if (!merge_base.ok() || text::is_blank(merge_base.stdout_text)) return {"unknown", {}};
    const auto tree =
        run(service, install, folder,
            {"merge-tree", std::string(text::trim(merge_base.stdout_text)), base, head});
    if (!tree.ok()) return {"unknown", {}};
    if (text::is_blank(tree.stdout_text)) return {"merged-squash", {}};
    auto files = parsers::legacy_merge_tree_conflicts(tree.stdout_text);
    if (files.empty()) return {"clean", {}};
    return {"conflict", std::move(files)};
}

}  // namespace

MergePreview merge_preview(GitService& service, const GitInstall& install,
                           const std::string& folder, const std::string& base,
                           const std::string& head) {
    // Revisions that git could read as options never reach its command line.
    if (base.empty() || head.empty() || base.starts_with('-') || head.starts_with('-'))
        return {"unknown", {}};
    const auto merged =
        run(service, install, folder,
            {"merge-tree", "--write-tree", "--name-only", "--no-messages", base, head});
    switch (merged.code) {
        case 0: {
            const auto tree = first_non_blank_line(merged.stdout_text);
            const auto base_tree = run(service, install, folder, {"rev-parse", base + "^{tree}"});
            if (base_tree.ok() && !tree.empty() &&
                text::iequals_ascii(tree, text::trim(base_tree.stdout_text))) {
                return {"merged-squash", {}};
            }
            return {"clean", {}};
        }
        case 1:
            // Some git versions also exit with 1 when a revision cannot be read; a
            // conflicted merge always prints its tree id first.
            if (text::is_blank(merged.stdout_text)) return {"unknown", {}};
            return {"conflict", parsers::merge_tree_conflicts(merged.stdout_text)};
        case 129:
            return fallback(service, install, folder, base, head);
        default:
            return {"unknown", {}};
    }
}

}  // namespace brelk::git
