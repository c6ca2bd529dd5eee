#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelk {

// A stored row's layout, written once: each column's name beside the field of
// the row type that holds it, in the table's column order (the id SQLite
// assigns left out). Every writer and reader of the row walks the one list:
// the statements' column lists, the binding of an insert, the reading of a
// select and the page's record. A test holds each table's schema to its list,
// so a column cannot be added to one and not the other.
//
// The helpers below are templates over the statement type, so this header
// needs no SQLite: they call `bind(index, value)` and `getColumn(index)` as
// SQLiteCpp's Statement has them.

template <class Row, class Field>
struct Column {
  using field_type = Field;

  std::string_view name;
  Field Row::*field;
};

template <class Row, class Field>
constexpr Column<Row, Field> column(std::string_view name, Field Row::*field) {
  return {name, field};
}

template <class Row, class... Fields>
struct RowColumns {
  std::tuple<Column<Row, Fields>...> columns;

  static constexpr std::size_t size() { return sizeof...(Fields); }

  // Calls visit(index, column) for each column, in stored order.
  template <class Visit>
  constexpr void each(Visit&& visit) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (visit(I, std::get<I>(columns)), ...);
    }(std::index_sequence_for<Fields...>{});
  }

  // The position (from 0) of the column held by `field`; size() when no
  // column holds it.
  template <class Field>
  constexpr std::size_t index_of(Field Row::*field) const {
    std::size_t found = size();
    each([&](std::size_t i, const auto& c) {
      if constexpr (std::is_same_v<decltype(c.field), Field Row::*>) {
        if (c.field == field) found = i;
      }
    });
    return found;
  }

  // The name of the column held by `field` ("" when none).
  template <class Field>
  constexpr std::string_view name_of(Field Row::*field) const {
    std::string_view name;
    each([&](std::size_t, const auto& c) {
      if constexpr (std::is_same_v<decltype(c.field), Field Row::*>) {
        if (c.field == field) name = c.name;
      }
    });
    return name;
  }
};

template <class Row, class... Fields>
constexpr RowColumns<Row, Fields...> row_columns(Column<Row, Fields>... columns) {
  return {{columns...}};
}

// "a, b, c": the names in stored order, each after `prefix` ("r." for a
// table's alias, "NEW." in a trigger).
template <class Columns>
std::string column_names(const Columns& columns, std::string_view prefix = {}) {
  std::string names;
  columns.each([&](std::size_t i, const auto& c) {
    if (i > 0) names += ", ";
    names += prefix;
    names += c.name;
  });
  return names;
}

// "?first, ?first+1, ...": `count` numbered parameters.
inline std::string numbered_parameters(std::size_t count, std::size_t first = 1) {
  std::string params;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) params += ", ";
    params += '?';
    params += std::to_string(first + i);
  }
  return params;
}

// Binds one field's value to parameter `index`; a flag as 0 or 1.
template <class Statement, class Field>
void bind_field(Statement& q, int index, const Field& value) {
  if constexpr (std::is_same_v<Field, bool>) {
    q.bind(index, value ? 1 : 0);
  } else {
    q.bind(index, value);
  }
}

// Reads one field from a result cell; a flag is set by any non-zero value.
template <class Cell, class Field>
void read_cell(const Cell& cell, Field& field) {
  if constexpr (std::is_same_v<Field, bool>) {
    field = cell.getInt64() != 0;
  } else if constexpr (std::is_same_v<Field, std::int64_t>) {
    field = cell.getInt64();
  } else if constexpr (std::is_same_v<Field, double>) {
    field = cell.getDouble();
  } else {
    static_assert(std::is_same_v<Field, std::string>, "a stored field is a flag, an integer, a real or a text");
    field = cell.getString();
  }
}

// Binds each field of `row` to the parameter numbered `first` plus its
// column's index; a flag as 0 or 1.
template <class Statement, class Row, class Columns>
void bind_row(Statement& q, int first, const Row& row, const Columns& columns) {
  columns.each([&](std::size_t i, const auto& c) { bind_field(q, first + static_cast<int>(i), row.*(c.field)); });
}

// Reads each field of `row` from the result column numbered `first` (from
// 0) plus its column's index (read_cell).
template <class Statement, class Row, class Columns>
void read_row(Statement& q, int first, Row& row, const Columns& columns) {
  columns.each([&](std::size_t i, const auto& c) { read_cell(q.getColumn(first + static_cast<int>(i)), row.*(c.field)); });
}

// Sets `json[name]` to each field of `row`, in stored order (an ordered
// object keeps that order; a key set again later keeps its place).
template <class Json, class Row, class Columns>
void put_row(Json& json, const Row& row, const Columns& columns) {
  columns.each([&](std::size_t, const auto& c) { json[std::string(c.name)] = row.*(c.field); });
}

}  // namespace zelk
