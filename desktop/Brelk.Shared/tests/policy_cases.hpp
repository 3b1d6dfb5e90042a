/*
 * Supplies a table that pairs policy documents with the exact text expected back. Two small
 * builders join JSON text in a fixed member order, so a case spells out just what differs from the
 * defaults. `policy_cases()` uses them while it fills a static vector, and callers loop over that
 * shared vector. The expected text is compared as a string, so member order, spacing and escapes
 * all count, and a new member in the written policy means changing the builders as well as the
 * cases that spell out their JSON in full.
 */
#pragma once

// The policy documents that the library's suite and the test probe both check:
// a document as the editor sends it, and the normalised document as the
// command channel writes it or the failure's message.

#include <string>
#include <string_view>
#include <vector>

namespace brelk::desktop::testing {

// One input and its outcome. The first character of `expected` tells the two outcomes apart: `{`
// means a normalised document, anything else a failure message, so no message here may begin with
// a brace. `name` and `document` are views and need text that outlives the table, which string
// literals do; `expected` owns its text because it is often joined from pieces.
struct PolicyCase {
    std::string_view name;
    std::string_view document;
    std::string expected;  // a JSON document, or a message
};

// A normalised document with these lists and the other members at their defaults.
inline std::string policy_document(std::string_view commands, std::string_view paths = "",
                                   std::string_view hidden_env = "",
                                   std::string_view write_outside = "ask") {
    // The lists are pasted between the brackets as they come, without quoting or separators.
    // Callers pass finished JSON items and put the commas in themselves: two rules are
    // `command_rule(...) + "," + command_rule(...)`, and two variables are `"Path","API_*"`. An
    // empty argument gives `[]`.
    return R"({"schemaVersion":1,"enabled":true,"writeOutsideWorkspace":")" +
           std::string(write_outside) +
           R"(","windowsLowIntegrityWriteSandbox":false,"commands":[)" + std::string(commands) +
           R"(],"paths":[)" + std::string(paths) + R"(],"hiddenEnv":[)" + std::string(hidden_env) +
           "]}";
}

// `rest` replaces the whole tail of the rule, from `isRegex` to `label`, and is not merged with
// the defaults. To change one member a caller must give all five, in order and without a leading
// comma.
inline std::string command_rule(std::string_view pattern, std::string_view action,
                                std::string_view rest = "") {
    return R"({"pattern":")" + std::string(pattern) + R"(","action":")" + std::string(action) +
           R"(",)" +
           std::string(
               rest.empty()
                   ? R"("isRegex":false,"scope":"any","enabled":true,"id":null,"label":null)"
                   : rest) +
           "}";
}

