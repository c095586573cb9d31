/*
 * Finds commands by name, holds each command's body and traits, and routes a call to where it
 * runs. dispatch wraps the call's reader so that the call is stamped with the lock count and its
 * admission order when admitted, and a failed read is passed to the command's refused hook. Task
 * commands then read and run on a worker, or on the blocking pool when they may stall; other
 * commands go through on_main_thread. run is where bodies are called: it checks the body's shape
 * and turns exceptions into error answers.
 */
#include "core/dispatcher.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "support/heap_policy.h"

namespace corvinhall {
namespace {

// A call or answer of this size leaves that much freed memory in the heaps once it is gone.
constexpr std::size_t kLargeCall = 1u << 20;

// Every name in config::kCommands must fit these bounds, or ByLength throws on first use.
// find_command uses them to reject other lengths before indexing the buckets.
constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 23;

// Command indices grouped by name length, so a lookup compares at most a handful of names.
struct ByLength {
  std::array<std::vector<std::size_t>, kMaxName + 1> buckets;
  ByLength() {
    for (std::size_t i = 0; i < config::kCommands.size(); ++i) {
      auto n = config::kCommands[i].name.size();
      if (n < kMinName || n > kMaxName) throw std::logic_error("command name length out of range");
      buckets[n].push_back(i);
    }
  }
};

const ByLength& by_length() {
  // A function-local static is built once, on the first call, even with concurrent callers, so the
  // length check throws from that first lookup.
  static const ByLength table;
  return table;
}

std::size_t bytes_of(const CommandCall& call) {
  const auto* raw = std::get_if<Bytes>(&call.body);
  // A JSON call body counts as 0, so only raw-bytes calls can trigger the memory give-back.
  return raw != nullptr ? raw->size() : 0;
}

// Text and bytes count; other JSON would have to be written out to be measured.
std::size_t bytes_of(const Reply& reply) {
  if (const auto* raw = std::get_if<Bytes>(&reply.value)) return raw->size();
  if (const auto* text = std::get_if<JsonText>(&reply.value)) return text->text.size();
  const Json& json = std::get<Json>(reply.value);
  // Other JSON values, even a large object, count as 0 and never trigger the give-back.
  return json.is_string() ? json.get_ref<const std::string&>().size() : 0;
}

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return std::nullopt;
  for (std::size_t i : by_length().buckets[name.size()])
    if (config::kCommands[i].name == name) return i;
  return std::nullopt;
}

void CommandRegistry::set(std::string_view name, CommandBody body, CommandTraits traits) {
  auto i = find_command(name);
  if (!i) throw std::logic_error("no such command: " + std::string(name));
  // Checked at registration, so the mismatch shows when the body is installed, not when the page
  // calls it.
  if (traits.may_stall && config::kCommands[*i].mode != config::RunMode::Task)
    throw std::logic_error("only a task command may stall: " + std::string(name));
  // The index comes from find_command, so it is within the arrays. Setting the same name again
  // replaces the body and traits.
  bodies_[*i] = std::move(body);
  traits_[*i] = std::move(traits);
}

const CommandBody* CommandRegistry::body(std::size_t index) const {
  // A table command that was never set has an empty body and is answered "not available in this
  // build".
  if (index >= bodies_.size() || !bodies_[index]) return nullptr;
  return &bodies_[index];
}

Reply Dispatcher::run(std::size_t index, const CommandCall& call) {
  const CommandBody* body = registry_.body(index);
  if (body == nullptr) return Reply::error(Json("Command " + call.name + " is not available in this build"));
  // The refused hook is told before the error answer, so a command that orders its calls can
  // settle this call's place.
  if (auto bad = body_shape_error(call)) {
    refuse(index, RefusedCall{call.headers, call.admitted_as});
    return Reply::error(Json(std::move(*bad)));
  }
  try {
    return (*body)(app_, call);
  } catch (const std::exception& e) {
    return Reply::error(Json(std::string("internal error: ") + e.what()));
  } catch (...) {
    return Reply::error(Json("internal error"));
  }
}

bool Dispatcher::invoke(CommandCall call, Responder respond) {
  auto index = find_command(call.name);
  if (!index) return false;
  // The shared pointer lets the copyable std::function move the call out instead of copying it;
  // read may therefore run once. The empty MainPoster is never used, since an at-hand call is
  // never posted.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  // A call at hand never needs the main thread's queue.
  dispatch(*index, CallSource{[shared]() -> Result<CommandCall, RefusedCall> { return std::move(*shared); }, true},
           std::move(respond), MainPoster{});
  return true;
}

void Dispatcher::dispatch(std::size_t index, CallSource source, Responder respond, MainPoster post_to_main) {
  // Stamped now, not when the body has been read: a lock between the two must count.
  source.read = [this, index, read = std::move(source.read), locks = app_.states.staging.locks.load(),
                 order = next_admission()]() -> Result<CommandCall, RefusedCall> {
    auto call = read();
    if (!call) {
      // A failed read still carries its admission number, so the hook can settle its place.
      call.error().admitted_as = order;
      refuse(index, call.error());
      return call;
    }
    call->locks_when_admitted = locks;
    call->admitted_as = order;
    return call;
  };
  if (config::kCommands[index].mode == config::RunMode::Task) {
    app_.runtime.spawn([this, index, read = std::move(source.read), respond = std::move(respond)] {
      auto call = read();
      if (!call) return;
      // A command that does not stall runs on the worker that read it.
      if (!registry_.traits(index).may_stall) return run_and_answer(index, *call, respond);
      auto shared = std::make_shared<CommandCall>(std::move(*call));
      // If no blocking thread can be had, the call is refused and answered with the error, so
      // respond is still called once.
      try {
        app_.runtime.spawn_blocking([this, index, shared, respond] { run_and_answer(index, *shared, respond); });
      } catch (const std::exception& e) {
        refuse(index, RefusedCall{shared->headers, shared->admitted_as});
        respond(Reply::error(Json(std::string("internal error: ") + e.what())));
      }
    });
    return;
  }
  // An inline command is answered on the main thread from run's reply.
  on_main_thread(std::move(source), std::move(post_to_main),
                 [this, index, respond = std::move(respond)](CommandCall call) { respond(run(index, call)); });
}

void Dispatcher::run_and_answer(std::size_t index, const CommandCall& call, const Responder& respond) {
  Reply reply = run(index, call);
  // Sizes are measured before respond moves the reply away. The give-back follows the answer, so
  // it does not delay the page.
  bool large = bytes_of(call) >= kLargeCall || bytes_of(reply) >= kLargeCall;
  respond(std::move(reply));
  if (large) give_back_freed_memory_soon();
}

void Dispatcher::refuse(std::size_t index, const RefusedCall& call) {
  const auto& refused = registry_.traits(index).refused;
  if (!refused) return;
  // Exceptions from the hook are swallowed, since the request has already been answered.
  try {
    refused(app_, call);
  } catch (...) {
    // The refusal is answered already; a command's bookkeeping must not end the thread.
  }
}

void Dispatcher::on_main_thread(CallSource source, MainPoster post_to_main, std::function<void(CommandCall)> then) {
  if (source.at_hand) {
    // A failed read has already answered the request and told the hook, so nothing more is done.
    if (auto call = source.read()) then(std::move(*call));
    return;
  }
  app_.runtime.spawn([read = std::move(source.read), post = std::move(post_to_main), then = std::move(then)] {
    auto call = read();
    if (!call) return;
    // The call is put behind a shared pointer because the posted job must be copyable; then runs
    // on the main thread in queue order.
    post([call = std::make_shared<CommandCall>(std::move(*call)), then] { then(std::move(*call)); });
  });
}

}  // namespace corvinhall
