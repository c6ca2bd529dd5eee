#pragma once

#include <string>
#include <vector>

namespace zelk {

struct LiveBetSummary;

// An amount as the chat reports write it: the one-decimal chat figure
// (one_decimal_text): 100, 123.45 -> 123.5, 99.96 -> 100, 0.04 -> 0.
std::string format_report_amount(double amount);

// The admins' private "报表": the open betting of every active game room, in
// the order given (one block per record). An empty list gives the notice that
// no game room is active. Never ends with a newline.
std::string format_private_report(const std::vector<LiveBetSummary>& rooms);

}  // namespace zelk
