#pragma once

// The small records of the settings tab's General section: one round the host is running,
// one choice of session-history retention, and the parser of the context window field.
//
//     HostRound::Read("/work/app / Fix the build").Label()   // "app · Fix the build"
//     RetentionChoice{0}.Label()                             // "Keep indefinitely"
//     ContextWindowInput::Parse(" 200000 ")                  // 200000; "" gives no limit
//
// Plain values; interface thread or any other.

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

// A round running in the host, from the host's line "<project folder> / <title>".
struct HostRound {
    Q_GADGET
    Q_PROPERTY(QString project READ project CONSTANT FINAL)
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString label READ label CONSTANT FINAL)

  public:
    std::string Project;  // empty when the line names no project
    std::string Title;

    // Splits at the first " / "; without one the whole line is the title.
    static HostRound Read(std::string_view line);
    // The title alone without a project; else the project's folder name, " · " and the title.
    std::string Label() const;

    QString project() const;
    QString title() const;
    QString label() const;
    friend bool operator==(const HostRound&, const HostRound&) = default;
};

// How long the host keeps a session's local history after its last activity; 0 keeps it.
// Choices are equal when their days are.
struct RetentionChoice {
    std::int32_t Days = 0;

    // "Keep indefinitely" for 0 days, else "{0} days".
    QString Label() const;
    friend bool operator==(const RetentionChoice&, const RetentionChoice&) = default;
};

struct ContextWindowInput {
    // Blank text: no limit (none). Otherwise the trimmed text must be a whole number of 1 to
    // 2147483647 (a leading sign allowed); anything else fails with Input and the text "Enter
    // a positive number of tokens, or leave the field empty for no limit.".
    static Result<std::optional<std::int32_t>> Parse(const QString& text);
};

}  // namespace brelk::desktop
