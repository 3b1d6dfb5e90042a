#pragma once

#include <expected>
#include <type_traits>

#include "brelk/common/error.hpp"

namespace brelk::common::detail {

template <class T>
struct is_result : std::false_type {};
template <class U>
struct is_result<std::expected<U, Error>> : std::true_type {};

// The result type of waiting for an operation returning T: T itself when it is
// already a Result or Status, else Result<T> (Status for void).
template <class T>
using outcome_t = std::conditional_t<is_result<T>::value, T, Result<T>>;

}  // namespace brelk::common::detail
