/*
 * Turns stored command and path rules into rows an editor can bind to, and turns the rows back
 * into rules. Constructors match each stored word to a picker choice, and setters then take edits,
 * emitting a change signal only when the value differs. Text stays as typed while it is edited;
 * trimming and splitting wait until ToRule builds a fresh rule.
 */
#include "command_policy_rows.hpp"

#include <QStringList>
#include <algorithm>
#include <array>
#include <string_view>

namespace brelk::desktop {

namespace {

// Strips whitespace at the two ends only; inner runs stay, and the result is UTF-8.
std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

// Returns true only when the field changed, so a setter called again with the same value emits
// nothing and two-way bindings settle.
template <class T>
bool Store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

// Returns a reference into the caller's choices, which the rows copy. The fallback index must
// exist in the span whenever nothing matches. An unknown action with fallback 1 gives the second
// choice, and ToRule then writes that choice's word instead of the stored one.
const PolicyChoice& PolicyChoice::Find(std::span<const PolicyChoice> choices,
                                       std::string_view value, std::size_t fallback) {
    const auto found =
        std::ranges::find_if(choices, [&](const PolicyChoice& c) { return c.Value == value; });
    return found != choices.end() ? *found : choices[fallback];
}

// Command rules ------------------------------------------------------------------------------

CommandRuleRow::CommandRuleRow(const tov::CommandRule& rule, std::span<const PolicyChoice> actions,
                               std::span<const PolicyChoice> scopes, QObject* parent)
    : QObject(parent),
      enabled_(rule.enabled),
      pattern_(QString::fromStdString(rule.pattern)),
      action_(PolicyChoice::Find(actions, rule.action, 1)),
      scope_(PolicyChoice::Find(scopes, rule.scope, 0)),
      is_regex_(rule.is_regex),
      id_(rule.id) {}

// Goes by id, not pattern, so the mark survives edits to the pattern; no setter touches the id,
// which lets the property be CONSTANT.
bool CommandRuleRow::windowsOnly() const noexcept {
    static constexpr std::array<std::string_view, 3> kWindowsRules{
        "default.format-volume", "default.diskpart", "default.reg-delete"};
    // A rule without an id stops at the first test, before the optional is dereferenced.
    return id_ && std::ranges::find(kWindowsRules, *id_) != kWindowsRules.end();
}

void CommandRuleRow::setEnabled(bool enabled) {
    if (Store(enabled_, enabled)) emit enabledChanged();
}
void CommandRuleRow::setPattern(const QString& pattern) {
    // Null text is stored as empty text. Qt compares the two as equal, so passing null to an
    // already empty pattern emits nothing.
    if (Store(pattern_, pattern.isNull() ? QString("") : pattern)) emit patternChanged();
}
void CommandRuleRow::setAction(const PolicyChoice& action) {
    // Equality covers word and label, so the same word under another label counts as a change.
    if (Store(action_, action)) emit actionChanged();
}
void CommandRuleRow::setScope(const PolicyChoice& scope) {
    if (Store(scope_, scope)) emit scopeChanged();
}
void CommandRuleRow::setIsRegex(bool isRegex) {
    if (Store(is_regex_, isRegex)) emit isRegexChanged();
}

tov::CommandRule CommandRuleRow::ToRule() const {
    tov::CommandRule rule;
    rule.pattern = Trimmed(pattern_);
    rule.action = action_.Value;
    rule.scope = scope_.Value;
    rule.is_regex = is_regex_;
    rule.enabled = enabled_;
    rule.id = id_;
    return rule;
}

// Path rules ---------------------------------------------------------------------------------

PathRuleRow::PathRuleRow(const tov::PathRule& rule, std::span<const PolicyChoice> accesses,
                         std::span<const PolicyChoice> actions, QObject* parent)
    : QObject(parent),
      enabled_(rule.enabled),
      pattern_(QString::fromStdString(rule.pattern)),
      access_(PolicyChoice::Find(accesses, rule.access, 0)),
      action_(PolicyChoice::Find(actions, rule.action, 1)),
      id_(rule.id) {
    // The list becomes one editable line: "a" and "b" show as "a, b".
    QStringList excludes;
    for (const auto& glob : rule.excludes) excludes << QString::fromStdString(glob);
    excludes_ = excludes.join(QStringLiteral(", "));
}

void PathRuleRow::setEnabled(bool enabled) {
    if (Store(enabled_, enabled)) emit enabledChanged();
}
void PathRuleRow::setPattern(const QString& pattern) {
    if (Store(pattern_, pattern.isNull() ? QString("") : pattern)) emit patternChanged();
}
void PathRuleRow::setAccess(const PolicyChoice& access) {
    if (Store(access_, access)) emit accessChanged();
}
void PathRuleRow::setAction(const PolicyChoice& action) {
    if (Store(action_, action)) emit actionChanged();
}
void PathRuleRow::setExcludes(const QString& excludes) {
    if (Store(excludes_, excludes.isNull() ? QString("") : excludes)) emit excludesChanged();
}

tov::PathRule PathRuleRow::ToRule() const {
    tov::PathRule rule;
    rule.pattern = Trimmed(pattern_);
    rule.access = access_.Value;
    rule.action = action_.Value;
    rule.enabled = enabled_;
    rule.id = id_;
    // "a, ,b " splits into "a", " " and "b ", which gives "a" and "b"; empty text yields no
    // excludes.
    for (const QString& piece : excludes_.split(QLatin1Char(',')))
        if (const std::string glob = Trimmed(piece); !glob.empty()) rule.excludes.push_back(glob);
    return rule;
}

// Hidden variables ---------------------------------------------------------------------------

void EnvRuleRow::setPattern(const QString& pattern) {
    if (Store(pattern_, pattern.isNull() ? QString("") : pattern)) emit patternChanged();
}

// Entries that aren't a PolicyChoice are passed over but still counted, so the result lines up
// with the picker's rows. With duplicates the first one wins.
int PolicyChoiceList::indexOf(const QVariantList& choices, const QString& value) const {
    for (qsizetype i = 0; i < choices.size(); ++i)
        if (choices[i].canConvert<PolicyChoice>() &&
            choices[i].value<PolicyChoice>().value() == value)
            return static_cast<int>(i);
    return -1;
}

}  // namespace brelk::desktop
