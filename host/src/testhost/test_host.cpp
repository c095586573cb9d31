// The test host: the host's command layer without GTK, served over HTTP on
// 127.0.0.1 with the same "/__ipc/<command>" wire format as the window, a
// temporary data folder and in-memory platform fakes. Never installed; page
// tests start it to run against the real commands.
//
//   corvinhall-test-host [--data-dir DIR]
// prints one line "corvinhall-test-host port=P key=K data=DIR" when ready.

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/ipc_gateway.h"
#include "app/updates.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "support/files.h"
#include "support/socket_io.h"
#include "testhost/fake_platform.h"
#include "testhost/http_request.h"
#include "wiring/all_commands.h"

namespace fs = std::filesystem;
using namespace corvinhall;
using testhost::HttpRequest;
using testhost::ReadOutcome;

namespace {

// Sends the head and the body in one call, so a small answer leaves in one segment.
void write_response(int fd, const IpcResponse& r, bool keep_alive) {
  std::ostringstream head;
  head << "HTTP/1.1 " << r.status << " X\r\nContent-Type: " << r.content_type << "\r\nContent-Length: " << r.body.size()
       << "\r\nConnection: " << (keep_alive ? "keep-alive" : "close") << "\r\n\r\n";
  auto h = head.str();
  const ByteView parts[2] = {as_bytes(h), r.body};
  // A client that went away gets no more; nothing else to do about it.
  (void)send_all_vectored(fd, parts);
}

// Ends a connection after its last answer; its owner closes it. What the
// client sent and the host did not read is drained first (for a moment, and up
// to 1 MiB): closing with it unread would reset the connection and could take
// the answer with it.
void close_after_answer(int fd) {
  shutdown_sending(fd);
  (void)set_socket_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(1));
  char sink[16384];
  for (std::size_t drained = 0; drained < 1024 * 1024;) {
    ssize_t n = receive_some(fd, sink, sizeof sink);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

IpcResponse json_reply(int status, const Json& v) {
  auto s = v.dump();
  return IpcResponse{status, "application/json", Bytes(s.begin(), s.end())};
}

bool carries_key(const HttpRequest& req, const IpcGateway& gateway) {
  auto key = req.headers.find(std::string(kIpcKeyHeader));
  return key != req.headers.end() && key->second == gateway.run_key();
}

// Answers one request: the page's command calls, its event polling and the
// tests' dialog answers.
IpcResponse serve(HttpRequest& req, IpcGateway& gateway, std::mutex& main_thread, fakes::FakePlatform& fakes) {
  bool keyed = carries_key(req, gateway);
  IpcResponse response;
  if (req.method == "GET" && req.target.rfind("/__events", 0) == 0) {
    std::uint64_t after = 0;
    if (auto p = req.target.find("after="); p != std::string::npos) {
      auto n = testhost::parse_length(std::string_view(req.target).substr(p + 6), SIZE_MAX);
      if (!n) return json_reply(400, "bad request");
      after = *n;
    }
    Json list = Json::array();
    if (keyed) {
      for (auto& d : fakes.events.since(after, 5000)) {
        Json item = {{"seq", d.seq}, {"payload", d.payload}};
        if (d.event.empty()) item["channel"] = d.channel;
        else item["event"] = d.event;
        list.push_back(std::move(item));
      }
    }
    response = json_reply(keyed ? 200 : 403, list);
  } else if (req.method == "POST" && req.target == "/__test/dialog" && keyed) {
    Json body = Json::parse(req.body.begin(), req.body.end(), nullptr, false);
    if (body.is_object()) {
      if (body.contains("file"))
        fakes.dialogs.answer_file(body["file"].is_string() ? std::optional<fs::path>(body["file"].get<std::string>())
                                                           : std::nullopt);
      if (body.contains("folder"))
        fakes.dialogs.answer_folder(
            body["folder"].is_string() ? std::optional<fs::path>(body["folder"].get<std::string>()) : std::nullopt);
    }
    response = json_reply(200, nullptr);
  } else if (req.method == "POST") {
    std::promise<IpcResponse> promise;
    auto answer = promise.get_future();
    IpcRequest ipc{req.target, std::move(req.headers), std::move(req.body), "main", AccessList::Origin::Local};
    {
      std::lock_guard<std::mutex> l(main_thread);
      gateway.handle(std::move(ipc), [&promise](IpcResponse r) { promise.set_value(std::move(r)); });
    }
    response = answer.get();
  } else {
    response = json_reply(404, "not found");
  }
  return response;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--data-dir") data_dir = argv[i + 1];
  }
  if (data_dir.empty()) {
    auto made = make_private_temp_dir("/tmp/corvinhall-test-host-XXXXXX");
    if (!made) return 1;
    data_dir = *made;
  }

  fakes::FakePlatform fakes(data_dir);
  AppStates states;
  AppContext context;
  auto made = generated_context(AssetTable{});
  if (!made) return 1;
  context = std::move(*made);
  TaskRuntime runtime;
  App app{context, states, fakes.platform, runtime};
  CommandRegistry registry;
  register_all_commands(registry);
  // The test host never reaches the real update host: its endpoint is a closed loopback port.
  auto update_env = std::make_shared<updates::UpdateEnvironment>(*production_update_environment());
  update_env->settings.endpoint = "https://127.0.0.1:1/desktop/latest.json";
  updates::register_update_commands(registry, update_env);
  Dispatcher dispatcher(app, std::move(registry));
  std::mutex main_thread;  // the gateway and inline commands run as if on one main thread
  IpcGateway gateway(context.access, dispatcher, make_run_key(), [&main_thread](std::function<void()> job) {
    std::lock_guard<std::mutex> l(main_thread);
    job();
  });
  // A lock drops what the page's requests left, as the window's shell does.
  fakes.window.on_drop = [&gateway] { gateway.drop_page_leftovers(); };

  std::uint16_t port = 0;
  UniqueFd server = listen_on_loopback(port, 128);
  if (!server.valid()) {
    std::cerr << "test host: cannot listen\n";
    return 1;
  }
  std::cout << "corvinhall-test-host port=" << port << " key=" << gateway.run_key() << " data=" << data_dir.string()
            << std::endl;

  for (;;) {
    UniqueFd conn = accept_connection(server.get());
    if (!conn.valid()) continue;
    // Answers are small and come in one call: no waiting to fill a segment.
    (void)set_no_delay(conn.get());
    std::thread([conn = std::move(conn), &gateway, &main_thread, &fakes] {
      const int fd = conn.get();
      // One connection carries request after request until either side closes it.
      // Only a request with the key has its body read: anything else's is skipped unkept.
      testhost::RequestReader reader(fd, [&gateway](const HttpRequest& req) { return carries_key(req, gateway); });
      bool keep_alive = true;
      while (keep_alive) {
        HttpRequest req;
        IpcResponse response;
        keep_alive = false;
        switch (reader.next(req)) {
          case ReadOutcome::Ok:
            keep_alive = testhost::keeps_alive(req);
            try {
              response = serve(req, gateway, main_thread, fakes);
            } catch (const std::exception& e) {
              // One bad request never ends the host.
              response = json_reply(500, std::string("test host: ") + e.what());
            }
            break;
          // After a head or length that cannot be read the next request's start is unknown.
          case ReadOutcome::BadRequest: response = json_reply(400, "bad request"); break;
          case ReadOutcome::TooLarge: response = json_reply(413, "request body too large"); break;
          case ReadOutcome::Refused:
            keep_alive = testhost::keeps_alive(req);
            response = json_reply(403, "invalid key");
            break;
          case ReadOutcome::Closed: return;
        }
        write_response(fd, response, keep_alive);
      }
      close_after_answer(fd);
    }).detach();
  }
}
