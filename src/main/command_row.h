#pragma once
// One row of the command table: a top-level command's declaration (with the
// handlers it binds), the place of its record in `Cli`, and which
// after-command hooks stand down for it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/args.h"
#include "main/cli_command.h"

namespace zav {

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
  // The handler `cli` runs; nullopt when its declaration binds none for it.
  std::function<std::optional<HandlerCall>(const Cli&)> call;
  AfterHooks hooks = AfterHooks::run_both;
};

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

template <class R>
constexpr size_t command_index() {
  constexpr size_t index = detail::alternative_index<R>(static_cast<const CliCommand*>(nullptr));
  static_assert(index < std::variant_size_v<CliCommand>, "a command's record is an alternative of CliCommand");
  return index;
}

template <class R>
CommandRow row(Command<R> command, AfterHooks hooks = AfterHooks::run_both) {
  auto shared = std::make_shared<const Command<R>>(std::move(command));
  CommandRow r;
  r.index = command_index<R>();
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
  r.call = [shared](const Cli& cli) -> std::optional<HandlerCall> {
    const R* record = std::get_if<R>(&cli.command);
    if (!record) return std::nullopt;
    return shared->call(*record);
  };
  r.hooks = hooks;
  return r;
}

}  // namespace zav
