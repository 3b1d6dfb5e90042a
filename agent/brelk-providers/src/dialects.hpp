/*
 * Declares the factories for the wire dialects, so callers depend on ProtocolDialect and not on
 * the concrete classes.
 */
#pragma once

#include <memory>
#include <string_view>

#include "brelk/providers/provider.hpp"

namespace brelk::providers::detail {

std::shared_ptr<const ProtocolDialect> make_chat_completions_dialect(std::string_view provider_id);
std::shared_ptr<const ProtocolDialect> make_responses_dialect();
std::shared_ptr<const ProtocolDialect> make_gigachat_dialect();

}  // namespace brelk::providers::detail
