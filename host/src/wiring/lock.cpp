/*
 * Carries out locking. Platform session causes map to lock causes and their texts, and the lock
 * handler is stored once in a process-wide cell that the session watcher raises. A session lock
 * covers the page, runs the teardown and emits the lock event. A lock for a fresh page also clears
 * staging, aborts an open import, keeps or drops the page's cause in app state and reloads the
 * window. The page reads that cause back once through lock_cause_take, which empties it.
 */
#include "wiring/lock.h"

#include <array>

#include "app/cache_wipe.h"
#include "app/clipboard_guard.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "phone/link.h"
#include "phone/transfer_commands.h"
#include "vault/data_dir.h"
#include "vault/database.h"
#include "vault/import_session.h"
#include "vault/import_staging.h"

namespace corvinhall {
namespace {

// Includes "idle", which lock_cause_text never yields, so only a cause sent by the page can store
// it.
constexpr std::array<std::string_view, 5> kKeptCauses = {"idle", "sleep", "screen-off", "screen-lock", "user-switch"};

// An import left open would keep writing a copy the locked page can no longer finish.
void abort_import(App& app) {
  // The database state's lock is held through the whole abort.
  auto db = app.states.db.lock();
  if (db.poisoned() || !*db) return;  // no database command has run: nothing to abort
  (void)vault::db_import_abort_body(**db);
}

// Any cause outside the kept list, or none, empties the holder, so a cause from an earlier lock
// never survives this one.
void keep_cause(App& app, const std::optional<std::string>& cause) {
  auto holder = app.states.lock_cause.lock();
  // A poisoned holder is left untouched and the new cause is lost.
  if (holder.poisoned()) return;
  if (cause && is_kept_cause(*cause)) *holder = *cause;
  else holder->reset();
}

}  // namespace

std::string_view lock_cause_text(LockCause cause) {
  switch (cause) {
    case LockCause::Sleep: return "sleep";
    case LockCause::ScreenOff: return "screen-off";
    case LockCause::ScreenLock: return "screen-lock";
    case LockCause::UserSwitch: return "user-switch";
  }
  // Reached only for a value outside the enumerators; it falls back to sleep.
  return "sleep";
}

// ScreenOff is never produced here, though it has a text above.
LockCause lock_cause_from(shell::SessionEvents::Cause cause) {
  switch (cause) {
    case shell::SessionEvents::Cause::Sleep: return LockCause::Sleep;
    case shell::SessionEvents::Cause::ScreenLock: return LockCause::ScreenLock;
    case shell::SessionEvents::Cause::UserSwitch: return LockCause::UserSwitch;
  }
  return LockCause::ScreenLock;
}

// Exact, case-sensitive match: "Sleep" is not kept.
bool is_kept_cause(std::string_view cause) {
  for (auto kept : kKeptCauses)
    if (kept == cause) return true;
  return false;
}

bool LockHandlerCell::set(std::function<void(LockCause)> handler) {
  bool stored = false;
  // call_once lets only the first call store a handler, even when two threads race; a later
  // handler is dropped and false comes back.
  std::call_once(once_, [&] {
    handler_ = std::move(handler);
    // Paired with the acquire load in raise, so a thread that sees ready_ true also sees handler_
    // fully written.
    ready_.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

void LockHandlerCell::raise(LockCause cause) const {
  // Before set finishes, ready_ is false and nothing is called, rather than an empty
  // std::function.
  if (ready_.load(std::memory_order_acquire)) handler_(cause);
}

LockHandlerCell& lock_handler_cell() {
  // Built on first use, thread-safely by the language, and never moved, so every caller gets the
  // same cell.
  static LockHandlerCell cell;
  return cell;
}

void start_lock_events(App& app, LockHandlerCell& cell) {
  // A later call returns here, before the watcher, so the watcher starts at most once per cell;
  // the handler holds app by reference.
  if (!cell.set([&app](LockCause cause) { lock_handler(app, cause); })) return;
  // Without a session source the handler is stored but no platform event raises it.
  if (app.platform.session == nullptr) return;
  app.platform.session->start([&cell](shell::SessionEvents::Cause c) { cell.raise(lock_cause_from(c)); });
}

void lock_teardown(App& app) {
  (void)clear_if_ours(app.states.clipboard, app.platform.clipboard);
  phone::stop_transfer_for_lock(app);
  phone::close_link(app.states.link);
  (void)wipe_cache_dir(app);
  app.platform.window.drop_page_leftovers();
}

void lock_handler(App& app, LockCause cause) {
  // Out of sight before anything else: the page may be busy, or its process held, for a while before
  // it locks, and the vault must not stay on screen meanwhile.
  app.platform.window.cover_page();
  // Emitted only after the teardown, so the page hears of the lock once clipboard, link and cache
  // are gone.
  lock_teardown(app);
  app.platform.events.emit(kLockEvent, Json(std::string(lock_cause_text(cause))));
}

void lock_for_fresh_page(App& app, const std::optional<std::string>& cause) {
  lock_teardown(app);
  // Counted before the abort, so an import begun meanwhile is refused or aborted.
  vault::clear_staging_for_lock(app);
  abort_import(app);
  keep_cause(app, cause);
  // Reloaded last, after every state is settled, so the fresh page can take the kept cause.
  app.platform.window.reload();
}

void watch_page_loss(App& app) {
  // No cause is kept for a lost page, so the fresh page takes none.
  app.platform.window.on_page_lost([&app] { lock_for_fresh_page(app, std::nullopt); });
}

void register_lock_commands(CommandRegistry& registry) {
  // A failure of either argument check is replied to as it stands and nothing is locked.
  registry.set("lock_fresh_page", [](App& app, const CommandCall& call) {
    Args args(call);
    auto window = args.window();
    if (!window) return to_reply(std::move(window));
    auto cause = args.optional_text("cause");
    if (!cause) return to_reply(std::move(cause));
    lock_for_fresh_page(app, *cause);
    return Reply::json(nullptr);
  });
  registry.set("lock_cause_take", [](App& app, const CommandCall&) {
    auto holder = app.states.lock_cause.lock();
    if (holder.poisoned()) return Reply::json(nullptr);
    // The cause is handed out and the holder emptied in one step, so it is taken at most once.
    auto cause = std::exchange(*holder, std::nullopt);
    // Released before the reply is built.
    holder.unlock();
    return cause ? Reply::json(Json(*cause)) : Reply::json(nullptr);
  });
}

}  // namespace corvinhall
