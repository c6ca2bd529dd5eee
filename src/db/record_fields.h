#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace zelk {

// A stored record's field, named by its member: the one kind of handle by
// which a record's key table reaches its fields, so that load, save, checks
// and the page's records all walk the same table.
template <class R>
using RecordMember = std::variant<bool R::*, std::int64_t R::*, double R::*, std::string R::*>;

// How the page's record treats a key it leaves out.
enum class PageKey {
  kRequired,      // a save without it fails ("missing field `...`")
  kDefaulted,     // the record's own default
  kDefaultedOff,  // false (a flag whose default the page gives as off)
};

namespace record_detail {

// Converts to anything, so that `R{Any{}, ...}` counts how many initialisers
// an aggregate takes.
struct Any {
  template <class T>
  operator T() const;  // never defined: only asked in unevaluated context
};

template <class R, class... A>
constexpr std::size_t count_fields() {
  if constexpr (requires { R{A{}..., Any{}}; }) {
    return count_fields<R, A..., Any>();
  } else {
    return sizeof...(A);
  }
}

}  // namespace record_detail

// The number of fields of the aggregate `R` (none of them an aggregate that
// brace elision could spread over several initialisers). A record's key
// table is held to it by a static_assert, so that a field added to the
// record and left out of its table fails to build.
template <class R>
constexpr std::size_t field_count() {
  return record_detail::count_fields<R>();
}

// Whether no two rows of a key table (rows with a `key`) share a key; held
// by a static_assert beside each table.
template <class Table>
constexpr bool distinct_keys(const Table& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].key == table[j].key) return false;
    }
  }
  return true;
}

}  // namespace zelk
