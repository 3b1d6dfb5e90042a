#pragma once

// `brelk flows <path>`: what a flow takes and gives, read with the flow reader,
// and what validation finds in it.
//
//     auto contract = flow_contract::describe("flows/review.brelkflow");
//     if (!contract) fail(contract.error().message);
//     print(flow_contract::contract_text(*contract));

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/validation.hpp"

namespace brelk::cli::flow_contract {

struct FlowInput {
    std::string name;
    std::string kind;  // "text", "json", "path" or "binary"
    bool required = true;
};

struct FlowContract {
    std::string path;
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<FlowInput> inputs;           // the flow.input node's ports, in order
    std::optional<std::string> result_node;  // the flow.result node, when there is one
    std::optional<std::string> result_shape;
    std::optional<std::string> result_fields;
    std::vector<flow::FlowDiagnostic> diagnostics;

    bool has_errors() const;
};

// Reads the flow file (at most the reader's size limit). Errors: the file cannot be
// read, or the reader refuses the text.
Result<flow::FlowDocument> read_flow_file(const std::filesystem::path& path);

Result<FlowContract> describe(const std::filesystem::path& path);

// The contract as the tool prints it.
std::string contract_text(const FlowContract& contract);

}  // namespace brelk::cli::flow_contract
