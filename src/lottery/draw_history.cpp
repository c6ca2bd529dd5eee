#include "lottery/draw_history.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lottery/json_fields.h"
#include "util/text.h"
#include "wxapi/http_client.h"

namespace zelk {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::uint32_t kTokenCategory = 28;
constexpr std::uint32_t kHashCategory = 5;
constexpr std::int64_t kGetHistorySuccess = 10000;
constexpr std::int64_t kApiSuccessCode = 200;

bool is_http_error(unsigned status) { return status >= 400 && status <= 599; }

Error status_error(unsigned status) { return Error(fmt::format("HTTP status {}", status)); }

// The body as JSON, or the reader's complaint.
Result<json> read_json(const std::string& body) {
  try {
    return Result<json>(boost::system::in_place_value, json::parse(body));
  } catch (const json::exception& e) {
    return Error(e.what());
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

Result<std::vector<FetchedDraw>> read_get_history_list(const HttpResponse& response) {
  if (response.status == 401 || response.status == 403) {
    return Error(fmt::format("鉴权失败（HTTP {}），Token 可能已过期", response.status));
  }
  if (is_http_error(response.status)) return Error("GetHistoryList status", status_error(response.status));
  auto answer = read_json(response.body);
  if (!answer) return answer.error().context("parse GetHistoryList json");
  const json& a = *answer;
  const std::int64_t code = a.is_object() ? strict_i64(a, "Code", kGetHistorySuccess) : kGetHistorySuccess;
  if (code != kGetHistorySuccess) return Error(fmt::format("业务失败 Code={} {}", code, json_text_at(a, "Message")));
  const auto result = a.is_object() ? a.find("Result") : a.end();
  if (!a.is_object() || result == a.end() || !result->is_array()) return Error("GetHistoryList 缺少 Result 数组");

  std::vector<FetchedDraw> draws;
  for (const json& item : *result) {
    if (item.is_object()) {
      const auto cancel = item.find("IsCancel");
      if (cancel != item.end() && cancel->is_boolean() && cancel->get<bool>()) continue;
    }
    std::string balls = json_text_at(item, "Balls");
    if (is_blank(balls)) continue;
    const std::int64_t first = first_number(balls);
    const std::int64_t sum = sum_numbers(balls);
    draws.push_back(make_draw(std::move(balls), json_i64_at(item, "QiShu"), first, sum, json_text_at(item, "TimeDraw")));
  }
  return draws;
}

Result<std::vector<FetchedDraw>> read_query_history_list(const HttpResponse& response) {
  if (is_http_error(response.status)) return Error("queryHistoryList status", status_error(response.status));
  auto answer = read_json(response.body);
  if (!answer) return answer.error().context("parse queryHistoryList json");
  const json& a = *answer;
  if (auto ok = check_api_success(a, "queryHistoryList"); !ok) return ok.error();

  const json* items = nullptr;
  if (a.is_object()) {
    const auto result = a.find("result");
    if (result != a.end() && result->is_array()) {
      items = &*result;
    } else if (result != a.end() && result->is_object()) {
      const auto list = result->find("list");
      if (list != result->end() && list->is_array()) items = &*list;
    }
  }
  if (items == nullptr) return Error("queryHistoryList 缺少 result.list 数组");

  std::vector<FetchedDraw> draws;
  for (const json& item : *items) {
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
    draws.push_back(make_draw(std::move(code), json_i64_at(item, "preDrawIssue"), first, json_i64_at(item, "sumNum"),
                              json_text_at(item, "preDrawTime")));
  }
  return draws;
}

}  // namespace

std::string draw_direction(std::int64_t first_num) { return first_num >= 0 && first_num % 2 == 1 ? "单" : "双"; }

bool is_drawn_code(std::string_view code) {
  while (true) {
    const auto comma = code.find(',');
    const std::string_view piece = trim(code.substr(0, comma));
    if (piece.empty()) return false;
    for (const char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    if (comma == std::string_view::npos) return true;
    code.remove_prefix(comma + 1);
  }
}

std::int64_t sum_numbers(std::string_view numbers) {
  std::int64_t sum = 0;
  while (true) {
    const auto comma = numbers.find(',');
    std::int64_t value = 0;
    // A sum that would overflow is outside any real draw; wrap rather than
    // invoke undefined behaviour.
    if (parse_i64(trim(numbers.substr(0, comma)), value)) {
      sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) + static_cast<std::uint64_t>(value));
    }
    if (comma == std::string_view::npos) break;
    numbers.remove_prefix(comma + 1);
  }
  return sum;
}

void sort_draws_by_issue_desc(std::vector<FetchedDraw>& draws) {
  std::stable_sort(draws.begin(), draws.end(), [](const FetchedDraw& a, const FetchedDraw& b) { return a.issue > b.issue; });
}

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

asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                    std::string date) {
  LotterySource source = client->source();
  co_return co_await fetch_draw_history(std::move(client), std::move(source), std::move(date));
}

asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                    LotterySource source, std::string date) {
  Result<std::vector<FetchedDraw>> draws = std::vector<FetchedDraw>();
  if (source.category == kTokenCategory) {
    const std::string token = trimmed(client->token());
    if (token.empty()) co_return Error("该开奖源需要 Token，请先在上方粘贴并保存");
    std::string url = fmt::format("{}/zh-cn/Period/Other/GetHistoryList?lid={}&count=150", source.base, source.code);
    HttpHeaders headers = get_history_headers(source, token);
    auto response = co_await client->http().get(std::move(url), std::move(headers));
    if (!response) co_return response.error().context("GET GetHistoryList");
    draws = read_get_history_list(*response);
  } else {
    std::string url = source.category == kHashCategory
                          ? fmt::format("{}/api/hash/get28HistoryList/{}", source.base, source.code)
                          : fmt::format("{}/api/ssc/queryHistoryList/{}/{}", source.base, source.code, date);
    auto response = co_await client->http().get(std::move(url));
    if (!response) co_return response.error().context("GET queryHistoryList");
    draws = read_query_history_list(*response);
  }
  if (draws) sort_draws_by_issue_desc(*draws);
  co_return draws;
}

}  // namespace zelk
