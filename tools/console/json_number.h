#pragma once
// Numbers from a JSON body or a stored record. nlohmann converts a number
// of any kind to any arithmetic type, and a value beyond the target's range
// (1e40 into unsigned) is undefined; these read only what fits.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace vornctl::console {

// A whole number from `low` to `high`; nothing for a fraction, a text, a
// negative number or one beyond the range.
std::optional<std::uint64_t> WholeNumber(const nlohmann::json& value, std::uint64_t low,
                                         std::uint64_t high);

}  // namespace vornctl::console
