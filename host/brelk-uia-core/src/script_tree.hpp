#pragma once

// A script's YAML text as a tree of nodes that know their lines, built from parser events on
// an explicit stack.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelk::uia::script_tree {

struct Entry;

struct Node {
    enum class Kind { scalar, sequence, mapping };
    Kind kind = Kind::scalar;
    // A scalar's text; a null scalar reads as empty text with `null` set.
    std::string text;
    bool null = true;
    std::size_t line = 1;
    std::vector<Node> items;
    std::vector<Entry> entries;

    bool is_scalar() const { return kind == Kind::scalar; }
};

struct Entry {
    Node key;
    Node value;
};

// Why the text is no YAML tree: the message and its line.
struct Refusal {
    std::size_t line = 1;
    std::string message;
};

struct Empty {};

// The single document's root, nothing for an empty text or an empty document, or the
// refusal: a syntax error, an alias, or a second document.
std::variant<Node, Empty, Refusal> build(std::string_view text);

}  // namespace brelk::uia::script_tree
