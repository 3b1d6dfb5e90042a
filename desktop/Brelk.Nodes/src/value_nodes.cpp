/*
 * Describes the kinds that emit, join, format, render or show values, as data for their
 * CatalogueNode base. They take no services, so their constructors have nothing to store. The text
 * format kind is the exception to fixed data: it works out its input ports from the current
 * parameters.
 */
#include "brelk/nodes/value_nodes.hpp"

#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

// Used both as the node's type key and in the port lookup, so the two cannot drift apart.
constexpr std::string_view kTextFormat = "text.format";

ReadOnlyList<std::string> render_choices() {
    static const auto list = List({"unwrap", "compact", "pretty"});
    return list;
}

}  // namespace

ManualInputNode::ManualInputNode()
    : CatalogueNode(
          {"input.manual", "Manual Input", "Emits a user-provided value.", "Input", "input"},
          {{.Name = "value", .Label = "Value", .Editor = Multiline},
           {.Name = "label", .Label = "Label"}}) {}

InputValueNode::InputValueNode()
    : CatalogueNode({"input.value", "Value",
                     "Emits a constant or variable value on its output port.", "Input", "input"},
                    {{.Name = "value", .Label = "Value", .Editor = Multiline},
                     {.Name = "label", .Label = "Label"}}) {}

TextConcatNode::TextConcatNode()
    : CatalogueNode({"text.concat", "Concatenate Text", "Joins two text inputs with a separator.",
                     "Text", "text"},
                    {{.Name = "separator"}}) {}

// The condition on placeholder compares text, so the switch counts as on when its value is the
// word true. The key is copied into a string explicitly because a view does not convert to one by
// itself.
TextFormatNode::TextFormatNode()
    : CatalogueNode(
          {std::string(kTextFormat), "Format Text",
           "Composes text from wired inputs via {inI} placeholders in a template.", "Text", "text"},
          {{.Name = "inputCount", .Label = "Inputs", .Editor = ParameterEditor::PortList},
           {.Name = "template", .Label = "Template", .Editor = Multiline},
           {.Name = "optionalInputs",
            .Label = "Optional inputs (tolerate skipped/empty)",
            .Editor = Bool},
           {.Name = "placeholder",
            .Label = "Placeholder for a skipped input",
            .VisibleWhen = ShownWhen{"optionalInputs", {"true"}}}}) {}

// The ports follow the parameters passed in, so the answer has to be asked for again after those
// change.
ReadOnlyList<PortDescriptor> TextFormatNode::ResolveInputs(const ParameterMap& parameters) const {
    return HostInputs(kTextFormat, parameters);
}

int TextFormatNode::InputCount(const ParameterMap& parameters) {
    // The nodes:: prefix is needed: inside the class the plain name finds this one-argument method
    // first, and the call with three arguments would not compile.
    return nodes::InputCount(parameters, 2, 2);
}

// The pointer is applied first and render then decides the form. For {"data":[{"text":"hi"}]}, the
// pointer /data/0/text selects the string "hi", which unwrap gives as hi and compact gives with
// its quotes. A selected object has no quotes to drop, so unwrap leaves it as raw JSON.
JsonTextNode::JsonTextNode()
    : CatalogueNode(
          {"json.text", "JSON to Text",
           "Renders a JSON input to text, optionally extracting one field by RFC 6901 JSON "
           "Pointer.",
           "Json", "json"},
          {{.Name = "extractPointer",
            .Label = "Extract (JSON Pointer)",
            .Description =
                "RFC 6901 pointer into the input, e.g. /data/0/text. Empty = the whole value."},
           {.Name = "render",
            .Label = "Render",
            .Editor = Choice,
            .Description = "unwrap: strings unquoted, else raw JSON. compact: whitespace-free "
                           "JSON. pretty: indented JSON.",
            .Choices = render_choices()}}) {}

// The empty braces mean no parameters: there is nothing to set on this node.
OutputPreviewNode::OutputPreviewNode()
    : CatalogueNode({"output.preview", "Preview", "Displays a value at the end of a flow.",
                     "Output", "output"},
                    {}) {}

}  // namespace brelk::nodes
