// One oversize event on the chat client's event stream, between two chat
// messages of different groups: the time from the first byte of the long
// event until the message behind it reaches the intake, for events of 10
// and 100 MB, beside the same stream with the long event left out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "bench_support.h"
#include "handler/intake/msg_queue.h"
#include "listener/relay_listener.h"
#include "platform/app.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk::bench {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string message_block(const std::string& group, const std::string& text) {
  return "event: message\ndata: {\"scope\":\"group\",\"groupId\":\"" + group + "\",\"sendUid\":\"u1\",\"msgId\":\"" +
         group + "\",\"content\":{\"kind\":\"text\",\"text\":\"" + text + "\"}}\n\n";
}

// Serves one event stream on a socket of its own thread: the head, then
// `body` as fast as the socket takes it, then holds the stream open until
// `done`. Returns the port.
class StreamServer {
 public:
  explicit StreamServer(std::string body) : body_(std::move(body)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamServer() {
    done_.set_value();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  Clock::time_point started() { return started_.get_future().get(); }

 private:
  void serve() {
    tcp::socket socket = acceptor_.accept();
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    started_.set_value(Clock::now());
    asio::write(socket, asio::buffer(body_));
    done_.get_future().wait();
  }

  std::string body_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::promise<Clock::time_point> started_;
  std::promise<void> done_;
  std::thread thread_;
};

// Seconds from the stream's first byte until the second group's message
// is in the intake.
double run_stream(std::size_t long_bytes) {
  std::string body = message_block("g1", "单100");
  if (long_bytes > 0) body += message_block("g-long", std::string(long_bytes, 'x'));
  body += message_block("g2", "双100");
  StreamServer server(std::move(body));

  asio::io_context io;
  App app = App::create(io.get_executor(), {});
  auto state = std::make_shared<AppState>();
  auto wx = std::make_shared<WxApiClient>();
  wx->set_base_url("http://127.0.0.1:9");  // no login state: the stream is read all the same
  IntakeChannel intake = make_intake_channel();
  app.manage(state);
  app.manage(wx);
  app.manage(intake.queue);
  HandlerCtx ctx{app, state, nullptr, wx, nullptr, nullptr, intake.queue->sender()};
  auto [stop, token] = make_stop_signal();
  auto work = asio::make_work_guard(io);
  std::thread runtime([&io] { io.run(); });
  std::promise<Clock::time_point> second;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int got = 0; got < 2; ++got) (void)co_await intake.receiver.recv();
        second.set_value(Clock::now());
      },
      asio::detached);
  asio::co_spawn(io, relay_event_stream_task(ctx, "http://127.0.0.1:" + std::to_string(server.port()), token,
                                             std::make_shared<RealTime>()),
                 asio::detached);
  const Clock::time_point began = server.started();
  const Clock::time_point heard = second.get_future().get();
  stop.fire();
  work.reset();
  io.stop();
  runtime.join();
  return std::chrono::duration<double>(heard - began).count();
}

void BM_OversizeEvent(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  double seconds = 0;
  for (auto _ : state) seconds = run_stream(bytes);
  state.counters["next_message_s"] = seconds;
  state.counters["load"] = load_average();
}

BENCHMARK(BM_OversizeEvent)->Arg(0)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench

BENCHMARK_MAIN();
