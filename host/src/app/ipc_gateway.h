#pragma once
// The page's command requests as the shell receives them: "POST /__ipc/<command>"
// on the application's own origin, carrying the per-run key in a header. The
// gateway checks the key and the access list, answers the shell's built-in
// commands and hands the rest to the dispatcher. Shared by the GTK shell and
// the test host so both speak exactly the same wire format.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/gathered_bodies.h"
#include "core/context.h"
#include "core/dispatcher.h"
#include "core/request_body.h"
#include "support/encoding.h"
#include "support/token_store.h"

namespace corvinhall {

inline constexpr std::string_view kIpcPathPrefix = "/__ipc/";
inline constexpr std::string_view kIpcKeyHeader = "x-corvinhall-key";
// Where the page claims a parked answer: "/__ipc/.answer/<token>" (no command starts with a dot).
inline constexpr std::string_view kParkedAnswerPrefix = "/__ipc/.answer/";
// Where the bridge sends a large body in pieces: the first to "/__ipc/.piece/" with the whole length in
// kBodyTotalHeader, which answers a token; each next one to kBodyPiecePrefix + the token. The command's
// own request then carries no body and names the gathered one in kGatheredBodiesHeader.
inline constexpr std::string_view kBodyPiecePrefix = "/__ipc/.piece/";
inline constexpr std::string_view kBodyTotalHeader = "x-corvinhall-total";
inline constexpr std::string_view kGatheredBodiesHeader = "x-corvinhall-pieces";

// Reads a body that has not arrived yet; may block, so it only runs on a
// worker. Nothing when the body is too large or cannot be read.
using BodyReader = std::function<std::optional<Bytes>()>;

struct IpcRequest {
  std::string path;                            // "/__ipc/db_all"
  std::map<std::string, std::string> headers;  // lower-case names
  Bytes body;
  std::string window;  // label of the requesting window
  AccessList::Origin origin = AccessList::Origin::Local;
  BodyReader read_body;  // when set, the body is still to be read and `body` is empty
};

struct IpcResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
};

class IpcGateway {
 public:
  using MainPoster = corvinhall::MainPoster;
  // Bodies up to this size are read on the main thread when the command runs there.
  static constexpr std::size_t kMainThreadBodyLimit = 16 * 1024;
  // The largest body a request carries, whole or in pieces; a larger one answers 413.
  static constexpr std::size_t kMaxBody = 512u * 1024 * 1024;

  // `now`: the clock the stores' time limits are measured on.
  IpcGateway(const AccessList& access, Dispatcher& dispatcher, std::string run_key, MainPoster post_to_main,
             const SteadyNow& now = steady_now)
      : access_(access),
        dispatcher_(dispatcher),
        run_key_(std::move(run_key)),
        post_to_main_(std::move(post_to_main)),
        parked_({.idle = kParkedAnswerLife}, &IpcGateway::wipe, now),
        pieces_(kMaxBody, kGatheredBodyBytes, now) {}
  IpcGateway(const IpcGateway&) = delete;
  IpcGateway& operator=(const IpcGateway&) = delete;

  // Main thread. `done` is called exactly once, possibly from a task thread.
  // A request without the right key answers 403 and is reported on the error stream;
  // a body still to be read is read on a worker once the key and the access list
  // have admitted the request, and one too large answers 413. A body in pieces
  // is gathered on a worker; a command naming one that is not whole answers 413.
  void handle(IpcRequest request, std::function<void(IpcResponse)> done);

  const std::string& run_key() const { return run_key_; }

  // How long a parked answer waits to be claimed. The page claims one as soon
  // as the reply naming it arrives, within moments; past this, its page has
  // gone or stopped, and the answer is dropped.
  static constexpr std::chrono::seconds kParkedAnswerLife{60};
  // What the bodies being gathered may claim together, as much as one may be:
  // twice the largest body a real import sends (a file of a version 1 to 3
  // backup, written whole, under 256 MiB), so that one goes beside a sync's.
  static constexpr std::size_t kGatheredBodyBytes = kMaxBody;

  // Main thread, as a request arrives: the generation to park its answer in.
  std::uint64_t answer_generation() { return parked_.generation(); }

  // Any thread. Keeps an answer too large for the route its call came on until
  // the page claims it, once, with a request to kParkedAnswerPrefix + the token
  // answered here (the key is checked as for any request). Never waits for
  // claims: an answer is always let in, and one left unclaimed for
  // kParkedAnswerLife is dropped and wiped by a later park. An answer for a
  // page whose leftovers were dropped since generation `since` is wiped
  // instead, and its token names nothing.
  std::string park(IpcResponse response, std::uint64_t since);

  // Any thread. Drops and wipes what the page's requests left with the host:
  // answers not yet claimed and bodies still being gathered, with those of
  // requests admitted until now that are still on their way. For a lock, a new
  // page and the exit.
  void drop_page_leftovers();

 private:
  struct Pending {
    std::string name;
    IpcRequest request;
    std::function<void(IpcResponse)> done;
  };
  // The call with its body read; nothing when the body is not JSON.
  static std::optional<CommandCall> read_call(const std::string& name, IpcRequest& request);
  // The call with its body read, which may block; once `done` has answered why not, the request's headers.
  static Result<CommandCall, RefusedCall> read_pending(Pending& pending);
  // Main thread: a piece of a large body, read and kept on a worker.
  void take_piece(IpcRequest request, std::function<void(IpcResponse)> done);
  // Main thread: a name the dispatcher does not know, the shell's own commands among them.
  void answer(const CommandCall& call, const std::function<void(IpcResponse)>& done);
  std::optional<IpcResponse> claim(const std::string& token);
  static void wipe(IpcResponse& response);

  const AccessList& access_;
  Dispatcher& dispatcher_;
  std::string run_key_;
  MainPoster post_to_main_;
  std::uint64_t next_listener_ = 1;
  TokenStore<IpcResponse> parked_;
  GatheredBodies pieces_;
};

// A fresh random per-run key (64 hex digits).
std::string make_run_key();

IpcResponse reply_to_response(const Reply& reply);
IpcResponse reply_to_response(Reply&& reply);

}  // namespace corvinhall
