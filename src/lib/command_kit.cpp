/*
 * Supports the command tables: dispatch_from runs the entry whose name matches a call, find_arg
 * looks a key up in the call's JSON payload, and the error builders give every argument or state
 * failure one shape, "invalid args `key` for command `name`: why".
 */
#include "lib/command_kit.h"

#include <cxxabi.h>

#include <cstdlib>

#include <fmt/format.h>

namespace zelk::commands {

namespace {

std::string readable_type(const std::type_info& type) {
  int status = 0;
  // With a null buffer the demangler allocates its result with malloc, hence free below; a nonzero
  // status keeps the mangled name.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

bool dispatch_from(std::span<const CommandEntry> table, const HandlerCtx& ctx, IpcCall& call) {
  for (const auto& entry : table) {
    // The first entry with the name wins; a duplicate later in the table never runs.
    if (entry.name.size() == call.name.size() && entry.name == call.name) {
      entry.run(ctx, call);
      return true;
    }
  }
  return false;
}

Error arg_error(std::string_view key, std::string_view command, std::string_view why) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

Result<const nlohmann::json*> find_arg(const CallArgs& c, std::string_view key) {
  if (c.payload.kind == IpcPayload::Kind::kBytes) {
    return arg_error(key, c.command,
                     fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 c.command, key));
  }
  const nlohmann::json& object = c.payload.json;
  // A non-object payload or an absent key answers null, not a failure, so the caller decides
  // whether the key was required.
  if (!object.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = object.find(std::string(key));
  if (it == object.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

Error missing_key(const CallArgs& c, std::string_view key) {
  return arg_error(key, c.command, fmt::format("command {} missing required key {}", c.command, key));
}

Error missing_state(const CallArgs& c, const std::type_info& type) {
  const std::string name = readable_type(type);
  return arg_error(name, c.command, fmt::format("state {} is not registered", name));
}

std::string dump_answer(const nlohmann::ordered_json& value) {
  // replace turns invalid UTF-8 into U+FFFD instead of throwing, so every answer serializes.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void log_task_escape(const App& app, std::string_view command, std::string_view what) {
  emit_log(app, "error", fmt::format("命令 {} 异常: {}", command, what));
}

}  // namespace zelk::commands
