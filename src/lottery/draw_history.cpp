#include "lottery/draw_history.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "game/round_rules.h"
#include "http/http_client.h"
#include "lottery/json_fields.h"
#include "util/bounded_json.h"
#include "util/text.h"

namespace zelk {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::int64_t kGetHistorySuccess = 10000;
constexpr std::int64_t kApiSuccessCode = 200;

bool is_http_error(unsigned status) { return status >= 400 && status <= 599; }

// Why a body is no JSON, in the operator's words: the reader's own text (its
// exception names and grammar terms) says nothing to him.
Error not_json(const std::string& body, const json::exception& e) {
  if (is_blank(body)) return Error("应答内容为空，不是 JSON");
  if (const auto* parse = dynamic_cast<const json::parse_error*>(&e)) {
    return Error(fmt::format("应答不是有效的 JSON（第 {} 字节）", parse->byte));
  }
  return Error("应答不是有效的 JSON");
}

// An answer that came but cannot be read, as a failure of its request
// ("parse queryHistoryList json" over "GET http://…" over why), so that the
// operator sees which address answered it.
Error unreadable_answer(std::string_view form, std::string_view url, Error why) {
  return Error(fmt::format("parse {} json", form), Error(http_request_text("GET", url), std::move(why)));
}

// Keeps the `limit` newest of the draws handed to it (largest issue first,
// equal issues in the order they came), holding at most twice that many.
class NewestDraws {
 public:
  explicit NewestDraws(std::size_t limit) : limit_(limit) {}
  void add(FetchedDraw draw) {
    kept_.push_back(std::move(draw));
    if (kept_.size() >= 2 * limit_) trim();
  }
  void clear() { kept_.clear(); }
  std::vector<FetchedDraw> take() {
    trim();
    return std::move(kept_);
  }

 private:
  // A stable sort keeps the order of arrival among equal issues, so what is
  // cut is exactly what a sort of every draw would have put last.
  void trim() {
    sort_draws_by_issue_desc(kept_);
    if (kept_.size() > limit_) kept_.resize(limit_);
  }
  std::size_t limit_;
  std::vector<FetchedDraw> kept_;
};

// Where an answer keeps its item array: root[list], or root[list][inner]
// when root[list] is an object and `inner` is given.
struct ItemArray {
  const char* list;
  const char* inner = nullptr;
};

// The body as JSON without its items: each element of the item array is
// handed to `on_item` as soon as it has been read and then left out, so that
// the array is empty in the answer. Members no reader looks into (containers
// outside the item array and inside the items) are skipped unread. Memory
// stays that of one item, whatever the length of the list. A later member
// of the same name replaces an earlier one, as a plain parse would; its
// items then start again (`on_restart`). Fails with the reader's complaint.
Result<json> read_json_items(const std::string& body, ItemArray where, const std::function<void(const json&)>& on_item,
                             const std::function<void()>& on_restart) {
  enum class Kind : char { kNone, kObject, kArray };
  // The containers open at depths 0 to 2, and the member names read at depths
  // 1 and 2: all that tells where an element lies.
  std::array<Kind, 3> open{};
  std::string list_key;
  std::string inner_key;
  const auto in_list = [&] { return list_key == where.list; };
  const auto in_inner = [&] {
    return in_list() && open[1] == Kind::kObject && where.inner != nullptr && inner_key == where.inner;
  };
  // Whether the element that starts or ends at `depth` is an item.
  const auto is_item = [&](int depth) {
    if (depth == 2) return in_list() && open[1] == Kind::kArray;
    if (depth == 3) return in_inner() && open[2] == Kind::kArray;
    return false;
  };
  // Whether the container that starts at `depth` is read at all.
  const auto wanted = [&](int depth) {
    if (depth == 0) return true;
    if (depth == 1) return in_list();
    if (depth == 2) return is_item(2) || in_inner();
    return is_item(depth);
  };
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
    using E = json::parse_event_t;
    switch (event) {
      case E::key:
        if (depth == 1) {
          list_key = parsed.get<std::string>();
          if (in_list()) on_restart();
        } else if (depth == 2 && in_list()) {
          inner_key = parsed.get<std::string>();
          if (in_inner()) on_restart();
        }
        return true;
      case E::object_start:
      case E::array_start:
        if (!wanted(depth)) return false;
        if (depth < static_cast<int>(open.size())) open[depth] = event == E::object_start ? Kind::kObject : Kind::kArray;
        return true;
      case E::object_end:
      case E::array_end:
      case E::value:
        if (!is_item(depth)) return true;
        on_item(parsed);
        return false;
    }
    return true;
  };
  if (auto within = check_json_bounds(body); !within) return std::move(within).error();
  try {
    return Result<json>(boost::system::in_place_value, json::parse(body, callback));
  } catch (const json::exception& e) {
    return not_json(body, e);
  }
}

