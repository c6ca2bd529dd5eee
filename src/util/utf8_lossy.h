#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Turns bytes into valid UTF-8, piece by piece: each maximal ill-formed
// subsequence becomes one U+FFFD (the usual "lossy" rule), and a character
// whose bytes are split across two pieces is decoded whole.
class Utf8Decoder {
 public:
  // The valid text of `bytes`, with an unfinished sequence at its end kept
  // back for the next piece.
  std::string feed(std::string_view bytes);
  // The end of the input: a sequence still kept back becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;  // the start of a sequence that may still complete
};

// `bytes` as valid UTF-8, as Utf8Decoder would give it in one piece.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zelk
