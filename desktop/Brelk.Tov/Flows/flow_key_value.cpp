/*
 * Builds the text form of a key and value row, inserting both strings unescaped.
 */
#include "flow_key_value.hpp"

namespace brelk::desktop {

QString ToString(const FlowKeyValue& value) {
    return QStringLiteral("FlowKeyValue { Key = ") + value.Key + QStringLiteral(", Value = ") +
           value.Value + QStringLiteral(" }");
}

}  // namespace brelk::desktop