// The vector is built on the first call and lives until the program ends, so the returned
// reference and the views taken from it stay valid.
inline const std::vector<PolicyCase>& policy_cases() {
    // Shared ending of the messages for a refused action, whether it stands in the document, a
    // command rule or a path rule.
    const std::string action_words = "; expected allow, ask or deny.";
    // Several documents hold two faults to fix which is reported first: schema version, then the
    // document's action, then command rules, then path rules. Within a command rule the order is
    // pattern, action, scope, regex; an empty pattern with action "bad" gives the pattern message.
    // A path rule's access comes before its action. Accepted words are trimmed and lowercased,
    // while a refused word is quoted as sent, as in ' maybe '. Duplicates differ by list:
    // `hiddenEnv` ignores case and keeps the first spelling, so "Path", "PATH" and " path " leave
    // "Path", but `excludes` keeps both "a" and "A".
    static const std::vector<PolicyCase> cases = {
        {"empty object", "{}", policy_document("")},
        {"schema version 2 before the rules", R"({"schemaVersion":2,"commands":[{"pattern":""}]})",
         "Unsupported policy schemaVersion 2 (expected 1)."},
        {"schema version 0", R"({"schemaVersion":0})",
         "Unsupported policy schemaVersion 0 (expected 1)."},
        {"schema version as a string", R"({"schemaVersion":"-3"})",
         "Unsupported policy schemaVersion -3 (expected 1)."},
        {"document action", R"({"writeOutsideWorkspace":" Deny\t"})",
         policy_document("", "", "", "deny")},
        {"document action refused", R"({"writeOutsideWorkspace":" maybe "})",
         "Invalid WriteOutsideWorkspace ' maybe '" + action_words},
        {"document action before rules",
         R"({"writeOutsideWorkspace":"","commands":[{"pattern":""}]})",
         "Invalid WriteOutsideWorkspace ''" + action_words},
        {"command rule words",
         R"({"commands":[{"pattern":"  git push ","action":"ASK","scope":"  Outside_Workspace "}]})",
         policy_document(command_rule(
             "git push", "ask",
             R"("isRegex":false,"scope":"outside_workspace","enabled":true,"id":null,"label":null)"))},
        {"blank scope", R"({"commands":[{"pattern":"x","action":"allow","scope":"   "}]})",
         policy_document(command_rule("x", "allow"))},
        {"scope refused", R"({"commands":[{"pattern":"x","action":"allow","scope":" workspace"}]})",
         "Invalid command scope ' workspace'; expected any or outside_workspace."},
        {"empty command action", R"({"commands":[{"pattern":"x","action":""}]})",
         "Invalid commands.action ''" + action_words},
        {"missing command action", R"({"commands":[{"pattern":"x"}]})",
         "Invalid commands.action ''" + action_words},
        {"no aliases", R"({"commands":[{"pattern":"x","action":"allowed"}]})",
         "Invalid commands.action 'allowed'" + action_words},
        {"blank pattern of a disabled rule",
         R"({"commands":[{"pattern":" \t","action":"ask","enabled":false}]})",
         "Command policy rule pattern cannot be empty."},
        {"pattern before action", R"({"commands":[{"pattern":"","action":"bad"}]})",
         "Command policy rule pattern cannot be empty."},
        {"action before scope", R"({"commands":[{"pattern":"x","action":"bad","scope":"bad"}]})",
         "Invalid commands.action 'bad'" + action_words},
        {"scope before regex",
         R"({"commands":[{"pattern":"(","action":"ask","scope":"bad","isRegex":true}]})",
         "Invalid command scope 'bad'; expected any or outside_workspace."},
        {"regex refused", R"({"commands":[{"pattern":" ( ","action":"ask","isRegex":true}]})",
         "Invalid regex pattern '(': missing ): ("},
        {"plain text is no regex", R"({"commands":[{"pattern":"(","action":"ask"}]})",
         policy_document(command_rule("(", "ask"))},
        // The agent matches with RE2: what it cannot run is refused here.
        {"look-ahead",
         R"j({"commands":[{"pattern":"rm(?= -rf)","action":"deny","isRegex":true}]})j",
         "Invalid regex pattern 'rm(?= -rf)': invalid perl operator: (?="},
        {"back-reference", R"({"commands":[{"pattern":"(a)\\1","action":"deny","isRegex":true}]})",
         "Invalid regex pattern '(a)\\1': invalid escape sequence: \\1"},
        {"regex kept",
         R"({"commands":[{"pattern":"^git\\s+push\\b","action":"ask","isRegex":true,"id":"r"}]})",
         policy_document(
             command_rule("^git\\\\s\\u002Bpush\\\\b", "ask",
                          R"("isRegex":true,"scope":"any","enabled":true,"id":"r","label":null)"))},
        {"disabled rules stay in place",
         R"({"commands":[{"pattern":" B ","action":"DENY","enabled":false},{"pattern":"a","action":"allow"}]})",
         policy_document(
             command_rule(
                 "B", "deny",
                 R"("isRegex":false,"scope":"any","enabled":false,"id":null,"label":null)") +
             "," + command_rule("a", "allow"))},
        {"id and label untouched",
         R"({"commands":[{"pattern":"x","action":"ask","id":" i ","label":"  "}]})",
         policy_document(command_rule(
             "x", "ask",
             R"("isRegex":false,"scope":"any","enabled":true,"id":" i ","label":"  ")"))},
        {"path rule words",
         R"({"paths":[{"pattern":" ~/.ssh/** ","access":"READ_WRITE","action":" Deny","excludes":[" a ","a","A","",null]}]})",
         policy_document(
             "",
             R"({"pattern":"~/.ssh/**","access":"read_write","action":"deny","excludes":["a","A"],"enabled":true,"id":null,"label":null})")},
        {"path access refused", R"({"paths":[{"pattern":"p","access":"rw","action":"bad"}]})",
         "Invalid path access 'rw'; expected read_write or write_only."},
        {"empty path access", R"({"paths":[{"pattern":"p","action":"ask"}]})",
         "Invalid path access ''; expected read_write or write_only."},
        {"path action", R"({"paths":[{"pattern":"p","access":"write_only","action":" "}]})",
         "Invalid paths.action ' '" + action_words},
        {"empty path pattern",
         R"({"paths":[{"pattern":"  ","access":"write_only","action":"ask"}]})",
         "Path policy rule pattern cannot be empty."},
        {"command rules before path rules",
         R"({"commands":[{"pattern":"x","action":"?"}],"paths":[{"pattern":""}]})",
         "Invalid commands.action '?'" + action_words},
        {"hidden variables",
         R"({"hiddenEnv":["Path","PATH"," path ","","  ",null,"API_*","api_*"]})",
         policy_document("", "", R"("Path","API_*")")},
        {"lists given as null", R"({"commands":null,"paths":null,"hiddenEnv":null})",
         policy_document("")},
        {"other members kept", R"({"enabled":false,"windowsLowIntegrityWriteSandbox":true})",
         R"({"schemaVersion":1,"enabled":false,"writeOutsideWorkspace":"ask","windowsLowIntegrityWriteSandbox":true,"commands":[],"paths":[],"hiddenEnv":[]})"},
    };
    return cases;
}

}  // namespace brelk::desktop::testing
