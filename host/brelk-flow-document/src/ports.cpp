/*
 * Builds the default input and output ports of each known node type. Most types use a fixed table,
 * while a few derive their ports from parameters, either as a numbered series or as one port per
 * declaration line parsed by the templates functions. Tables describe a port with bit marks, which
 * make turns into descriptor fields. default_input_ports and default_output_ports cover the same
 * set of types, so a type added to one needs a case in the other; an unlisted type gives an Input
 * error.
 */
#include "brelk/flow_engine/ports.hpp"

#include <initializer_list>
#include <set>

#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::nodes {
namespace {

using Ports = std::vector<PortDescriptor>;
using K = PortKind;

// Port attributes as the tables write them.
enum Mark : unsigned { ports_none = 0, optional = 1, loop_back = 2, exactly_one = 4 };

// One row of a port table. name is only a view, and fixed copies it into the descriptor. Leaving
// out marks gives a required port with MinBurst 0 that accepts no back edge.
struct Spec {
    std::string_view name;
    PortKind kind;
    unsigned marks = ports_none;
};

// The marks are independent bits: optional | loop_back is 3, which clears Required and sets
// AcceptsBackEdge. MaxBurst is 1 in all cases, so exactly_one narrows the range from 0..1 to 1..1.
PortDescriptor make(std::string name, PortKind kind, unsigned marks) {
    PortDescriptor port;
    port.Name = std::move(name);
    port.Kind = kind;
    port.Required = (marks & optional) == 0;
    port.AcceptsBackEdge = (marks & loop_back) != 0;
    port.MinBurst = (marks & exactly_one) != 0 ? 1 : 0;
    port.MaxBurst = 1;
    return port;
}

Ports fixed(std::initializer_list<Spec> specs) {
    Ports ports;
    ports.reserve(specs.size());
    for (const Spec& s : specs) ports.push_back(make(std::string(s.name), s.kind, s.marks));
    return ports;
}

// Names count from 1, so a count of 3 gives in1, in2 and in3. Callers pass the result of
// input_count, which keeps the count at 64 or below.
Ports numbered(std::size_t count, PortKind kind, unsigned marks) {
    Ports ports;
    ports.reserve(count);
    for (std::size_t i = 1; i <= count; ++i)
        ports.push_back(make("in" + std::to_string(i), kind, marks));
    return ports;
}

// Treats a null value like a missing one. The view points into the map, so that entry must stay
// unchanged while the view is in use.
std::optional<std::string_view> parameter(const ParameterMap& parameters, std::string_view name) {
    const auto it = parameters.find(name);
    if (it == parameters.end() || !it->second) return std::nullopt;
    return std::string_view(*it->second);
}

// A missing parameter is compared through its fallback: without gatherBy, "ports" is compared with
// "parts" and the answer is false.
bool parameter_is(const ParameterMap& parameters, std::string_view name, std::string_view fallback,
                  std::string_view expected) {
    return parameter(parameters, name).value_or(fallback) == expected;
}

// One port per valid declaration line of the parameter; the first of a repeated name wins.
// `accept` turns a line into a port or skips it.
template <class Accept>
Ports declared(const ParameterMap& parameters, std::string_view name, Accept accept) {
    Ports ports;
    std::set<std::string, std::less<>> taken;
    for (const std::string& line :
         templates::declaration_lines(parameter(parameters, name).value_or(""))) {
        std::optional<PortDescriptor> port = accept(line);
        if (!port || taken.contains(port->Name)) continue;
        // The name is recorded before the port is moved away, as the move can leave it empty. A
        // skipped line records nothing, so a later valid line with the same name still gets its
        // port.
        taken.insert(port->Name);
        ports.push_back(std::move(*port));
    }
    return ports;
}

Result<Ports> unknown(std::string_view typeId) {
    return fail(ErrorKind::Input, "unknown node type '" + std::string(typeId) + "'.");
}

// Built once and shared by reference; callers that add a port do so on their own copy.
const Ports& process_outputs() {
    static const Ports ports =
        fixed({{"stdout", K::text, exactly_one}, {"stderr", K::text}, {"exitCode", K::text}});
    return ports;
}

}  // namespace

