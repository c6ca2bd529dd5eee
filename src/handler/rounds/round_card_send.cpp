#include "handler/rounds/round_card_send.h"

#include "card/round_card.h"
#include "handler/sends/send_paths.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

boost::asio::awaitable<void> send_round_card(HandlerCtx ctx, std::string room, std::string fallback, GameRound round) {
  std::string text = render_card_text(build_round_bill_card(round));
  if (is_blank(text)) co_return;
  auto send = ctx.wx->send_text(room, std::move(text));
  auto sent = co_await std::move(send);
  if (sent) co_return;
  // The card's error is dropped: the plain text says the same.
  auto plain = send_room_text(std::move(ctx), std::move(room), std::move(fallback));
  co_await std::move(plain);
}

}  // namespace zelk
