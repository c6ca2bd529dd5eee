#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelk {

// The arguments of one page call: the JSON value the page sent (always an
// object from our page), or raw bytes when it sent a binary body.
struct IpcPayload {
  enum class Kind { kJson, kBytes };

  Kind kind = Kind::kJson;
  nlohmann::json json = nlohmann::json::object();  // meaningful for kJson
  std::string bytes;                               // meaningful for kBytes

  static IpcPayload from_json(nlohmann::json value) {
    IpcPayload p;
    p.json = std::move(value);
    return p;
  }
  static IpcPayload from_bytes(std::string raw) {
    IpcPayload p;
    p.kind = Kind::kBytes;
    p.json = nullptr;
    p.bytes = std::move(raw);
    return p;
  }
};

// The one answer of a call: on success the result as JSON text, on failure
// the error text (shown by the page unchanged).
struct IpcAnswer {
  bool ok = false;
  std::string body;

  static IpcAnswer success(std::string json_text) { return {true, std::move(json_text)}; }
  static IpcAnswer failure(std::string message) { return {false, std::move(message)}; }
};

// The one-shot answer channel of a call. Only the first answer counts; later
// ones are dropped. A reply that goes away unanswered (a task that died)
// answers kNoAnswerText, so the page's call never stays open for ever.
//
// Owned by one party at a time (moved along with the call); not thread-safe.
class IpcReply {
 public:
  using Sink = std::function<void(IpcAnswer)>;

  explicit IpcReply(Sink sink) : sink_(std::move(sink)) {}
  IpcReply(IpcReply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  IpcReply& operator=(IpcReply&& other) noexcept {
    if (this != &other) {
      abandon();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  IpcReply(const IpcReply&) = delete;
  IpcReply& operator=(const IpcReply&) = delete;
  ~IpcReply() { abandon(); }

  void resolve(std::string json_text) { send(IpcAnswer::success(std::move(json_text))); }
  void reject(std::string message) { send(IpcAnswer::failure(std::move(message))); }
  void send(IpcAnswer answer) {
    if (!sink_) return;
    Sink sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
  }
  bool answered() const { return !sink_; }

  static constexpr const char* kNoAnswerText = "the command ended without an answer";

 private:
  void abandon() {
    if (sink_) reject(kNoAnswerText);
  }

  Sink sink_;  // empty once answered
};

// One command call as the page made it.
struct IpcCall {
  std::string name;  // exactly as sent
  IpcPayload payload;
  IpcReply reply;
};

// The program's command handler. Returns false, leaving `call` untouched and
// unanswered, when the name is not one of its commands; the bridge then
// answers "Command {} not found". Returns true once it has answered the call
// or taken it over (moved out of `call`) to answer later.
using CommandHandler = std::function<bool(IpcCall& call)>;

}  // namespace zelk