// Lists the types whose cases below read the parameter map. It has to change together with them,
// or a type's ports would vary while this function says they do not.
bool ports_follow_parameters(std::string_view t) {
    return t == "flow.result" || t == "text.format" || t == "merge.join" || t == "logic.coalesce" ||
           t == "flow.input" || t == "flow.split";
}

Result<Ports> default_input_ports(std::string_view t, const ParameterMap& p) {
    // An empty list stands for a known type with no inputs, unlike the error for an unknown type.
    if (t == "input.manual" || t == "input.value" || t == "flow.input") return Ports{};
    if (t == "flow.result") {
        // A list takes numbered ports, one by default. The object shape, which is the default,
        // takes its ports from the lines of fields.
        if (parameter_is(p, "shape", "object", "list"))
            return numbered(input_count(p, 1, 1), K::json, ports_none);
        return declared(p, "fields", [](std::string_view line) -> std::optional<PortDescriptor> {
            auto v = templates::parse_typed_name(line);
            // An optional entry gets no port at all: "note:text" becomes a required text port,
            // while "note?:text" is left out.
            if (!v || !v->required) return std::nullopt;
            return make(std::move(v->name), v->kind, ports_none);
        });
    }
    if (t == "output.preview") return fixed({{"value", K::text}});
    if (t == "text.concat") return fixed({{"a", K::text}, {"b", K::text}});
    if (t == "text.format") return numbered(input_count(p, 2, 2), K::text, ports_none);
    if (t == "json.text" || t == "delay" || t == "control.if" || t == "logic.assert" ||
        t == "flow.split") {
        return fixed({{"in", K::json}});
    }
    if (t == "control.loop") {
        // feedback and break can receive an edge that closes a cycle; in cannot.
        return fixed({{"in", K::json},
                      {"feedback", K::json, loop_back},
                      {"break", K::json, optional | loop_back}});
    }
    if (t == "control.gate") return fixed({{"in", K::json}, {"predicate", K::json}});
    if (t == "merge.join") {
        // Gathering by parts uses the single port in1, whatever inputCount says. Otherwise there
        // are at least two ports, and two by default.
        if (parameter_is(p, "gatherBy", "ports", "parts")) return fixed({{"in1", K::json}});
        return numbered(input_count(p, 2, 2), K::json, ports_none);
    }
    // Each port is optional, in keeping with port_plan, which sets any_input for this type.
    if (t == "logic.coalesce") return numbered(input_count(p, 2, 2), K::json, optional);
    if (t == "file.read") return fixed({{"path", K::text, optional}});
    if (t == "file.write") return fixed({{"content", K::text}, {"path", K::text, optional}});
    if (t == "shell.run") return fixed({{"stdin", K::text, optional}});
    if (t == "git.op" || t == "git.remote") return fixed({{"in", K::json, optional}});
    if (t == "script.run")
        return fixed({{"stdin", K::text, optional}, {"workingDirectory", K::text, optional}});
    if (t == "flow.run" || t == "container.run" || t == "container.service.start") {
        return fixed({{"in", K::text, optional}});
    }
    if (t == "agent.cli")
        return fixed({{"task", K::text, optional}, {"workingDirectory", K::text, optional}});
    if (t == "http.request")
        return fixed({{"body", K::text, optional}, {"query", K::text, optional}});
    if (t == "api.query") return fixed({{"query", K::text, optional}});
    if (t == "ai.llm" || t == "ai.llm.custom") {
        return fixed({{"userPrompt", K::text, optional}, {"systemPrompt", K::text, optional}});
    }
    if (t == "process.start" || t == "process.kill" || t == "container.service.stop")
        return fixed({{"in", K::text}});
    if (t == "ui.automate") {
        return fixed({{"in", K::text}, {"script", K::text, optional}, {"vars", K::json, optional}});
    }
    return unknown(t);
}

