#pragma once

// The editable rows of the command-policy editor and the value-and-label choices their pickers
// offer. A row is made from a stored rule and turns back into one; it keeps the rule's id but
// not its label.
//
//     CommandRuleRow row(rule, actions, scopes);
//     row.setPattern("  git push ");
//     row.ToRule().pattern            // "git push"
//
// Interface thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/command_policy.hpp"

namespace brelk::desktop {

// A policy word ("ask") and the text shown for it ("Ask"). Shown by its label.
struct PolicyChoice {
    Q_GADGET
    Q_PROPERTY(QString value READ value CONSTANT FINAL)
    Q_PROPERTY(QString label READ label CONSTANT FINAL)

  public:
    std::string Value;
    QString Label;

    QString value() const { return QString::fromStdString(Value); }
    QString label() const { return Label; }
    QString toString() const { return Label; }
    friend bool operator==(const PolicyChoice&, const PolicyChoice&) = default;

    // The choice whose word is `value` exactly, else the one at `fallback`.
    static const PolicyChoice& Find(std::span<const PolicyChoice> choices, std::string_view value,
                                    std::size_t fallback);
};

// The row of a policy word among a picker's choices, for the picker's current index; views make
// one and call it from their bindings.
class PolicyChoiceList : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // The row of the choice whose word is `value`, or -1.
    Q_INVOKABLE int indexOf(const QVariantList& choices, const QString& value) const;
};

class CommandRuleRow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged FINAL)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::PolicyChoice action READ action WRITE setAction NOTIFY actionChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::PolicyChoice scope READ scope WRITE setScope NOTIFY scopeChanged FINAL)
    Q_PROPERTY(bool isRegex READ isRegex WRITE setIsRegex NOTIFY isRegexChanged FINAL)
    // One of the built-in rules for Windows commands (Format-Volume, diskpart, reg delete): kept
    // with its id and stored form, and marked, as it never matches a command here.
    Q_PROPERTY(bool windowsOnly READ windowsOnly CONSTANT FINAL)

  public:
    CommandRuleRow(const tov::CommandRule& rule, std::span<const PolicyChoice> actions,
                   std::span<const PolicyChoice> scopes, QObject* parent = nullptr);

    bool enabled() const noexcept { return enabled_; }
    void setEnabled(bool enabled);
    const QString& pattern() const noexcept { return pattern_; }
    void setPattern(const QString& pattern);
    const PolicyChoice& action() const noexcept { return action_; }
    void setAction(const PolicyChoice& action);
    const PolicyChoice& scope() const noexcept { return scope_; }
    void setScope(const PolicyChoice& scope);
    bool isRegex() const noexcept { return is_regex_; }
    void setIsRegex(bool isRegex);
    const std::optional<std::string>& Id() const noexcept { return id_; }
    bool windowsOnly() const noexcept;

    // The rule: the pattern trimmed, the chosen words, the id; no label.
    tov::CommandRule ToRule() const;

  signals:
    void enabledChanged();
    void patternChanged();
    void actionChanged();
    void scopeChanged();
    void isRegexChanged();

  private:
    bool enabled_;
    QString pattern_;
    PolicyChoice action_;
    PolicyChoice scope_;
    bool is_regex_;
    std::optional<std::string> id_;
};

class PathRuleRow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged FINAL)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::PolicyChoice access READ access WRITE setAccess NOTIFY accessChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::PolicyChoice action READ action WRITE setAction NOTIFY actionChanged FINAL)
    Q_PROPERTY(QString excludes READ excludes WRITE setExcludes NOTIFY excludesChanged FINAL)

  public:
    PathRuleRow(const tov::PathRule& rule, std::span<const PolicyChoice> accesses,
                std::span<const PolicyChoice> actions, QObject* parent = nullptr);

    bool enabled() const noexcept { return enabled_; }
    void setEnabled(bool enabled);
    const QString& pattern() const noexcept { return pattern_; }
    void setPattern(const QString& pattern);
    const PolicyChoice& access() const noexcept { return access_; }
    void setAccess(const PolicyChoice& access);
    const PolicyChoice& action() const noexcept { return action_; }
    void setAction(const PolicyChoice& action);
    // The exclusion globs as one text, joined by ", ".
    const QString& excludes() const noexcept { return excludes_; }
    void setExcludes(const QString& excludes);
    const std::optional<std::string>& Id() const noexcept { return id_; }

    // The rule: the pattern trimmed, the excludes split at commas (trimmed, blanks dropped,
    // order kept), the chosen words, the id; no label.
    tov::PathRule ToRule() const;

  signals:
    void enabledChanged();
    void patternChanged();
    void accessChanged();
    void actionChanged();
    void excludesChanged();

  private:
    bool enabled_;
    QString pattern_;
    PolicyChoice access_;
    PolicyChoice action_;
    QString excludes_;
    std::optional<std::string> id_;
};

// One hidden environment variable (a name or a wildcard).
class EnvRuleRow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged FINAL)

  public:
    explicit EnvRuleRow(QString pattern, QObject* parent = nullptr)
        : QObject(parent), pattern_(std::move(pattern)) {}

    const QString& pattern() const noexcept { return pattern_; }
    void setPattern(const QString& pattern);

  signals:
    void patternChanged();

  private:
    QString pattern_;
};

}  // namespace brelk::desktop
