#pragma once
// The six transfer commands, the "desktop-transfer" event, and what the lock
// teardown and the exit handler do to a receive session.

#include <functional>
#include <vector>

#include "core/app.h"
#include "phone/lan_addrs.h"
#include "phone/transfer_session.h"
#include "support/json.h"
#include "support/result.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::phone {

inline constexpr std::string_view kTransferEvent = "desktop-transfer";

// What transfer_start uses; tests shorten the limits, name the addresses and
// may put a writer in front of the disk.
struct TransferOptions {
  SessionTimeouts timeouts;
  std::function<std::vector<Ipv4>()> addresses = local_lan_addrs;
  PayloadWriter payload_writer;
};

// Command bodies; errors are the plain texts the page sees.
Result<Json, std::string> transfer_start(App& app, const TransferOptions& options = {});
Result<Json, std::string> transfer_state(App& app);
Result<Json, std::string> transfer_confirm(App& app);
Result<Json, std::string> transfer_cancel(App& app);
Result<Json, std::string> transfer_open_received(App& app);
Result<Json, std::string> transfer_finish(App& app, const std::string& outcome);

// Lock teardown step: a session still pairing is cancelled (the phone told),
// one receiving fails quietly and may resume, a received copy stays. The
// session stays in its holder; a poisoned holder is skipped. Any thread.
void stop_transfer_for_lock(App& app);
// Exit step: the session is taken out of its holder and cancelled; a poisoned holder is skipped.
void cancel_transfer_at_exit(App& app);
// Set-up step: removes a stale "transfer-incoming" folder. An unresolvable data folder skips it.
void sweep_transfer_staging(App& app);

void register_transfer_commands(CommandRegistry& registry);

}  // namespace corvinhall::phone
