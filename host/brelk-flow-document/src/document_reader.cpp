#include "brelk/common/text.hpp"
#include "brelk/flow_engine/document.hpp"
#include "dto_readers.hpp"

namespace brelk::flow::document {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::unexpected<Error> refuse(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

bool valid_variable_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<FlowDto> read_dto(std::string_view text, FlowFormat& format) {
    format = common::text::trim_start(text).starts_with('{') ? FlowFormat::json : FlowFormat::yaml;
    if (format == FlowFormat::json) return dto_readers::from_json(text);
    if (text.size() > max_yaml_bytes) {
        return fail(ErrorKind::Input, "flow document exceeds maximum size (" +
                                          std::to_string(max_yaml_bytes) + " bytes).");
    }
    return dto_readers::from_yaml(text);
}

Result<FlowDocument> assemble(FlowDto dto, FlowFormat format, Timestamp now) {
    const std::string_view version =
        dto.schemaVersion ? common::text::trim(*dto.schemaVersion) : std::string_view{};
    if (version.empty()) return refuse("missing 'schemaVersion'.");
    if (version != "0.1") {
        return refuse("unsupported schemaVersion '" + std::string(version) +
                      "' (this build expects '0.1'). Migration is not supported.");
    }
    const std::string_view id = dto.id ? common::text::trim(*dto.id) : std::string_view{};
    if (id.empty()) return refuse("missing flow 'id'.");
    if (!dto.nodes) return refuse("missing 'nodes'.");
    if (!dto.connections) return refuse("missing 'connections'.");

    FlowDocument doc;
    if (dto.variables) {
        for (auto& [name, value] : *dto.variables) {
            if (!valid_variable_name(name)) {
                return refuse("variable name '" + name +
                              "' is invalid: names must match [A-Za-z0-9_]+.");
            }
            if (!value) return refuse("variable '" + name + "' has a null value.");
            doc.variables.emplace_hint(doc.variables.end(), name, std::move(*value));
        }
    }
    bool any_ui = false;
    for (NodeDto& node : *dto.nodes) {
        std::optional<Position> position;
        if (node.ui) {
            any_ui = true;
            position = Position{node.ui->x, node.ui->y};
        }
        if (auto ok = doc.graph.add_node(std::move(node.id), std::move(node.typeId),
                                         node.parameters, position);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    for (ConnectionDto& c : *dto.connections) {
        auto ok =
            doc.graph.add_connection(std::move(c.id), std::move(c.fromNode), std::move(c.fromPort),
                                     std::move(c.toNode), std::move(c.toPort), c.capacity);
        if (!ok) return std::unexpected(ok.error());
    }
    doc.metadata.id = std::string(id);
    doc.metadata.name = std::move(dto.name);
    doc.metadata.description = std::move(dto.description);
    doc.metadata.createdAt = dto.createdAt.value_or(now);
    doc.metadata.modifiedAt = dto.modifiedAt.value_or(now);
    doc.format = format;
    doc.UiOmitted = !dto.nodes->empty() && !any_ui;
    return doc;
}

}  // namespace

Result<FlowDocument> read_flow(std::string_view text, Timestamp now) {
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    FlowFormat format = FlowFormat::yaml;
    auto dto = read_dto(text, format);
    if (!dto) return std::unexpected(dto.error());
    return assemble(std::move(*dto), format, now);
}

Result<FlowDocument> read_flow(std::string_view text) { return read_flow(text, Timestamp::now()); }

}  // namespace brelk::flow::document
