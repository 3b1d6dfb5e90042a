/*
 * Finds {{...}} references in text and replaces them with variable values or node outputs.
 * Scanning and resolving both go through for_each_match and classify, so they agree on what counts
 * as a reference and of which kind. Scanning reports problems by kind alone, while resolve_text
 * turns the first malformed, secret or unresolved reference into an Input error.
 * resolve_parameters applies it to a whole parameter map and gives either a complete copy or that
 * error.
 */
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::templates {
namespace {

// Braces are not allowed inside a reference. "{{}}" does not match and stays as literal text,
// while "{{{a.b}}}" matches its inner part and keeps one brace on each side. The static pattern is
// compiled once, on first use.
const RE2& reference_pattern() {
    static const RE2 pattern(R"(\{\{\s*([^{}]+?)\s*\}\})");
    return pattern;
}

TemplateRef classify(std::string_view raw) {
    TemplateRef ref;
    ref.raw = std::string(raw);
    const auto dot = raw.find('.');
    // Without text on both sides of the first dot, the reference goes back with the kind it was
    // constructed with and only raw filled in.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == raw.size()) return ref;
    const std::string_view prefix = raw.substr(0, dot);
    // Only the first dot separates, so "build.out.log" is node "build" with port "out.log".
    const std::string_view name = raw.substr(dot + 1);
    // The prefixes secret and var are taken, so a node with such an id cannot be referenced.
    // Neither first nor second is set for a secret.
    if (prefix == "secret") {
        ref.kind = TemplateRef::Kind::secret;
    } else if (prefix == "var") {
        ref.kind = TemplateRef::Kind::variable;
        ref.second = std::string(name);
    } else {
        ref.kind = TemplateRef::Kind::node_output;
        ref.first = std::string(prefix);
        ref.second = std::string(name);
    }
    return ref;
}

// Calls on_match(whole match, reference) for each match, left to right.
template <class OnMatch>
void for_each_match(std::string_view text, OnMatch on_match) {
    // Spares text without an opening "{{" the cost of running the pattern.
    if (text.find("{{") == std::string_view::npos) return;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[2];
    std::size_t pos = 0;
    while (pos <= text.size() &&
           reference_pattern().Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
        const std::string_view whole(groups[0].data(), groups[0].size());
        on_match(whole, std::string_view(groups[1].data(), groups[1].size()));
        // The groups point into text itself, so pointer subtraction gives the offset of the match.
        // A match is never empty, so pos moves forward each time and the loop ends.
        pos = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
    }
}

}  // namespace

std::vector<TemplateRef> scan_references(std::string_view text) {
    std::vector<TemplateRef> refs;
    for_each_match(text,
                   [&](std::string_view, std::string_view raw) { refs.push_back(classify(raw)); });
    return refs;
}

// Keeps duplicates and the order of appearance. Other kinds of reference, malformed ones included,
// are passed over without an error.
std::vector<NodePort> referenced_nodes(std::string_view text) {
    std::vector<NodePort> out;
    for (auto& ref : scan_references(text)) {
        if (ref.kind == TemplateRef::Kind::node_output)
            out.push_back({std::move(*ref.first), std::move(*ref.second)});
    }
    return out;
}

Result<std::string> resolve_text(std::string_view text,
                                 const std::map<std::string, std::string, std::less<>>& variables,
                                 const OutputLookup& outputs) {
    std::string out;
    std::size_t copied = 0;
    std::optional<std::string> error;
    for_each_match(text, [&](std::string_view whole, std::string_view raw) {
        // for_each_match cannot be stopped early, so later matches are skipped here and the first
        // error is the one reported.
        if (error) return;
        const auto start = static_cast<std::size_t>(whole.data() - text.data());
        // Copies the literal text since the previous match. For "Hi {{var.NAME}}!" this appends
        // "Hi " and moves copied to 15, leaving "!" for the append after the loop. Inserted values
        // are not scanned again, so a "{{" within them stays as it is.
        out.append(text.substr(copied, start - copied));
        copied = start + whole.size();
        const TemplateRef ref = classify(raw);
        const std::string braced = "'{{" + ref.raw + "}}'";
        switch (ref.kind) {
            case TemplateRef::Kind::malformed:
                error = "Malformed template reference " + braced +
                        ": expected '{{nodeId.portName}}' or '{{var.NAME}}'.";
                return;
            case TemplateRef::Kind::secret:
                error = "Forbidden template reference " + braced +
                        ": secrets cannot be substituted into parameters. Reference a secret from "
                        "inside a node "
                        "via its credentialRef, never via {{secret.\u2026}}.";
                return;
            case TemplateRef::Kind::variable: {
                const auto it = variables.find(*ref.second);
                if (it == variables.end()) {
                    error = "Unresolved template reference " + braced + ": no variable named '" +
                            *ref.second + "' is defined.";
                    return;
                }
                out += it->second;
                return;
            }
            case TemplateRef::Kind::node_output: {
                // An empty lookup function is treated as if no output existed. A produced JSON
                // null is different: it resolves to empty text.
                const nlohmann::json* produced =
                    outputs ? outputs(*ref.first, *ref.second) : nullptr;
                if (!produced) {
                    error = "Unresolved template reference " + braced +
                            ": no value produced for node '" + *ref.first + "' port '" +
                            *ref.second + "'.";
                    return;
                }
                out += value_to_text(*produced);
                return;
            }
        }
    });
    if (error) return fail(ErrorKind::Input, std::move(*error));
    out.append(text.substr(copied));
    return out;
}

Result<ParameterMap> resolve_parameters(
    const ParameterMap& parameters,
    const std::map<std::string, std::string, std::less<>>& variables, const OutputLookup& outputs) {
    ParameterMap resolved;
    for (const auto& [name, value] : parameters) {
        // Null stays null, and text without "{{" is copied as it is. Names arrive in map order, so
        // the end is the right hint for insertion.
        if (!value || value->find("{{") == std::string::npos) {
            resolved.emplace_hint(resolved.end(), name, value);
            continue;
        }
        auto text = resolve_text(*value, variables, outputs);
        if (!text) return std::unexpected(std::move(text.error()));
        resolved.emplace_hint(resolved.end(), name, std::move(*text));
    }
    return resolved;
}

}  // namespace brelk::flow::templates
