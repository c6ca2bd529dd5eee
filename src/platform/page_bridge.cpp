/*
 * Decides, without sockets, what each page request gets, and runs command calls. route() first
 * checks the Host and Origin headers, then splits the target into path and query. It sends the
 * events path to an EventStreamRoute when the query carries the secret. Paths under the IPC prefix
 * become an IpcRoute when they bring the bearer secret. Every other GET is served from the
 * embedded page files, either still Brotli-compressed or decompressed. deliver() passes an
 * IpcRoute's call to the handler under one mutex shared by every copy of the bridge.
 * make_page_secret() produces the secret that page_url() hands to the page.
 */
#include "platform/page_bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "util/bounded_json.h"

namespace zelk {

// Reached through a shared_ptr because a bare std::mutex can be neither copied nor moved; this way
// the bridge stays copyable, and all of its copies serialise on the same mutex.
struct PageBridge::CallLock {
  std::mutex mu;
};

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kEventsPath = "/ipc/events";

// The page's scripts, styles and fetches come from its own origin; images
// may also be data: addresses (rendered charts, cached avatars). Nothing may
// frame the page.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Folds ASCII letters only, whatever the locale, which is all that header names and tokens need.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs (HTTP's optional whitespace); other bytes, such as CR, stay in
// place.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares in time that depends on the lengths only, so the secret cannot be
// found a byte at a time by timing.
bool same_secret(std::string_view given, std::string_view secret) {
  // The length check returns early, so timing reveals only whether the lengths match, not where
  // the content differs.
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // The OR of the XORs stays zero only when every byte matched; there is no early exit on the
    // first mismatch.
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

BridgeResponse json_response(unsigned status, std::string body) {
  BridgeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(body);
  return r;
}

BridgeResponse error_response(unsigned status, std::string_view message) {
  const nlohmann::json body{{"error", message}};
  // The replace handler turns invalid UTF-8 in the message (for example an echoed command name)
  // into U+FFFD instead of throwing.
  return json_response(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// True when `accept_encoding` admits Brotli ("br", or "*", without q=0).
bool accepts_brotli(const BridgeRequest& request) {
  // Each header value is split at commas and each item at its first ';'. Only that first parameter
  // is read as q. "gzip, br;q=0" refuses, because strtod("0") <= 0; "br;q=0.5" accepts; a q that
  // does not parse also reads as 0 and refuses.
  for (std::string_view value : request.header_values("accept-encoding")) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      std::string_view item = trim_ows(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      const auto semi = item.find(';');
      const std::string_view coding = trim_ows(item.substr(0, semi));
      if (!equal_nocase(coding, "br") && coding != "*") continue;
      bool refused = false;
      if (semi != std::string_view::npos) {
        std::string_view param = trim_ows(item.substr(semi + 1));
        if (param.size() >= 2 && lower(param[0]) == 'q' && param[1] == '=') {
          const std::string q(trim_ows(param.substr(2)));
          refused = std::strtod(q.c_str(), nullptr) <= 0.0;
        }
      }
      if (!refused) return true;
    }
  }
  return false;
}

// The value of `name` in a query string, percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // The first pair whose undecoded name matches exactly wins. "token" with no "=" gives an empty
  // string, and a value with broken percent-encoding gives none. A "+" is not turned into a space.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool starts_with_nocase(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && equal_nocase(s.substr(0, head.size()), head);
}

}  // namespace

// The names are compared exactly, so `name` must be lower case, as the stored names are.
std::vector<std::string_view> BridgeRequest::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : headers) {
    if (key == name) out.emplace_back(value);
  }
  return out;
}

std::string_view BridgeResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_nocase(key, name)) return value;
  }
  return {};
}

PageBridge::PageBridge(std::uint16_t port, std::string secret, PageFiles files, CommandHandler handler)
    : port_(port),
      secret_(std::move(secret)),
      hosts_{fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)},
      origins_{"http://" + hosts_[0], "http://" + hosts_[1]},
      files_(files),
      handler_(std::move(handler)),
      call_lock_(std::make_shared<CallLock>()) {}

// The secret sits in the fragment, which the browser does not send in requests; the page's script
// reads it from there.
std::string PageBridge::page_url() const { return fmt::format("http://127.0.0.1:{}/#token={}", port_, secret_); }

bool PageBridge::allowed_host(const BridgeRequest& request) const {
  const auto hosts = request.header_values("host");
  if (hosts.size() != 1) return false;
  const std::string_view host = trim_ows(hosts.front());
  return std::any_of(hosts_.begin(), hosts_.end(), [&](const std::string& own) { return equal_nocase(host, own); });
}

