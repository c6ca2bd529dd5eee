#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Standard base64 (RFC 4648), padded with "=" to whole groups of four.
std::string base64_encode(std::string_view bytes);

// What the decoder asks of the bits a padded last group leaves over.
enum class Base64Tail {
  kZero,  // they must be zero, so that every text has one meaning
  kAny,   // they are ignored, as most encoders' readers do
};

// Padded standard base64 without white space; none for a character outside
// the alphabet, a length that is no multiple of four, misplaced padding, or
// (kZero) leftover bits that are not zero.
std::optional<std::string> base64_decode(std::string_view text, Base64Tail tail);

}  // namespace zelk
