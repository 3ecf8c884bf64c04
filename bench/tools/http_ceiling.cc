// http-ceiling: a bare cpp-httplib server that answers every POST /api/update with
// "success" and does nothing else, the ceiling the push route is measured against.
// It uses the library's defaults (its fixed worker pool, five requests per
// keep-alive connection) plus TCP_NODELAY, without which every keep-alive answer
// waits on delayed ACKs. Serves on 127.0.0.1 until SIGTERM or SIGINT.
//
//   http-ceiling PORT
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

httplib::Server* server = nullptr;

void Stop(int) {
  // stop() only flips a flag and shuts the listening socket down.
  if (server != nullptr) server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: http-ceiling PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  httplib::Server bare;
  server = &bare;
  bare.set_tcp_nodelay(true);
  bare.Post("/api/update", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("success", "text/plain; charset=utf-8");
  });
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  if (!bare.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "http-ceiling: cannot serve on 127.0.0.1:%d\n", port);
    return 1;
  }
  return 0;
}