// An integer member only when it really is one that fits; else `fallback`.
std::int64_t strict_i64(const json& answer, const char* key, std::int64_t fallback) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return fallback;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fallback;
  return it->get<std::int64_t>();
}

FetchedDraw make_draw(std::string code, std::int64_t issue, std::int64_t first_num, std::int64_t sum_num,
                      std::string draw_time) {
  FetchedDraw d;
  d.code = std::move(code);
  d.direction = draw_direction(first_num);
  d.draw_time = std::move(draw_time);
  d.issue = issue;
  d.first_num = first_num;
  d.sum_num = sum_num;
  return d;
}

HttpHeaders get_history_headers(const LotterySource& source, std::string_view token) {
  const std::string origin = request_origin(source.base);
  return {
      {"accept", "application/json, text/plain, */*"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"user-agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 "
       "Safari/537.36"},
      {"origin", origin},
      {"referer", origin + "/"},
      {"authorization", fmt::format("Bearer {}", token)},
  };
}

// One GetHistoryList item as a draw; none for a cancelled or empty one.
std::optional<FetchedDraw> get_history_item(const json& item) {
  if (item.is_object()) {
    const auto cancel = item.find("IsCancel");
    if (cancel != item.end() && cancel->is_boolean() && cancel->get<bool>()) return std::nullopt;
  }
  std::string balls = json_text_at(item, "Balls");
  if (is_blank(balls)) return std::nullopt;
  const std::int64_t first = first_number(balls);
  const std::int64_t sum = sum_numbers(balls);
  return make_draw(std::move(balls), json_i64_at(item, "QiShu"), first, sum, json_text_at(item, "TimeDraw"));
}

// `url` is the address that answered, for the failures.
Result<std::vector<FetchedDraw>> read_get_history_list(const HttpResponse& response, std::string_view url) {
  if (response.status == 401 || response.status == 403) {
    return Error(fmt::format("鉴权失败（HTTP {}），Token 可能已过期", response.status));
  }
  if (is_http_error(response.status)) {
    return Error("GetHistoryList status", http_status_failure("GET", url, response.status));
  }
  NewestDraws draws(kMaxFetchedDraws);
  auto answer = read_json_items(
      response.body, ItemArray{.list = "Result"},
      [&](const json& item) {
        if (auto draw = get_history_item(item)) draws.add(std::move(*draw));
      },
      [&] { draws.clear(); });
  if (!answer) return unreadable_answer("GetHistoryList", url, std::move(answer).error());
  const json& a = *answer;
  const std::int64_t code = a.is_object() ? strict_i64(a, "Code", kGetHistorySuccess) : kGetHistorySuccess;
  if (code != kGetHistorySuccess) return Error(fmt::format("业务失败 Code={} {}", code, json_text_at(a, "Message")));
  const auto result = a.is_object() ? a.find("Result") : a.end();
  if (!a.is_object() || result == a.end() || !result->is_array()) return Error("GetHistoryList 缺少 Result 数组");
  return draws.take();
}

// One queryHistoryList item as a draw (no item is left out).
FetchedDraw query_history_item(const json& item) {
  std::string code = json_text_at(item, "preDrawCode");
  const std::int64_t given = json_i64_at(item, "firstNum");
  std::int64_t first = 0;
  if (given > 0) {
    first = given;
  } else if (given < 0) {
    first = first_number(code);
  } else {
    // A missing (or 0) first number: a list that starts with "0" really
    // starts with zero; otherwise read it from the list.
    const std::string_view trimmed_code = trim(code);
    first = !trimmed_code.empty() && trimmed_code.front() == '0' ? 0 : first_number(code);
  }
  return make_draw(std::move(code), json_i64_at(item, "preDrawIssue"), first, json_i64_at(item, "sumNum"),
                   json_text_at(item, "preDrawTime"));
}

