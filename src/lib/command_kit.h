#pragma once

// How a command is taken apart and run: the parameter kinds of a command
// (the application handle, the program's context, a shared state, a
// required or optional argument),
// their decoding with the page's failure texts, and the runners that a row of
// the command table points at. Only the table's source and tests include it.
//
// A command is one row:
//   immediate<&list_game_bets, StateArg<Database>, Arg<"roomWxid", std::string>>("list_game_bets")
//   task<&connect_orsk, AppArg, StateArg<Database>, OptArg<"account", std::string>>("connect_orsk")
// Its parameters are taken in the order written; the first that cannot be
// taken answers "invalid args `{key}` for command `{name}`: {why}" and the
// body does not run.
//
// Bodies:
// - an immediate body is a plain function returning Result<R>; it receives
//   `const App&`, `const HandlerCtx&`, `S&` for a shared state, and each
//   argument by value
//   (`T`, or `std::optional<T>` for an optional one);
// - a task body is a coroutine returning awaitable<Result<R>>; it receives
//   everything by value: `App`, `HandlerCtx`, `std::shared_ptr<S>`, `T` /
//   `std::optional<T>`.
// R is void (answered null), a text, an integer, a number, a flag, a record
// with a to_json(nlohmann::ordered_json&, const R&), or an optional or vector
// of these. A body's failure answers its error's own message; a body that
// needs its causes shown puts them into that message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/settings.h"
#include "handler/handler_ctx.h"
#include "lib/json_values.h"
#include "lib/page_records.h"
#include "platform/app.h"
#include "platform/ipc.h"
#include "util/error.h"

namespace zelk::commands {

enum class CommandKind { kImmediate, kTask };

// Runs (or starts) one call whose name matched; always answers it, now or
// from its task.
using CommandRunner = void (*)(const HandlerCtx& ctx, IpcCall& call);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandRunner run;
};

// Finds `call.name` in `table` (exact bytes, whole name) and runs it. False,
// leaving the call untouched, when no row has that name.
bool dispatch_from(std::span<const CommandEntry> table, const HandlerCtx& ctx, IpcCall& call);

// ---- taking parameters ----

// What a parameter is taken from.
struct CallArgs {
  const HandlerCtx& ctx;
  std::string_view command;
  const IpcPayload& payload;
};

// "invalid args `{key}` for command `{command}`: {why}".
Error arg_error(std::string_view key, std::string_view command, std::string_view why);

// The argument's JSON value under `key`: null when absent (or the payload is
// no object); an error for a raw-bytes payload.
[[nodiscard]] Result<const nlohmann::json*> find_arg(const CallArgs& c, std::string_view key);

// "command {} missing required key {}".
Error missing_key(const CallArgs& c, std::string_view key);

// A shared state that was never registered: a start-up bug, reported like
// an argument rather than ending the program.
Error missing_state(const CallArgs& c, const std::type_info& type);

// A key written as a template argument: Arg<"roomWxid", std::string>.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The decoding of one argument type from its JSON value.
template <class T>
struct ArgCodec;
template <>
struct ArgCodec<std::string> {
  static Result<std::string> decode(const nlohmann::json& v) { return json_to_text(v); }
};
template <>
struct ArgCodec<std::int64_t> {
  static Result<std::int64_t> decode(const nlohmann::json& v) { return json_to_i64(v); }
};
template <>
struct ArgCodec<double> {
  static Result<double> decode(const nlohmann::json& v) { return json_to_f64(v); }
};
template <>
struct ArgCodec<bool> {
  static Result<bool> decode(const nlohmann::json& v) { return json_to_flag(v); }
};
template <>
struct ArgCodec<AppSettings> {
  static Result<AppSettings> decode(const nlohmann::json& v) { return decode_app_settings(v); }
};
template <>
struct ArgCodec<GameConfig> {
  static Result<GameConfig> decode(const nlohmann::json& v) { return decode_game_config(v); }
};
template <>
struct ArgCodec<MonitorRoom> {
  static Result<MonitorRoom> decode(const nlohmann::json& v) { return decode_monitor_room(v); }
};

// The application handle.
struct AppArg {
  using Stored = App;
  static Result<App> take(const CallArgs& c) { return c.ctx.app; }
  static const App& pass(Stored& v) { return v; }
  static App pass_owned(Stored& v) { return v; }
};

// The context the program built at start-up (see HandlerCtx::from_app).
struct CtxArg {
  using Stored = HandlerCtx;
  static Result<HandlerCtx> take(const CallArgs& c) { return c.ctx; }
  static const HandlerCtx& pass(Stored& v) { return v; }
  static HandlerCtx pass_owned(Stored& v) { return v; }
};

// The one registered instance of S.
template <class S>
struct StateArg {
  using Stored = std::shared_ptr<S>;
  static Result<Stored> take(const CallArgs& c) {
    Stored s = c.ctx.app.try_state<S>();
    if (!s) return missing_state(c, typeid(S));
    return s;
  }
  static S& pass(Stored& v) { return *v; }
  static Stored pass_owned(Stored& v) { return std::move(v); }
};

