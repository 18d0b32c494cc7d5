/*
 * Reads a JSON value as a whole number within bounds, with nothing for a fraction, text, negative
 * or out-of-range value.
 */
#include "tools/console/json_number.h"

namespace vornctl::console {

std::optional<std::uint64_t> WholeNumber(const nlohmann::json& value, std::uint64_t low,
                                         std::uint64_t high) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const std::int64_t signedNumber = value.get<std::int64_t>();
    // Checked before the cast, so -1 never wraps to 18446744073709551615.
    if (signedNumber < 0) return std::nullopt;
    number = static_cast<std::uint64_t>(signedNumber);
  } else {
    return std::nullopt;
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

}  // namespace vornctl::console
