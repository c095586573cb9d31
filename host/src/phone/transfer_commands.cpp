/*
 * Binds the page's transfer commands to the single receive session kept in app.states.transfer.
 * Every command takes that holder's lock. start and the ending commands move the session out and
 * reset the holder before cancelling or finishing it, so a finished session is never handed to a
 * later command. Command errors are the text "failed", or "no-network" when the new session
 * reports that it has no network.
 */
#include "phone/transfer_commands.h"

#include "core/dispatcher.h"
#include "vault/data_dir.h"
#include "vault/picked_file.h"

namespace corvinhall::phone {

namespace {

const std::string kFailedText = "failed";

void emit_transfer_state(shell::EventSink& events, const TransferState& state) {
  // The sink never waits for the main thread, so this is safe under the session mutex.
  events.emit(kTransferEvent, Json(state.to_json()));
}

}  // namespace

Result<Json, std::string> transfer_start(App& app, const TransferOptions& options) {
  auto holder = app.states.transfer.lock();
  if (holder.poisoned()) return err(kFailedText);
  // A running session is taken out and cancelled before a new one is started, still under the
  // holder's lock, so a second start always ends the first session.
  if (auto previous = std::move(*holder)) {
    holder->reset();
    previous->cancel();
  }
  auto dir = vault::local_data_dir(app);
  if (!dir) return err(kFailedText);
  shell::EventSink* events = &app.platform.events;
  // The lambda captures the sink's address rather than the app. The session calls it from its own
  // thread as well as from commands.
  auto notifier = [events](const TransferState& s) { emit_transfer_state(*events, s); };
  auto session = TransferSession::start(*dir / kStagingFolder, options.addresses(), options.timeouts, notifier,
                                        options.payload_writer);
  if (!session) return err(session.error().no_network ? std::string("no-network") : kFailedText);
  Json state((*session)->state().to_json());
  *holder = std::move(*session);
  return state;
}

Result<Json, std::string> transfer_state(App& app) {
  auto holder = app.states.transfer.lock();
  if (holder.poisoned()) return err(kFailedText);
  // Having no session is not an error: the page gets null.
  if (!*holder) return Json(nullptr);
  return Json((*holder)->state().to_json());
}

Result<Json, std::string> transfer_confirm(App& app) {
  auto holder = app.states.transfer.lock();
  if (holder.poisoned()) return err(kFailedText);
  // Confirming with no session does nothing and still answers null.
  if (*holder) (*holder)->confirm();
  return Json(nullptr);
}

Result<Json, std::string> transfer_cancel(App& app) {
  auto holder = app.states.transfer.lock();
  if (holder.poisoned()) return err(kFailedText);
  auto session = std::move(*holder);
  // The holder is emptied before cancel runs, so no later command can reach the cancelled session.
  holder->reset();
  if (session) session->cancel();
  return Json(nullptr);
}

Result<Json, std::string> transfer_open_received(App& app) {
  std::optional<ReceivedCopy> copy;
  std::uint64_t size = 0;
  {
    auto holder = app.states.transfer.lock();
    if (holder.poisoned() || !*holder) return err(kFailedText);
    // The copy, and with it the passphrase, can be taken only once; a second call gets nothing and
    // answers "failed".
    copy = (*holder)->take_received();
    if (!copy) return err(kFailedText);
    // The copy's path is handed to the picked-file state, and the size in the answer comes from
    // what that state reports.
    auto picked = vault::pick_backup_path(app.states.picked_file, copy->path);
    if (!picked) return err(kFailedText);
    size = picked->size;
  }
  Json answer = Json::object();
  answer["key"] = copy->key.str();
  answer["vaultId"] = copy->vault_id;
  answer["size"] = size;
  return answer;
}

Result<Json, std::string> transfer_finish(App& app, const std::string& outcome) {
  // Any outcome text other than "saved" or "cancelled" counts as Failed, for example "" or
  // "error".
  FinishOutcome o = outcome == "saved"       ? FinishOutcome::Saved
                    : outcome == "cancelled" ? FinishOutcome::Cancelled
                                             : FinishOutcome::Failed;
  // The picked file is forgotten before the holder is locked, and this happens even when there is
  // no session.
  vault::forget_picked(app.states.picked_file);
  auto holder = app.states.transfer.lock();
  if (holder.poisoned()) return err(kFailedText);
  auto session = std::move(*holder);
  holder->reset();
  if (session) session->finish(o);
  return Json(nullptr);
}

void stop_transfer_for_lock(App& app) {
  std::shared_ptr<TransferSession> session;
  {
    auto holder = app.states.transfer.lock();
    if (holder.poisoned()) return;
    // The pointer is copied, not moved, so the session stays in its holder. on_lock runs after the
    // holder's lock is released because it can wait up to a second for the session's own lock.
    session = *holder;
  }
  if (session) session->on_lock();
}

void cancel_transfer_at_exit(App& app) {
  std::shared_ptr<TransferSession> session;
  {
    auto holder = app.states.transfer.lock();
    if (holder.poisoned()) return;
    session = std::move(*holder);
    holder->reset();
  }
  // cancel also runs outside the holder's lock, for the same reason.
  if (session) session->cancel();
}

void sweep_transfer_staging(App& app) {
  auto dir = vault::local_data_dir(app);
  if (!dir) return;
  clear_stale(*dir / kStagingFolder, now_ms());
}

void register_transfer_commands(CommandRegistry& registry) {
  registry.set("transfer_start", [](App& app, const CommandCall&) { return to_reply(transfer_start(app)); });
  registry.set("transfer_state", [](App& app, const CommandCall&) { return to_reply(transfer_state(app)); });
  registry.set("transfer_confirm", [](App& app, const CommandCall&) { return to_reply(transfer_confirm(app)); });
  registry.set("transfer_cancel", [](App& app, const CommandCall&) { return to_reply(transfer_cancel(app)); });
  registry.set("transfer_open_received",
               [](App& app, const CommandCall&) { return to_reply(transfer_open_received(app)); });
  registry.set("transfer_finish", [](App& app, const CommandCall& call) {
    Args args(call);
    auto outcome = args.text("outcome");
    // A missing "outcome" argument answers with the argument error and leaves the session
    // untouched.
    if (!outcome) return to_reply(std::move(outcome));
    return to_reply(transfer_finish(app, *outcome));
  });
}

}  // namespace corvinhall::phone
