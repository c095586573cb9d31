#include "app/ipc_gateway.h"

#include <iostream>

#include "core/request_body.h"
#include "support/digest.h"
#include "support/random.h"
#include "support/secure.h"
#include "support/text.h"

namespace corvinhall {
namespace {

IpcResponse json_response(int status, const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return IpcResponse{status, "application/json", Bytes(text.begin(), text.end())};
}

IpcResponse text_response(int status, std::string_view text) {
  return IpcResponse{status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end())};
}

// A body that cannot be read or gathered, whatever the reason: the page sees one form.
IpcResponse too_large() { return text_response(413, "request body too large"); }

}  // namespace

std::string make_run_key() {
  std::uint8_t raw[32];
  if (!random_bytes(raw, sizeof raw)) throw std::runtime_error("no system randomness");
  return hex_lower(ByteView(raw, sizeof raw));
}

// An answer can carry a secret (a received backup's passphrase).
void IpcGateway::wipe(IpcResponse& response) { secure_wipe(response.body); }

std::string IpcGateway::park(IpcResponse response, std::uint64_t since) {
  // As unguessable as the run key: only the page that asked can claim it.
  std::string token = make_run_key();
  parked_.put(token, std::move(response), since);
  return token;
}

void IpcGateway::drop_page_leftovers() {
  parked_.drop_all();
  pieces_.drop_all();
}

std::optional<IpcResponse> IpcGateway::claim(const std::string& token) { return parked_.take(token); }

IpcResponse reply_to_response(Reply&& reply) {
  // An answer written as text or bytes is sent as it is, without a copy.
  if (JsonText* t = std::get_if<JsonText>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/json", std::move(t->text)};
  if (Bytes* b = std::get_if<Bytes>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/octet-stream", std::move(*b)};
  return reply_to_response(static_cast<const Reply&>(reply));
}

IpcResponse reply_to_response(const Reply& reply) {
  if (const Bytes* b = std::get_if<Bytes>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/octet-stream", *b};
  if (const JsonText* t = std::get_if<JsonText>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/json", t->text};
  return json_response(reply.ok ? 200 : 400, std::get<Json>(reply.value));
}

void IpcGateway::handle(IpcRequest request, std::function<void(IpcResponse)> done) {
  auto key = request.headers.find(std::string(kIpcKeyHeader));
  if (key == request.headers.end() || !equal_constant_time(as_bytes(key->second), as_bytes(run_key_))) {
    std::cerr << "corvinhall: dropped an IPC request without the right key\n";
    done(json_response(403, Json("invalid key")));
    return;
  }
  if (request.path.rfind(kParkedAnswerPrefix, 0) == 0) {
    auto parked = claim(request.path.substr(kParkedAnswerPrefix.size()));
    done(parked ? std::move(*parked) : json_response(404, Json("not found")));
    return;
  }
  if (request.path.rfind(kBodyPiecePrefix, 0) == 0) {
    take_piece(std::move(request), std::move(done));
    return;
  }
  if (request.path.rfind(kIpcPathPrefix, 0) != 0) {
    done(json_response(404, Json("not found")));
    return;
  }
  std::string name = request.path.substr(kIpcPathPrefix.size());
  if (!access_.allows(name, request.window, request.origin)) {
    done(json_response(403, Json("Command " + name + " not allowed by ACL")));
    return;
  }

  auto pieces = request.headers.find(std::string(kGatheredBodiesHeader));
  if (pieces != request.headers.end()) {
    // The gathered body stands for the request's own; taking it may wipe a large one, a worker's job.
    // It is not left idle while the request waits for that worker.
    pieces_.touch(pieces->second);
    request.body.clear();
    request.read_body = [this, token = pieces->second] { return pieces_.take(token); };
  }

  // A body still to arrive or a large one is read on a worker, so the main loop never waits on it.
  bool at_hand = !request.read_body && request.body.size() <= kMainThreadBodyLimit;
  auto pending = std::make_shared<Pending>(Pending{std::move(name), std::move(request), std::move(done)});
  CallSource source{[pending] { return read_pending(*pending); }, at_hand};
  if (auto index = find_command(pending->name)) {
    dispatcher_.dispatch(
        *index, std::move(source), [pending](Reply reply) { pending->done(reply_to_response(std::move(reply))); },
        post_to_main_);
    return;
  }
  dispatcher_.on_main_thread(std::move(source), post_to_main_,
                             [this, pending](CommandCall call) { answer(call, pending->done); });
}

void IpcGateway::take_piece(IpcRequest request, std::function<void(IpcResponse)> done) {
  std::string token = request.path.substr(kBodyPiecePrefix.size());
  std::optional<std::uint64_t> total;
  if (auto given = request.headers.find(std::string(kBodyTotalHeader)); given != request.headers.end())
    total = plain_decimal(given->second);
  // A body that cannot be gathered is refused before its first piece is read.
  if (token.empty() && (!total || *total > kMaxBody)) return done(too_large());
  if (!token.empty()) pieces_.touch(token);  // nor while its next piece waits for a worker
  auto shared = std::make_shared<IpcRequest>(std::move(request));
  dispatcher_.on_worker(
      [this, shared, token = std::move(token), total, since = pieces_.generation(), done = std::move(done)] {
        Bytes piece = std::move(shared->body);
        if (BodyReader reader = std::move(shared->read_body)) {
          auto body = reader();
          if (!body) {
            // The body cannot be whole any more; its claim on the bound goes now, not at the next page.
            if (!token.empty()) pieces_.drop(token);
            return done(too_large());
          }
          piece = std::move(*body);
        }
        if (token.empty()) {
          std::string fresh = make_run_key();
          bool opened = pieces_.open(fresh, static_cast<std::size_t>(*total), std::move(piece), since);
          return done(opened ? json_response(200, Json(fresh)) : too_large());
        }
        done(pieces_.add(token, std::move(piece), since) ? json_response(200, Json(nullptr)) : too_large());
      });
}

Result<CommandCall, RefusedCall> IpcGateway::read_pending(Pending& pending) {
  if (BodyReader reader = std::move(pending.request.read_body)) {
    auto body = reader();
    if (!body) {
      pending.done(too_large());
      return err(RefusedCall{std::move(pending.request.headers)});
    }
    pending.request.body = std::move(*body);
  }
  auto call = read_call(pending.name, pending.request);
  if (!call) {
    pending.done(json_response(400, Json("invalid JSON body for command " + pending.name)));
    return err(RefusedCall{std::move(pending.request.headers)});
  }
  return std::move(*call);
}

std::optional<CommandCall> IpcGateway::read_call(const std::string& name, IpcRequest& request) {
  CommandCall call;
  call.name = name;
  call.window = request.window;
  auto type = request.headers.find("content-type");
  bool raw = type != request.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
  if (raw) {
    call.body = std::move(request.body);
  } else if (request.body.empty()) {
    call.body = Json::object();
  } else {
    auto parsed = parse_request_json(request.body);
    // Arguments can carry a secret (a copied password); the parsed value is all that is needed.
    secure_wipe(request.body);
    if (!parsed) return std::nullopt;
    call.body = std::move(*parsed);
  }
  call.headers = std::move(request.headers);
  return call;
}

void IpcGateway::answer(const CommandCall& call, const std::function<void(IpcResponse)>& done) {
  if (call.name == "version") return done(json_response(200, Json(std::string(config::kVersion))));
  if (call.name == "listen") return done(json_response(200, Json(next_listener_++)));
  if (call.name == "unlisten") return done(json_response(200, Json(nullptr)));
  done(json_response(404, Json("Command " + call.name + " not found")));
}

}  // namespace corvinhall
