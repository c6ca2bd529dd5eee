#include "handler/intake/bet_grammar.h"

#include "game/round_rules.h"
#include "util/text.h"

namespace zelk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '+' || c == '-' || c == '.' || c == '/'; }

// The bet word that starts at `pos`, or nothing; always one of the shared
// constants, never a view into `s`.
std::optional<std::string_view> bet_word_at(std::string_view s, std::size_t pos) {
  const std::string_view rest = s.substr(pos);
  if (rest.starts_with(kDirOdd)) return kDirOdd;
  if (rest.starts_with(kDirEven)) return kDirEven;
  if (rest.starts_with(kDirBig)) return kDirBig;
  if (rest.starts_with(kDirSmall)) return kDirSmall;
  return std::nullopt;
}

// An amount past the largest is refused as such, whatever else it is: no
// other answer would tell the player why it was not taken.
ParsedBet verdict(const WrittenAmount& amount, std::string_view direction) {
  if (amount.kind == WrittenAmount::Kind::kTooLarge) return ParsedBet{BetStatus::kTooLarge, 0, {}, amount.digits};
  const auto points = static_cast<double>(amount.points);  // exact: at most kLargestAmount
  if (!is_multiple_of_bet_unit(points)) return ParsedBet{BetStatus::kNotMultiple, 0, {}, {}};
  return ParsedBet{BetStatus::kValid, points, direction, {}};
}

// "單" and "雙", odd and even in traditional script ("大" and "小" are the
// same in both): the word at the start of `s`, or nothing.
constexpr std::string_view kTraditionalBetWords[] = {"單", "雙"};
std::optional<std::string_view> traditional_bet_word_at(std::string_view s) {
  for (std::string_view w : kTraditionalBetWords) {
    if (s.starts_with(w)) return w;
  }
  return std::nullopt;
}

// The digits a player may type for an amount: ASCII, full-width, and the
// Chinese numerals of everyday amounts.
constexpr std::u32string_view kChineseNumerals = U"〇零一二两三四五六七八九十百千万";
bool is_digit_of_any_script(const CodePoint& cp) {
  if (cp.bytes.size() == 1) return is_digit(cp.bytes[0]);  // a malformed byte is no digit
  if (cp.value >= U'０' && cp.value <= U'９') return true;
  return kChineseNumerals.find(cp.value) != std::u32string_view::npos;
}

bool begins_or_ends_with(std::string_view s, std::string_view w) { return s.starts_with(w) || s.ends_with(w); }

// The digit form of dice rooms; nothing means "try the word grammar".
std::optional<ParsedBet> parse_dice_digits(std::string_view s) {
  std::size_t sep = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_separator(s[i])) continue;
    if (sep != std::string_view::npos) return std::nullopt;
    sep = i;
  }
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view before = s.substr(0, sep);
  for (char c : before) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Exactly one character after the separator, and a die face: a multi-byte
  // character is one character but never a face, so one byte is enough here.
  const std::string_view after = s.substr(sep + 1);
  if (after.size() != 1 || !is_digit(after[0]) || !is_dice_face(after[0] - '0')) return std::nullopt;
  const std::optional<WrittenAmount> amount = read_written_amount(before);
  if (!amount) return std::nullopt;
  return verdict(*amount, parity_word(after[0] - '0'));
}

// `text` without its white space, or nothing when white space stands between
// two digits: "单100 200" is two amounts run together, never the bet 100200.
std::optional<std::string> strip_keeping_one_amount(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_digit = false;  // the last character kept is a digit
  bool gap = false;          // white space since that digit
  bool split = false;
  for_each_code_point(text, [&](const CodePoint& cp) {
    if (is_white_space(cp.value)) {
      gap = after_digit;
      return;
    }
    const bool digit = cp.bytes.size() == 1 && is_digit(cp.bytes[0]);
    if (digit && gap) split = true;
    after_digit = digit;
    gap = false;
    append_code_point(out, cp);
  });
  if (split) return std::nullopt;
  return out;
}

std::size_t count_of(std::string_view s, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t pos = s.find(word); pos != std::string_view::npos; pos = s.find(word, pos + word.size())) ++n;
  return n;
}

}  // namespace

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](const CodePoint& cp) {
    if (!is_white_space(cp.value)) append_code_point(out, cp);
  });
  return out;
}

std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c)) out.push_back(c);
  }
  return out;
}

std::vector<std::string_view> keep_bet_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto w = bet_word_at(text, pos)) {
      words.push_back(*w);
      pos += w->size();
    } else {
      ++pos;
    }
  }
  return words;
}

std::optional<WrittenAmount> parse_word_bet(std::string_view stripped, std::string_view word) {
  // The word once, at one end: "单50单50" is two bets run together.
  if (word.empty() || !begins_or_ends_with(stripped, word) || count_of(stripped, word) != 1) return std::nullopt;
  for (std::size_t pos = 0; pos < stripped.size();) {
    if (stripped.substr(pos).starts_with(word)) {
      pos += word.size();
    } else if (is_digit(stripped[pos])) {
      ++pos;
    } else {
      return std::nullopt;
    }
  }
  return read_written_amount(keep_ascii_digits(stripped));
}

ParsedBet parse_word_pair_bet(std::string_view stripped, bool big_small) {
  const std::string_view w1 = big_small ? kDirBig : kDirOdd;
  const std::string_view w2 = big_small ? kDirSmall : kDirEven;
  const ParsedBet bad{};
  if (stripped.find(w1) != std::string_view::npos && stripped.find(w2) != std::string_view::npos) return bad;
  for (std::string_view w : {w1, w2}) {
    if (auto amount = parse_word_bet(stripped, w)) return verdict(*amount, w);
  }
  return bad;
}

ParsedBet scan_bet_text(std::string_view text, bool dice, bool big_small) {
  const std::optional<std::string> s = strip_keeping_one_amount(text);
  if (!s || s->empty()) return ParsedBet{};
  if (dice) {
    if (auto digits = parse_dice_digits(*s)) return *digits;
    return parse_word_pair_bet(*s, false);
  }
  return parse_word_pair_bet(*s, big_small);
}

ParsedBet bet_direction_char(std::string_view text) {
  const std::optional<std::string> stripped = strip_keeping_one_amount(text);
  const ParsedBet bad{};
  if (!stripped || stripped->empty()) return bad;
  const std::string& s = *stripped;
  const std::vector<std::string_view> words = keep_bet_words(s);
  if (words.size() != 1) return bad;
  const std::string_view w = words.front();
  // With exactly one bet word present, the word grammar of that word checks
  // the rest: digits only, the word at an end, an amount above 0.
  const std::optional<WrittenAmount> amount = parse_word_bet(s, w);
  if (!amount) return bad;
  return verdict(*amount, w);
}

bool is_bet_in_any_script(std::string_view text) {
  // Checked on every group message: the word first, and nothing copied.
  const std::string_view t = trim(text);
  std::optional<std::string_view> word = bet_word_at(t, 0);
  if (!word) word = traditional_bet_word_at(t);
  if (!word) return false;
  bool digits = false;
  bool only_digits = true;
  for_each_code_point(t.substr(word->size()), [&](const CodePoint& cp) {
    if (is_white_space(cp.value)) return;
    digits = true;
    only_digits = only_digits && is_digit_of_any_script(cp);
  });
  return digits && only_digits;
}

}  // namespace zelk