bool PageBridge::allowed_origin(const BridgeRequest& request) const {
  const auto origins = request.header_values("origin");
  if (origins.empty()) return true;  // not sent by navigations and same-origin GETs
  if (origins.size() != 1) return false;
  const std::string_view origin = trim_ows(origins.front());
  // Unlike the host, an origin must match byte for byte, case included.
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

BridgeAction PageBridge::route(const BridgeRequest& request) const {
  // Host and origin are checked before anything else, so even a 401 or a 404 is never sent to
  // another site.
  if (!allowed_host(request)) return error_response(403, "forbidden host");
  if (!allowed_origin(request)) return error_response(403, "forbidden origin");

  const auto question = request.target.find('?');
  const std::string_view path = std::string_view(request.target).substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view{} : std::string_view(request.target).substr(question + 1);

  // This test comes before the prefix test because "/ipc/events" also begins with "/ipc/";
  // otherwise it would be routed as a command named "events". A missing or wrong token answers 401
  // before the method is checked.
  if (path == kEventsPath) {
    const auto token = query_value(query, "token");
    if (!token || !same_secret(*token, secret_)) return error_response(401, "unauthorized");
    if (request.method != "GET") return error_response(405, "method not allowed");
    return EventStreamRoute{};
  }

  if (path.substr(0, kIpcPrefix.size()) == kIpcPrefix) {
    const auto auth = request.header_values("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme is matched without regard to case and the token is trimmed; a second
    // Authorization header fails.
    if (auth.size() != 1 || !starts_with_nocase(auth.front(), kBearer) ||
        !same_secret(trim_ows(auth.front().substr(kBearer.size())), secret_)) {
      return error_response(401, "unauthorized");
    }
    if (request.method != "POST") return error_response(405, "method not allowed");
    // "/ipc/" with nothing after it gives an empty name, which the handler will not know, so the
    // answer is "Command  not found". Broken escapes such as "%zz" answer 400.
    auto command = percent_decode(path.substr(kIpcPrefix.size()));
    if (!command) return error_response(400, "malformed command name");

    const auto types = request.header_values("content-type");
    // Only the first Content-Type header counts, and it is matched as a prefix, so parameters
    // after the type are ignored.
    const bool bytes = !types.empty() && starts_with_nocase(trim_ows(types.front()), "application/octet-stream");
    if (bytes) return IpcRoute{std::move(*command), IpcPayload::from_bytes(request.body)};
    // A blank body stands for an empty object, so calls without arguments need no body.
    if (trim_ows(request.body).empty()) {
      return IpcRoute{std::move(*command), IpcPayload::from_json(nlohmann::json::object())};
    }
    auto parsed = parse_bounded_json(request.body);
    // The parser's own failure text becomes the 400 message; a discarded value answers 400 as
    // well.
    if (!parsed) return error_response(400, parsed.error().full());
    if (parsed->is_discarded()) return error_response(400, "invalid JSON body");
    return IpcRoute{std::move(*command), IpcPayload::from_json(std::move(*parsed))};
  }

  // Anything outside the IPC paths is a page file, and only GET can fetch it; HEAD, for example,
  // gets 405.
  if (request.method != "GET") return error_response(405, "method not allowed");
  return serve_file(request, path);
}

BridgeResponse PageBridge::serve_file(const BridgeRequest& request, std::string_view path) const {
  const PageFile* file = find_page_file(files_, path);
  if (file == nullptr) return error_response(404, "not found");

  BridgeResponse r;
  r.headers = {
      {"Content-Type", std::string(content_type_of(file->path))},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Vary", "Accept-Encoding"},
      // The asset names carry a content hash; the document names them, so it
      // must never be kept stale.
      {"Cache-Control",
       file->path.substr(0, 8) == "/assets/" ? "public, max-age=31536000, immutable" : "no-cache"},
  };
  // When Brotli is accepted, the stored bytes go out as they are, with no decompression. Otherwise
  // each such request decompresses anew, and a corrupt or oversized file answers 500. Vary keeps
  // caches from mixing the two forms.
  if (accepts_brotli(request)) {
    r.headers.emplace_back("Content-Encoding", "br");
    r.body.assign(file->compressed());
    return r;
  }
  auto plain = decompress_page_file(*file);
  if (!plain) return error_response(500, plain.error().full());
  r.body = std::move(*plain);
  return r;
}

void PageBridge::deliver(IpcCall call) const {
  // The lock is held only while the handler runs; a handler that takes the call over answers
  // later, after the lock is released.
  std::lock_guard hold(call_lock_->mu);
  // A false return, or no handler at all, leaves the reply in place, so it can still be rejected
  // here.
  if (handler_ && handler_(call)) return;
  call.reply.reject(fmt::format("Command {} not found", call.name));
}

BridgeResponse PageBridge::answer_response(const IpcAnswer& answer) {
  // On success the body is already JSON text and passes through unchanged; only failures are
  // wrapped as {"error": text}.
  if (answer.ok) return json_response(200, answer.body);
  return error_response(400, answer.body);
}

BridgeResponse PageBridge::busy_response() { return error_response(503, "server busy"); }

BridgeResponse PageBridge::event_stream_head() {
  BridgeResponse r;
  r.headers = {{"Content-Type", "text/event-stream"},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  return r;
}

// Only the name is stripped of line breaks; the payload goes in as given and must hold none.
// event_frame("log", "{}") gives "event: log\ndata: {}\n\n".
std::string PageBridge::event_frame(std::string_view name, std::string_view payload_json) {
  std::string frame = "event: ";
  for (char c : name) {
    if (c != '\r' && c != '\n') frame.push_back(c);  // a line break would end the field
  }
  frame += "\ndata: ";
  frame += payload_json;
  frame += "\n\n";
  return frame;
}

std::string make_page_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked for, so the loop continues from `got`; EINTR is
    // simply retried.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without a random source the bridge could not keep other local
      // programs out; refusing to start is the only safe answer.
      std::fprintf(stderr, "no random source for the page secret\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(sizeof bytes * 2);
  // Each byte becomes two lower-case digits (0x0a gives "0a"), so 32 bytes make 64 characters.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace zelk
