#include "core/dispatcher.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace corvinhall {
namespace {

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
  static const ByLength table;
  return table;
}

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return std::nullopt;
  for (std::size_t i : by_length().buckets[name.size()])
    if (config::kCommands[i].name == name) return i;
  return std::nullopt;
}

void CommandRegistry::set(std::string_view name, CommandBody body) {
  auto i = find_command(name);
  if (!i) throw std::logic_error("no such command: " + std::string(name));
  bodies_[*i] = std::move(body);
}

const CommandBody* CommandRegistry::body(std::size_t index) const {
  if (index >= bodies_.size() || !bodies_[index]) return nullptr;
  return &bodies_[index];
}

Reply Dispatcher::run(std::size_t index, const CommandCall& call) {
  const CommandBody* body = registry_.body(index);
  if (body == nullptr) return Reply::error(Json("Command " + call.name + " is not available in this build"));
  if (auto bad = body_shape_error(call)) return Reply::error(Json(std::move(*bad)));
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
  if (config::kCommands[*index].mode == config::RunMode::Inline) {
    respond(run(*index, call));
    return true;
  }
  auto shared = std::make_shared<CommandCall>(std::move(call));
  app_.runtime.spawn([this, i = *index, shared, respond = std::move(respond)] { respond(run(i, *shared)); });
  return true;
}

}  // namespace corvinhall