// The business check of the queryHistoryList and get28HistoryList answers:
// passes when "success" (if a boolean) is true and "code" (if an integer) is
// 200.
Result<void> check_api_success(const json& answer, std::string_view label) {
  bool success = true;
  std::int64_t code = kApiSuccessCode;
  if (answer.is_object()) {
    const auto s = answer.find("success");
    if (s != answer.end() && s->is_boolean()) success = s->get<bool>();
    code = strict_i64(answer, "code", kApiSuccessCode);
  }
  if (success && code == kApiSuccessCode) return {};
  std::string message = json_text_at(answer, "message");
  if (message.empty()) message = "—";
  return Error(fmt::format("{} 业务失败: success={} code={} message={}", label, success ? "true" : "false", code, message));
}

// `form` names the request form in the failures ("queryHistoryList",
// "get28HistoryList"): both answer in this shape. `url` is the address that
// answered.
Result<std::vector<FetchedDraw>> read_query_history_list(const HttpResponse& response, std::string_view form,
                                                         std::string_view url) {
  if (is_http_error(response.status)) {
    return Error(fmt::format("{} status", form), http_status_failure("GET", url, response.status));
  }
  // "result" is either the item array itself or an object holding it as
  // "list": the items read are those of whichever the answer has.
  NewestDraws draws(kMaxFetchedDraws);
  auto answer = read_json_items(
      response.body, ItemArray{.list = "result", .inner = "list"},
      [&](const json& item) { draws.add(query_history_item(item)); }, [&] { draws.clear(); });
  if (!answer) return unreadable_answer(form, url, std::move(answer).error());
  const json& a = *answer;
  if (auto ok = check_api_success(a, form); !ok) return ok.error();

  if (a.is_object()) {
    const auto result = a.find("result");
    if (result != a.end() && result->is_array()) return draws.take();
    if (result != a.end() && result->is_object()) {
      const auto list = result->find("list");
      if (list != result->end() && list->is_array()) return draws.take();
    }
  }
  return Error(fmt::format("{} 缺少 result.list 数组", form));
}

}  // namespace

std::string draw_direction(std::int64_t first_num) { return std::string(parity_word(first_num)); }

void sort_draws_by_issue_desc(std::vector<FetchedDraw>& draws) {
  std::stable_sort(draws.begin(), draws.end(), [](const FetchedDraw& a, const FetchedDraw& b) { return a.issue > b.issue; });
}

asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                    std::string date) {
  LotterySource source = client->source();
  co_return co_await fetch_draw_history(std::move(client), std::move(source), std::move(date));
}

asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                    LotterySource source, std::string date) {
  auto answer = co_await fetch_draw_answer(std::move(client), std::move(source), std::move(date));
  if (!answer) co_return answer.error();
  co_return std::move(answer->draws);
}

asio::awaitable<Result<DrawHistoryAnswer>> fetch_draw_answer(std::shared_ptr<LotteryClient> client,
                                                             LotterySource source, std::string date) {
  Result<std::vector<FetchedDraw>> draws = std::vector<FetchedDraw>();
  std::string answered_at;
  if (source.category == kTokenCategory) {
    const std::string token = trimmed(client->token());
    if (token.empty()) co_return Error("该开奖源需要 Token，请先在上方粘贴并保存");
    std::string url = fmt::format("{}/zh-cn/Period/Other/GetHistoryList?lid={}&count=150", source.base, source.code);
    HttpHeaders headers = get_history_headers(source, token);
    auto response = co_await client->http().get(url, std::move(headers));
    if (!response) co_return response.error().context("GET GetHistoryList");
    answered_at = std::move(response->date);
    draws = read_get_history_list(*response, url);
  } else {
    const bool hash = source.category == kHashCategory;
    const std::string_view form = hash ? "get28HistoryList" : "queryHistoryList";
    std::string url = hash ? fmt::format("{}/api/hash/get28HistoryList/{}", source.base, source.code)
                           : fmt::format("{}/api/ssc/queryHistoryList/{}/{}", source.base, source.code, date);
    auto response = co_await client->http().get(url);
    if (!response) co_return response.error().context(fmt::format("GET {}", form));
    answered_at = std::move(response->date);
    draws = read_query_history_list(*response, form, url);
  }
  if (!draws) co_return draws.error();
  sort_draws_by_issue_desc(*draws);
  co_return DrawHistoryAnswer{.draws = std::move(*draws), .date = std::move(answered_at)};
}

}  // namespace zelk
