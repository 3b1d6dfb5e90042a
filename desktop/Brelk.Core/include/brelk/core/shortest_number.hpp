#pragma once

// Numbers of flow files: the shortest digits that read back to the same double, in fixed
// notation while the decimal exponent e of 0.d1d2...dn x 10^e lies in -3 .. max(n, 15),
// else as d1.d2...dnE±XX.
//
//     ShortestNumber(320.5);   // "320.5"
//     ShortestNumber(1e16);    // "1E+16"
//     ShortestNumber(1e-5);    // "1E-05"

#include <string>

namespace brelk::core {

// `value` must be finite.
std::string ShortestNumber(double value);

}  // namespace brelk::core