// A required argument: present and not null.
template <Key K, class T>
struct Arg {
  using Stored = T;
  static Result<T> take(const CallArgs& c) {
    auto found = find_arg(c, K.view());
    if (!found) return found.error();
    if (*found == nullptr) return missing_key(c, K.view());
    auto v = ArgCodec<T>::decode(**found);
    if (!v) return arg_error(K.view(), c.command, v.error().to_string());
    return v;
  }
  static T pass(Stored& v) { return std::move(v); }
  static T pass_owned(Stored& v) { return std::move(v); }
};

// An optional argument: absent or null is none; anything else must have the
// type's form, as for a required one.
template <Key K, class T>
struct OptArg {
  using Stored = std::optional<T>;
  static Result<Stored> take(const CallArgs& c) {
    auto found = find_arg(c, K.view());
    if (!found) return found.error();
    if (*found == nullptr || (*found)->is_null()) return Stored{};
    auto v = ArgCodec<T>::decode(**found);
    if (!v) return arg_error(K.view(), c.command, v.error().to_string());
    return Stored(std::move(*v));
  }
  static Stored pass(Stored& v) { return std::move(v); }
  static Stored pass_owned(Stored& v) { return std::move(v); }
};

// Every parameter in order; the first failure ends the taking.
template <class... P>
Result<std::tuple<typename P::Stored...>> take_params(const CallArgs& c) {
  std::tuple<std::optional<typename P::Stored>...> slots;
  std::optional<Error> failure;
  auto take_one = [&]<std::size_t I, class Param>() {
    if (failure) return;
    auto r = Param::take(c);
    if (!r) {
      failure = r.error();
      return;
    }
    std::get<I>(slots).emplace(std::move(*r));
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (take_one.template operator()<I, P>(), ...);
  }(std::index_sequence_for<P...>{});
  if (failure) return *failure;
  return std::apply([](auto&... s) { return std::tuple<typename P::Stored...>(std::move(*s)...); }, slots);
}

// ---- answers ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
nlohmann::ordered_json answer_json(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? answer_json(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(answer_json(item));
    return out;
  } else {
    nlohmann::ordered_json out = value;  // a record through its to_json
    return out;
  }
}

// The JSON text of an answer; text that is not UTF-8 is replaced, never refused.
std::string dump_answer(const nlohmann::ordered_json& value);

template <class R>
IpcAnswer answer_of(const Result<R>& result) {
  if (!result) return IpcAnswer::failure(result.error().to_string());
  if constexpr (std::is_void_v<R>) {
    return IpcAnswer::success("null");
  } else {
    return IpcAnswer::success(dump_answer(answer_json(*result)));
  }
}

// ---- runners ----

void log_task_escape(const App& app, std::string_view command, std::string_view what);

template <auto Body, class... P, std::size_t... I>
auto call_immediate(std::tuple<typename P::Stored...>& params, std::index_sequence<I...>) {
  return Body(P::pass(std::get<I>(params))...);
}

template <auto Body, class... P>
void run_immediate(const HandlerCtx& ctx, IpcCall& call) {
  IpcCall owned = std::move(call);
  const CallArgs args{ctx, owned.name, owned.payload};
  auto params = take_params<P...>(args);
  if (!params) return owned.reply.reject(params.error().to_string());
  try {
    auto result = call_immediate<Body, P...>(*params, std::index_sequence_for<P...>{});
    owned.reply.send(answer_of(result));
  } catch (const std::exception& e) {
    owned.reply.reject(e.what());
  }
}

template <auto Body, class... P, std::size_t... I>
auto call_task(std::tuple<typename P::Stored...>& params, std::index_sequence<I...>) {
  return Body(P::pass_owned(std::get<I>(params))...);
}

// The task of one call: takes the parameters (so argument errors of a task
// command reach the page only once it runs), runs the body to its end and
// answers.
template <auto Body, class... P>
boost::asio::awaitable<void> task_main(HandlerCtx ctx, std::shared_ptr<IpcCall> call) {
  const CallArgs args{ctx, call->name, call->payload};
  auto params = take_params<P...>(args);
  if (!params) {
    call->reply.reject(params.error().to_string());
    co_return;
  }
  std::optional<IpcAnswer> answer;
  try {
    auto work = call_task<Body, P...>(*params, std::index_sequence_for<P...>{});
    auto result = co_await std::move(work);
    answer = answer_of(result);
  } catch (const std::exception& e) {
    log_task_escape(ctx.app, call->name, e.what());
    answer = IpcAnswer::failure(e.what());
  }
  call->reply.send(std::move(*answer));
}

template <auto Body, class... P>
void run_task(const HandlerCtx& ctx, IpcCall& call) {
  auto owned = std::make_shared<IpcCall>(std::move(call));
  std::string name = owned->name;
  ctx.app.spawn(std::move(name), [ctx, owned]() { return task_main<Body, P...>(ctx, owned); });
}

template <auto Body, class... P>
constexpr CommandEntry immediate(std::string_view name) {
  return CommandEntry{name, CommandKind::kImmediate, &run_immediate<Body, P...>};
}

template <auto Body, class... P>
constexpr CommandEntry task(std::string_view name) {
  return CommandEntry{name, CommandKind::kTask, &run_task<Body, P...>};
}

}  // namespace zelk::commands
