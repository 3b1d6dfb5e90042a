/*
 * Reads a flow file and tells a caller what the flow takes in, what it gives back and what
 * validation found. read_flow_file turns a path into a document or an error, describe gathers a
 * FlowContract from that document, and contract_text prints the contract as plain text. Validation
 * findings travel inside the contract as data, so a flow with errors is still described;
 * has_errors lets the caller pick an exit code from them.
 */
#include "brelk/cli/flow_contract.hpp"

#include <algorithm>
#include <fstream>

namespace brelk::cli::flow_contract {

namespace fs = std::filesystem;

namespace {

// Takes the first match in the order nodes() yields, so a second node of the same type is ignored.
// The pointer reaches into the document, which must outlive it; null means that no node has the
// type.
const flow::NodeModel* first_of_type(const flow::FlowDocument& document, std::string_view type) {
    for (const auto& [id, node] : document.graph.nodes()) {
        if (node.typeId == type) return &node;
    }
    return nullptr;
}

std::optional<std::string> parameter(const flow::NodeModel& node, std::string_view name) {
    const auto found = node.parameters.find(name);
    if (found == node.parameters.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Warnings alone do not count, and an empty list gives false.
bool FlowContract::has_errors() const {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [](const flow::FlowDiagnostic& d) {
        return d.severity == flow::FlowDiagnostic::Severity::error;
    });
}

Result<flow::FlowDocument> read_flow_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return fail(ErrorKind::NotFound, "Flow file not found: " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(ErrorKind::Io, "Cannot read the flow file " + path.string() + ".");
    // Room for one byte more than the limit, so that an oversized file yields text longer than
    // max_yaml_bytes instead of a cut that looks complete. The resize by gcount() then drops the
    // unused tail.
    std::string text(flow::document::max_yaml_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto document = flow::document::read_flow(text);
    if (!document) {
        return fail(ErrorKind::Parse,
                    "Cannot read the flow " + path.string() + ": " + document.error().message);
    }
    return document;
}

Result<FlowContract> describe(const fs::path& path) {
    auto document = read_flow_file(path);
    if (!document) return std::unexpected(document.error());
    FlowContract contract;
    contract.path = path.string();
    contract.id = document->metadata.id;
    contract.name = document->metadata.name;
    contract.description = document->metadata.description;
    // What the flow takes in leaves its flow.input node through output ports, so outputs here
    // become the contract's inputs. Without such a node the list stays empty.
    if (const auto* input = first_of_type(*document, "flow.input")) {
        for (const auto& port : input->outputs) {
            contract.inputs.push_back(
                {port.Name, std::string(flow::to_string(port.Kind)), port.Required});
        }
    }
    if (const auto* result = first_of_type(*document, "flow.result")) {
        contract.result_node = result->id;
        contract.result_shape = parameter(*result, "shape");
        contract.result_fields = parameter(*result, "fields");
    }
    contract.diagnostics = flow::validation::validate_flow(*document);
    return contract;
}

std::string contract_text(const FlowContract& contract) {
    std::string out = "Flow: " + contract.name.value_or(contract.id) + " (" + contract.path + ")\n";
    if (contract.description && !contract.description->empty())
        out += "Description: " + *contract.description + "\n";
    if (contract.inputs.empty()) {
        out += "Inputs: none\n";
    } else {
        out += "Inputs:\n";
        for (const FlowInput& input : contract.inputs) {
            out += "  " + input.name + " (" + input.kind +
                   (input.required ? ", required" : ", optional") + ")\n";
        }
    }
    if (contract.result_node) {
        out += "Result: node " + *contract.result_node;
        if (contract.result_shape) out += ", shape " + *contract.result_shape;
        if (contract.result_fields) {
            std::string fields = *contract.result_fields;
            // Works on a copy because the contract is const. Fields "a\nb" print as "a,b", which
            // keeps the result on one line.
            std::replace(fields.begin(), fields.end(), '\n', ',');
            out += ", fields " + fields;
        }
        out += "\n";
    } else {
        out += "Result: none (the flow has no flow.result node)\n";
    }
    if (contract.diagnostics.empty()) {
        out += "Diagnostics: none\n";
        return out;
    }
    out += "Diagnostics:\n";
    for (const flow::FlowDiagnostic& d : contract.diagnostics) {
        out += std::string("  ") +
               (d.severity == flow::FlowDiagnostic::Severity::error ? "error " : "warning ") +
               d.code;
        // Node "n1" with port "out" prints as " [n1.out]", and without a port as " [n1]".
        if (d.nodeId) out += " [" + *d.nodeId + (d.port ? "." + *d.port : std::string()) + "]";
        out += ": " + d.message + "\n";
    }
    return out;
}

}  // namespace brelk::cli::flow_contract
