#pragma once
// The page's command requests as the shell receives them: "POST /__ipc/<command>"
// on the application's own origin, carrying the per-run key in a header. The
// gateway checks the key and the access list, answers the shell's built-in
// commands and hands the rest to the dispatcher. Shared by the GTK shell and
// the test host so both speak exactly the same wire format.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatcher.h"
#include "support/encoding.h"

namespace corvinhall {

inline constexpr std::string_view kIpcPathPrefix = "/__ipc/";
inline constexpr std::string_view kIpcKeyHeader = "x-corvinhall-key";

struct IpcRequest {
  std::string path;                            // "/__ipc/db_all"
  std::map<std::string, std::string> headers;  // lower-case names
  Bytes body;
  std::string window;  // label of the requesting window
  AccessList::Origin origin = AccessList::Origin::Local;
};

struct IpcResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
};

class IpcGateway {
 public:
  IpcGateway(const AccessList& access, Dispatcher& dispatcher, std::string run_key)
      : access_(access), dispatcher_(dispatcher), run_key_(std::move(run_key)) {}

  // Main thread. `done` is called exactly once, possibly from a task thread.
  // A request without the right key answers 403 and is reported on the error stream.
  void handle(IpcRequest request, std::function<void(IpcResponse)> done);

  const std::string& run_key() const { return run_key_; }

 private:
  const AccessList& access_;
  Dispatcher& dispatcher_;
  std::string run_key_;
  std::uint64_t next_listener_ = 1;
};

// A fresh random per-run key (64 hex digits).
std::string make_run_key();

IpcResponse reply_to_response(const Reply& reply);
IpcResponse reply_to_response(Reply&& reply);

// Parses a JSON request body. Arguments can carry a secret (a copied
// password): the parser's own buffers are zeroed before their memory is
// released, so the answer holds the only copy. Nothing when it is not JSON.
std::optional<Json> parse_request_json(ByteView body);

}  // namespace corvinhall
