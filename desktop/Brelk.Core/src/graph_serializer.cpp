/*
 * Tells JSON flow text from YAML by its first meaningful character and converts between such text
 * and a FlowDocument. Reading goes through the codec of the detected format to a FlowDto and then
 * through FlowDocumentAssembler; writing goes the other way. The detected format is stored in the
 * document, so writing it again picks the same format.
 */
#include "brelk/core/graph_serializer.hpp"

#include "brelk/core/json_flow_codec.hpp"
#include "brelk/core/yaml_flow_reader.hpp"
#include "brelk/core/yaml_flow_writer.hpp"

namespace brelk::core {
namespace {

constexpr std::string_view kByteOrderMark = "\uFEFF";

}  // namespace

namespace FlowFormatDetector {

// Byte order marks and blanks are skipped in whatever order they come. Empty or blank text counts
// as YAML, and so does a JSON array, since only '{' selects JSON.
FlowFormat Detect(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.substr(pos).starts_with(kByteOrderMark)) {
            pos += kByteOrderMark.size();
            continue;
        }
        const char c = text[pos];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
        ++pos;
    }
    return pos < text.size() && text[pos] == '{' ? FlowFormat::Json : FlowFormat::Yaml;
}

}  // namespace FlowFormatDetector

namespace GraphSerializer {

std::expected<FlowDocument, FlowFormatException> Deserialize(
    std::string_view text, std::shared_ptr<const NodeRegistry> registry) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    const FlowFormat format = FlowFormatDetector::Detect(text);
    auto dto = format == FlowFormat::Json ? JsonFlowCodec::Read(text) : YamlFlowReader::Read(text);
    if (!dto) return std::unexpected(std::move(dto.error()));
    // An empty optional is a successful read that found no record, so it has to be refused before
    // the double dereference below.
    if (!*dto) return std::unexpected(FlowFormatException("document is empty."));
    auto document = FlowDocumentAssembler::ToDocument(**dto, std::move(registry));
    if (!document) return std::unexpected(std::move(document.error()));
    document->Format = format;
    return std::move(*document);
}

std::expected<std::string, FlowFormatException> Serialize(const FlowDocument& document) {
    const FlowDto dto = FlowDocumentAssembler::ToDto(document);
    return document.Format == FlowFormat::Yaml ? YamlFlowWriter::Write(dto)
                                               : JsonFlowCodec::Write(dto);
}

}  // namespace GraphSerializer

}  // namespace brelk::core
