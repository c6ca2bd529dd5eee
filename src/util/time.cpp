#include "util/time.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "util/text.h"

namespace zelk {
namespace {

static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "64-bit time_t required");

// Longest text format_local makes; formats are short, this only stops a
// runaway format from growing the buffer without end.
constexpr std::size_t kMaxFormatted = 4096;
// How much of a rejected text an error repeats, so a huge input does not make
// a huge error.
constexpr std::size_t kMaxQuotedChars = 64;

struct LocalFields {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const LocalFields&, const LocalFields&) = default;
};

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads exactly `width` ASCII digits at `pos`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (text.size() - pos < width) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

// Checked before any text is read, so that a bad format is reported as such
// whatever the text.
bool is_supported_format(std::string_view fmt) {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (++i == fmt.size() || std::string_view("YmdHMS%").find(fmt[i]) == std::string_view::npos) return false;
  }
  return true;
}

// The fields of `text` read with `fmt` (a supported one), range-checked
// against the calendar.
std::optional<LocalFields> read_fields(std::string_view text, std::string_view fmt) {
  LocalFields f;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || (i + 1 < fmt.size() && fmt[i + 1] == '%')) {
      if (fmt[i] == '%') ++i;
      if (pos >= text.size() || text[pos] != fmt[i]) return std::nullopt;
      ++pos;
      continue;
    }
    int* field = nullptr;
    std::size_t width = 2;
    switch (fmt[++i]) {
      case 'Y':
        field = &f.year;
        width = 4;
        break;
      case 'm': field = &f.month; break;
      case 'd': field = &f.day; break;
      case 'H': field = &f.hour; break;
      case 'M': field = &f.minute; break;
      case 'S': field = &f.second; break;
      default: return std::nullopt;  // excluded by is_supported_format
    }
    const auto value = read_digits(text, pos, width);
    if (!value) return std::nullopt;
    *field = *value;
  }
  if (pos != text.size()) return std::nullopt;
  const bool in_range = f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month) &&
                        f.hour <= 23 && f.minute <= 59 && f.second <= 59;
  if (!in_range) return std::nullopt;
  return f;
}

std::optional<LocalFields> local_fields_of(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return LocalFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// mktime's answer for the fields when told the time is (or is not) daylight
// saving time, if that answer really is the local time named. Outside a clock
// change only one of the two readings names it; in a gap neither does (mktime
// moves the time, or fails); in an overlap both do, at different instants.
std::optional<std::time_t> instant_with_dst(const LocalFields& f, int is_dst) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = is_dst;
  // -1 is both mktime's failure and a valid instant, and the normalised tm
  // says nothing after a failure: checking the answer by converting it back
  // covers every case.
  const std::time_t t = std::mktime(&tm);
  if (local_fields_of(t) != f) return std::nullopt;
  return t;
}

std::string quoted(std::string_view text) { return cut_chars(text, kMaxQuotedChars); }

}  // namespace

std::int64_t now_ts() {
  const auto now = std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::seconds>(now).time_since_epoch().count();
}

std::string format_local(std::int64_t ts, const char* fmt) {
  const std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || *fmt == '\0') return {};
  // strftime reports both "too small" and an empty result as 0; growing up to
  // the cap and then answering "" is right for both.
  std::string out(64, '\0');
  for (;;) {
    const std::size_t n = std::strftime(out.data(), out.size(), fmt, &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
    if (out.size() >= kMaxFormatted) return {};
    out.resize(out.size() * 4);
  }
}

Result<std::int64_t> parse_local(std::string_view text, const char* fmt) {
  if (!is_supported_format(fmt)) return Error("不支持的时间格式: " + std::string(fmt));
  const auto fields = read_fields(text, fmt);
  if (!fields) return Error("时间格式不对: " + quoted(text));
  std::vector<std::time_t> instants;
  for (int is_dst : {0, 1}) {
    const auto t = instant_with_dst(*fields, is_dst);
    if (t && (instants.empty() || instants.front() != *t)) instants.push_back(*t);
  }
  if (instants.empty()) return Error("本地时间不存在: " + quoted(text));
  if (instants.size() > 1) return Error("本地时间有两个: " + quoted(text));
  return static_cast<std::int64_t>(instants.front());
}

}  // namespace zelk
