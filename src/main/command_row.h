#pragma once
// One row of the command table: a top-level command's declaration, the place of
// its record in `Cli`, the handler it runs and which after-command hooks stand
// down for it. A command's row lives beside its declaration.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/args.h"
#include "main/cli_command.h"
#include "main/dispatch.h"

namespace zav {

// What a handler call sees: the handlers and the process's two streams.
struct CommandContext {
  const CommandHandlers& handlers;
  std::ostream& out;
  std::ostream& err;
};

enum class AfterHooks {
  run_both,
  skip_update_check,  // the nudge still runs
  skip_both,
};

struct CommandRow {
  size_t index = 0;  // the alternative of `CliCommand` that holds this command's record
  CommandDef def;
  std::function<Status(const Matches&, Cli&)> read;
  // The arguments of the command at `path` (below this one) as `cli` holds them.
  std::function<std::optional<ShownArgs>(const Cli&, const std::vector<std::string>&)> shown;
  std::function<CommandOutcome(const Cli&, const CommandContext&)> run;
  AfterHooks hooks = AfterHooks::run_both;
};

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

namespace detail {

template <class R, class... Ts>
constexpr size_t alternative_index(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<R, Ts>...};
  size_t found = sizeof...(Ts);
  for (size_t i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) found = i;
  return found;
}

}  // namespace detail

template <class R, class Run>
  requires std::is_invocable_r_v<CommandOutcome, const Run&, const R&, const CommandContext&>
CommandRow row(Command<R> command, Run run, AfterHooks hooks = AfterHooks::run_both) {
  constexpr size_t index = detail::alternative_index<R>(static_cast<const CliCommand*>(nullptr));
  static_assert(index < std::variant_size_v<CliCommand>, "a command's record is an alternative of CliCommand");
  auto shared = std::make_shared<const Command<R>>(std::move(command));
  CommandRow r;
  r.index = index;
  r.def = shared->def();
  r.read = [shared](const Matches& matches, Cli& cli) -> Status {
    R record{};
    Status status = shared->read(matches, record);
    if (!status) return status;
    cli.command = std::move(record);
    return {};
  };
  r.shown = [shared](const Cli& cli, const std::vector<std::string>& path) -> std::optional<ShownArgs> {
    const R* record = std::get_if<R>(&cli.command);
    if (!record) return std::nullopt;
    return shared->shown(*record, path);
  };
  r.run = [run](const Cli& cli, const CommandContext& context) { return run(std::get<R>(cli.command), context); };
  r.hooks = hooks;
  return r;
}

// The common rows: the record goes to the handler in `slot` as it is, or the
// handler takes nothing.
template <class R>
CommandRow row(Command<R> command, Handler<R> CommandHandlers::*slot, AfterHooks hooks = AfterHooks::run_both) {
  return row(
      std::move(command), [slot](const R& record, const CommandContext& c) { return (c.handlers.*slot)(record); },
      hooks);
}
template <class R>
CommandRow row(Command<R> command, Handler<> CommandHandlers::*slot, AfterHooks hooks = AfterHooks::run_both) {
  return row(
      std::move(command), [slot](const R&, const CommandContext& c) { return (c.handlers.*slot)(); }, hooks);
}

}  // namespace zav
