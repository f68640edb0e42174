#pragma once
// The number texts of "DB_AppendDouble": which stored texts count as numbers and how a sum is written
// back. Both are independent of the process locale (a host may switch LC_NUMERIC to a locale that
// writes a decimal comma).

#include <string>

namespace Crate {

// True when text as a whole is an optional minus, digits, an optional point and at least one digit
// (the pattern ^-?\d*\.?\d+$): "-.5" and "007" are numbers; "5.", "1e3", "+1", " 1" and "abc" are not.
bool IsDecimalText(std::string const& text);
// Converts a text for which IsDecimalText holds; false when it lies outside the range of a double.
bool ParseDecimalText(std::string const& text, double& value);
// value as "%f" writes it in the C locale: six digits after the point (2.5 gives "2.500000").
std::string FormatFixed6(double value);

}  // namespace Crate
