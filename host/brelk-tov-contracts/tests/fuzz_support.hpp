#pragma once

// Random and mutated JSON documents for the readers' fuzz runs, and the check
// that a failure's message tells its place.
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "read_records_check.hpp"

namespace brelk::tov::testing {

// Documents built from values of every kind, objects keyed from `keys`, and
// mutations of a given document; the same seed gives the same documents.
class Generator {
  public:
    Generator(std::uint32_t seed, std::span<const std::string_view> keys)
        : rng_(seed), keys_(keys) {}

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    std::string value(int depth) {
        switch (below(depth > 140 ? 6 : 9)) {
            case 0:
                return "null";
            case 1:
                return below(2) ? "true" : "false";
            case 2:
                return number();
            case 3:
                return text();
            case 4:
                return "\"2025-03-01T10:00:00." + std::to_string(below(1000000)) + "+02:00\"";
            case 5:
                return "\"Zm9vYg==\"";
            case 6:
            case 7: {
                std::string out = "{";
                for (std::size_t i = 0, n = below(5); i < n; ++i) {
                    if (i) out += ',';
                    out +=
                        "\"" + std::string(keys_[below(keys_.size())]) + "\":" + value(depth + 1);
                }
                return out + "}";
            }
            default: {
                std::string out = "[";
                for (std::size_t i = 0, n = below(4); i < n; ++i) {
                    if (i) out += ',';
                    out += value(depth + 1);
                }
                return out + "]";
            }
        }
    }

    std::string mutate(std::string doc) {
        static constexpr std::string_view kBytes = "{}[],:\"\\ntfu0123456789.eE+-\x01\xff\xc3 \t";
        for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
            const std::size_t at = doc.empty() ? 0 : below(doc.size());
            switch (below(5)) {
                case 0:
                    if (!doc.empty()) doc[at] = kBytes[below(kBytes.size())];
                    break;
                case 1:
                    doc.insert(at, 1, kBytes[below(kBytes.size())]);
                    break;
                case 2:
                    if (!doc.empty()) doc.erase(at, 1 + below(3));
                    break;
                case 3:
                    doc.resize(at);
                    break;
                default:
                    if (!doc.empty()) doc.insert(at, doc.substr(below(doc.size()), below(16)));
            }
        }
        return doc;
    }

  private:
    std::string number() {
        static const char* kNumbers[] = {
            "0",     "-1",    "5",      "1.5", "2147483648", "-2147483649", "9223372036854775808",
            "1e2",   "1e400", "1e-400", "-0",  "01",         "1.",          "-",
            "0.1e-5"};
        return kNumbers[below(std::size(kNumbers))];
    }
    std::string text() {
        static const char* kTexts[] = {
            "\"\"",        "\"a\"",   "\"\\u00e9\"", "\"\\ud83d\\ude00\"",
            "\"\\ud800\"", "\"\\t\"", "\"idle\"",    "\"\xc3\xa9\""};
        return kTexts[below(std::size(kTexts))];
    }

    std::mt19937 rng_;
    std::span<const std::string_view> keys_;
};

using fuzz::has_place;

}  // namespace brelk::tov::testing
