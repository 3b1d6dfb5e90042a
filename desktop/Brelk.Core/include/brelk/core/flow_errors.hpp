#pragma once

// The errors of the flow model, as values: nothing here is thrown.
//
//     FlowFormatException e("missing 'nodes'.");
//     e.Message();                          // "Flow format error: missing 'nodes'."
//     FlowErrors::NonFiniteUi("n1");        // "... node 'n1': ui coordinate is not a finite
//     number."
//
// Content read from a file fails with a FlowFormatException; editing refusals of a
// programming kind with an InvalidArgument; a type id nobody registered with an
// UnknownNodeTypeException. Operations that can fail in more than one of these ways
// return a FlowModelError.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brelk/common/error.hpp"

namespace brelk::core {

// A problem with the content of a flow. The message always begins "Flow format error: ".
// Where in a flow's text a problem lies: line and column from 1.
struct TextPosition {
    std::size_t Line = 1;
    std::size_t Column = 1;

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

class FlowFormatException {
  public:
    explicit FlowFormatException(std::string_view message);
    // Keeps the error that caused this one as its inner error.
    FlowFormatException(std::string_view message, Error cause);

    const std::string& Message() const { return message_; }
    const std::optional<Error>& InnerError() const { return inner_; }
    // Where the text goes wrong, when the reader knows.
    const std::optional<TextPosition>& Position() const { return position_; }
    FlowFormatException&& At(TextPosition position) && {
        position_ = position;
        return std::move(*this);
    }

    friend bool operator==(const FlowFormatException&, const FlowFormatException&) = default;

  private:
    std::string message_;
    std::optional<Error> inner_;
    std::optional<TextPosition> position_;
};

// A refusal of a programming kind: a bad node type definition, a node that cannot be added,
// a parameter the node does not declare. `ParamName` names the offending argument.
struct InvalidArgument {
    std::string Message;
    std::string ParamName;

    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
};

// A type id that no node type is registered under.
class UnknownNodeTypeException {
  public:
    explicit UnknownNodeTypeException(std::string typeId) : type_id_(std::move(typeId)) {}

    const std::string& TypeId() const { return type_id_; }
    // "No node is registered for typeId '<type id>'."
    std::string Message() const;

    friend bool operator==(const UnknownNodeTypeException&,
                           const UnknownNodeTypeException&) = default;

  private:
    std::string type_id_;
};

// An executable that could not be started.
class ProcessStartException {
  public:
    ProcessStartException(std::string fileName, Error inner)
        : file_name_(std::move(fileName)), inner_(std::move(inner)) {}

    const std::string& FileName() const { return file_name_; }
    const Error& InnerError() const { return inner_; }
    // "command not found or could not be started: <path>"
    std::string Message() const;

    friend bool operator==(const ProcessStartException&, const ProcessStartException&) = default;

  private:
    std::string file_name_;
    Error inner_;
};

using FlowModelError = std::variant<FlowFormatException, InvalidArgument, UnknownNodeTypeException>;

std::string MessageOf(const FlowModelError& error);

// The messages several places raise.
namespace FlowErrors {

// "node '<id>': ui coordinate is not a finite number."
FlowFormatException NonFiniteUi(std::string_view nodeId);
// "document exceeds the 8 MiB limit."
FlowFormatException DocumentTooLarge();

}  // namespace FlowErrors

}  // namespace brelk::core