Result<Ports> default_output_ports(std::string_view t, const ParameterMap& p) {
    if (t == "input.manual" || t == "input.value") return fixed({{"value", K::text, exactly_one}});
    if (t == "flow.input") {
        return declared(p, "artifacts", [](std::string_view line) -> std::optional<PortDescriptor> {
            auto v = templates::parse_typed_name(line);
            if (!v) return std::nullopt;
            // Unlike fields and mappings, an optional artifact keeps its port and is just marked
            // optional. The parentheses matter: | binds tighter than ?:, so without them a
            // required port would lose exactly_one.
            return make(std::move(v->name), v->kind,
                        (v->required ? ports_none : optional) | exactly_one);
        });
    }
    if (t == "flow.result") return fixed({{"result", K::json, exactly_one}});
    if (t == "output.preview") return Ports{};
    if (t == "text.concat" || t == "text.format") return fixed({{"result", K::text, exactly_one}});
    if (t == "json.text") return fixed({{"result", K::text}});
    if (t == "control.loop") return fixed({{"loop", K::json}, {"done", K::json}});
    if (t == "delay" || t == "merge.join" || t == "logic.coalesce" || t == "logic.assert") {
        return fixed({{"out", K::json}});
    }
    // Neither branch is marked exactly_one, so MinBurst is 0 on both and a branch may stay silent.
    if (t == "control.if" || t == "control.gate")
        return fixed({{"true", K::json}, {"false", K::json}});
    if (t == "flow.split") {
        return declared(p, "mappings", [](std::string_view line) -> std::optional<PortDescriptor> {
            auto a = templates::parse_typed_assignment(line);
            // For a line such as "total:text = $.sum" the part before '=' names the port. The
            // expression is not used here, but a line without one is rejected by the parser.
            // Optional names are skipped.
            if (!a || !a->variable.required) return std::nullopt;
            return make(std::move(a->variable.name), a->variable.kind, exactly_one);
        });
    }
    if (t == "file.read") return fixed({{"content", K::text, exactly_one}});
    if (t == "file.write") return fixed({{"path", K::text}, {"content", K::text}});
    if (t == "shell.run" || t == "git.op" || t == "git.remote") return process_outputs();
    if (t == "script.run") {
        Ports ports = process_outputs();
        ports.push_back(make("json", K::json, ports_none));
        return ports;
    }
    // The last three names equal those of process_outputs, but stdout has MinBurst 0 here, so that
    // shared list does not fit.
    if (t == "flow.run" || t == "container.run") {
        return fixed(
            {{"result", K::json}, {"stdout", K::text}, {"stderr", K::text}, {"exitCode", K::text}});
    }
    if (t == "agent.cli") {
        Ports ports = process_outputs();
        ports.push_back(make("error", K::text, ports_none));
        return ports;
    }
    if (t == "http.request") {
        return fixed({{"status", K::text},
                      {"body", K::text, exactly_one},
                      {"headers", K::text},
                      {"json", K::json}});
    }
    if (t == "api.query")
        return fixed({{"result", K::text, exactly_one}, {"json", K::json}, {"status", K::text}});
    if (t == "ai.llm" || t == "ai.llm.custom")
        return fixed({{"text", K::text, exactly_one}, {"json", K::json}});
    if (t == "process.start" || t == "process.kill" || t == "container.service.start" ||
        t == "container.service.stop") {
        return fixed({{"out", K::text, exactly_one}});
    }
    if (t == "ui.automate") return fixed({{"out", K::text, exactly_one}, {"value", K::json}});
    return unknown(t);
}

}  // namespace brelk::flow::nodes
