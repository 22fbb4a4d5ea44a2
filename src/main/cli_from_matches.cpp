#include "main/cli_from_matches.h"

#include <limits>
#include <optional>

#include "main/value_types.h"

namespace zav {
namespace {

// Reads one command's values by argument id; the first failure is kept and
// every later read returns an empty value.
class ArgReader {
 public:
  explicit ArgReader(const Matches& matches) : matches_(matches) {}

  std::optional<std::string> text(const std::string& id) { return single(id); }

  std::string required_text(const std::string& id) {
    std::optional<std::string> value = single(id);
    if (!value) missing(id);
    return value.value_or("");
  }

  std::vector<std::string> list(const std::string& id) {
    auto it = matches_.values.find(id);
    return it == matches_.values.end() ? std::vector<std::string>{} : it->second;
  }

  bool flag(const std::string& id) { return matches_.values.count(id) > 0; }

  template <class T>
  std::optional<T> unsigned_number(const std::string& id) {
    std::optional<std::string> word = single(id);
    if (!word) return std::nullopt;
    std::optional<uint64_t> value = read_unsigned(*word, std::numeric_limits<T>::max());
    if (!value) invalid(id, *word);
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
  }

  template <class T>
  T required_unsigned(const std::string& id) {
    std::optional<T> value = unsigned_number<T>(id);
    if (!value && !matches_.values.count(id)) missing(id);
    return value.value_or(0);
  }

  std::optional<int64_t> signed_number(const std::string& id) {
    std::optional<std::string> word = single(id);
    if (!word) return std::nullopt;
    std::optional<int64_t> value = read_signed(*word);
    if (!value) invalid(id, *word);
    return value;
  }

  std::optional<double> float_number(const std::string& id) {
    std::optional<std::string> word = single(id);
    if (!word) return std::nullopt;
    std::optional<double> value = read_float(*word);
    if (!value) invalid(id, *word);
    return value;
  }

  double required_float(const std::string& id) {
    std::optional<double> value = float_number(id);
    if (!value && !matches_.values.count(id)) missing(id);
    return value.value_or(0.0);
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  std::optional<std::string> single(const std::string& id) {
    auto it = matches_.values.find(id);
    if (it == matches_.values.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
  void missing(const std::string& id) {
    if (!error_) error_ = Error("the following required argument was not provided: " + id);
  }
  void invalid(const std::string& id, const std::string& word) {
    if (!error_) error_ = Error("invalid value '" + word + "' for '" + id + "'");
  }

  const Matches& matches_;
  std::optional<Error> error_;
};

Error no_subcommand() { return Error("a subcommand is required but one was not provided"); }
Error unknown_subcommand(const std::string& name) {
  return Error("the subcommand '" + name + "' wasn't recognized");
}

// Builds a record with `fill`, then reports the reader's first failure.
template <class Record, class Fill>
Result<Record> read_record(const Matches& matches, Fill fill) {
  ArgReader reader(matches);
  Record record = fill(reader);
  if (reader.error()) return *reader.error();
  return record;
}

Result<InitArgs> init_args(const Matches& m) {
  return read_record<InitArgs>(m, [](ArgReader& r) {
    InitArgs a;
    a.port = r.text("port");
    a.baud = r.required_unsigned<uint32_t>("baud");
    a.force = r.flag("force");
    a.backend = r.text("backend");
    a.cloud = r.flag("cloud");
    a.offline = r.flag("offline");
    return a;
  });
}

Result<CompileArgs> compile_args(const Matches& m) {
  return read_record<CompileArgs>(m, [](ArgReader& r) {
    CompileArgs a;
    a.file = r.required_text("file");
    a.board = r.text("board");
    a.json = r.flag("json");
    return a;
  });
}

Result<FlashArgs> flash_args(const Matches& m) {
  return read_record<FlashArgs>(m, [](ArgReader& r) {
    FlashArgs a;
    a.file = r.required_text("file");
    a.board = r.text("board");
    a.port = r.text("port");
    a.baud = r.unsigned_number<uint32_t>("baud");
    a.manual_reset = r.flag("manual_reset");
    return a;
  });
}

Result<MonitorArgs> monitor_args(const Matches& m) {
  return read_record<MonitorArgs>(m, [](ArgReader& r) {
    MonitorArgs a;
    a.port = r.text("port");
    a.baud = r.unsigned_number<uint32_t>("baud");
    a.timeout = r.float_number("timeout");
    return a;
  });
}

Result<OtaCommand> ota_command(const Matches& m) {
  const Matches* sub = m.chosen();
  if (!sub) return no_subcommand();
  if (sub->name == "deploy") {
    return read_record<OtaCommand>(*sub, [](ArgReader& r) {
      OtaDeployArgs a;
      a.binary = r.required_text("binary");
      a.version = r.required_text("version");
      a.group = r.required_text("group");
      a.project = r.text("project");
      a.name = r.text("name");
      a.device_types = r.list("device_types");
      a.max_in_flight = r.signed_number("max_in_flight");
      a.retries = r.signed_number("retries");
      return OtaCommand{std::move(a)};
    });
  }
  if (sub->name == "status") {
    return read_record<OtaCommand>(*sub, [](ArgReader& r) {
      return OtaCommand{OtaStatusArgs{r.text("deployment_id")}};
    });
  }
  if (sub->name == "list") return OtaCommand{OtaList{}};
  if (sub->name == "devices") return OtaCommand{OtaDevices{}};
  return unknown_subcommand(sub->name);
}

Result<DiagnoseArgs> diagnose_args(const Matches& m) {
  return read_record<DiagnoseArgs>(m, [](ArgReader& r) {
    DiagnoseArgs a;
    a.serial = r.text("serial");
    a.capture_ms = r.unsigned_number<uint64_t>("capture_ms");
    a.port = r.text("port");
    a.baud = r.unsigned_number<uint32_t>("baud");
    a.json = r.flag("json");
    return a;
  });
}

Result<FleetArgs> fleet_args(const Matches& m) {
  return read_record<FleetArgs>(m, [](ArgReader& r) {
    FleetArgs a;
    a.watch = r.flag("watch");
    a.interval = r.required_float("interval");
    a.deployment = r.text("deployment");
    a.json = r.flag("json");
    return a;
  });
}

Result<McpArgs> mcp_args(const Matches& m) {
  Result<McpArgs> args = read_record<McpArgs>(m, [](ArgReader& r) {
    McpArgs a;
    a.host = r.required_text("host");
    a.port = r.required_unsigned<uint16_t>("port");
    return a;
  });
  if (!args) return args;
  if (const Matches* sub = m.chosen()) {
    if (sub->name == "stop") {
      args->command = McpStop{};
    } else if (sub->name == "restart") {
      args->command = McpRestart{};
    } else if (sub->name == "logs") {
      Result<McpLogsArgs> logs = read_record<McpLogsArgs>(
          *sub, [](ArgReader& r) { return McpLogsArgs{r.unsigned_number<uint64_t>("lines")}; });
      if (!logs) return logs.error();
      args->command = std::move(*logs);
    } else {
      return unknown_subcommand(sub->name);
    }
  }
  return args;
}

AuthLogoutArgs logout_args(ArgReader& r) { return AuthLogoutArgs{r.text("server")}; }

Result<AuthCommand> auth_command(const Matches& m) {
  const Matches* sub = m.chosen();
  if (!sub) return AuthCommand{};
  if (sub->name == "login") {
    return read_record<AuthCommand>(*sub, [](ArgReader& r) {
      return AuthCommand{AuthLoginArgs{r.text("email"), r.text("password"), r.text("server")}};
    });
  }
  if (sub->name == "logout") {
    return read_record<AuthCommand>(*sub, [](ArgReader& r) { return AuthCommand{logout_args(r)}; });
  }
  if (sub->name == "status") return AuthCommand{AuthStatus{}};
  return unknown_subcommand(sub->name);
}

Result<RepairArgs> repair_args(const Matches& m) {
  return read_record<RepairArgs>(m, [](ArgReader& r) {
    RepairArgs a;
    a.serial = r.text("serial");
    a.capture_ms = r.unsigned_number<uint32_t>("capture_ms");
    a.port = r.text("port");
    a.baud = r.unsigned_number<uint32_t>("baud");
    a.build_id = r.text("build_id");
    a.board = r.text("board");
    a.server = r.text("server");
    return a;
  });
}

Result<ProvisionCommand> provision_command(const Matches& m) {
  const Matches* sub = m.chosen();
  if (!sub) return no_subcommand();
  if (sub->name != "batch") return unknown_subcommand(sub->name);
  return read_record<ProvisionCommand>(*sub, [](ArgReader& r) {
    BatchArgs a;
    a.project = r.required_text("project");
    a.count = r.unsigned_number<uint32_t>("count");
    a.out = r.required_text("out");
    a.fleet_url = r.text("fleet_url");
    a.secret = r.text("secret");
    return ProvisionCommand{std::move(a)};
  });
}

Result<AgentArgs> agent_args(const Matches& m) {
  return read_record<AgentArgs>(m, [](ArgReader& r) {
    AgentArgs a;
    a.prompt = r.required_text("prompt");
    a.project = r.text("project");
    a.agent_url = r.text("agent_url");
    a.mcp_url = r.text("mcp_url");
    a.no_stream = r.flag("no_stream");
    return a;
  });
}

Result<PiCommand> pi_command(const Matches& m) {
  const Matches* sub = m.chosen();
  if (!sub) return no_subcommand();
  if (sub->name != "probe") return unknown_subcommand(sub->name);
  return read_record<PiCommand>(*sub, [](ArgReader& r) {
    return PiCommand{PiProbeArgs{r.text("host"), r.flag("sweep"), r.flag("json")}};
  });
}

Result<PolicyArgs> policy_args(const Matches& m) {
  PolicyArgs args;
  args.json = ArgReader(m).flag("json");
  if (const Matches* sub = m.chosen()) {
    if (sub->name != "clear") return unknown_subcommand(sub->name);
    args.clear = PolicyClearArgs{ArgReader(*sub).flag("yes")};
  }
  return args;
}

Result<DebugCommand> debug_command(const Matches& m) {
  Result<DebugCommand> command = read_record<DebugCommand>(m, [](ArgReader& r) {
    DebugCommand d;
    d.elf = r.text("elf");
    d.board = r.text("board");
    d.interface = r.text("interface");
    return d;
  });
  if (!command) return command;
  if (const Matches* sub = m.chosen()) {
    if (sub->name == "check") {
      command->command = DebugCheckArgs{ArgReader(*sub).text("board")};
    } else if (sub->name == "start") {
      ArgReader r(*sub);
      command->command = DebugStartArgs{r.text("elf"), r.text("board"), r.text("interface")};
    } else {
      return unknown_subcommand(sub->name);
    }
  }
  return command;
}

Result<UpdateArgs> update_args(const Matches& m) {
  ArgReader r(m);
  return UpdateArgs{r.flag("check"), r.flag("background")};
}

// Wraps a record result into the top-level variant.
template <class Record>
Result<Cli> as_cli(Result<Record> record) {
  if (!record) return std::move(record).error();
  return Cli{CliCommand{std::move(*record)}};
}

}  // namespace

Result<Cli> cli_from_matches(const Matches& matches) {
  const Matches* sub = matches.chosen();
  if (!sub) return no_subcommand();
  const Matches& m = *sub;
  const std::string& name = m.name;
  if (name == "init") return as_cli(init_args(m));
  if (name == "compile") return as_cli(compile_args(m));
  if (name == "flash") return as_cli(flash_args(m));
  if (name == "monitor") return as_cli(monitor_args(m));
  if (name == "doctor") return Cli{DoctorCmd{}};
  if (name == "status") return Cli{StatusCmd{}};
  if (name == "clean") return Cli{CleanCmd{}};
  if (name == "test") return Cli{TestCmd{}};
  if (name == "connect") return Cli{ConnectCmd{}};
  if (name == "ota") return as_cli(ota_command(m));
  if (name == "diagnose") return as_cli(diagnose_args(m));
  if (name == "fleet") return as_cli(fleet_args(m));
  if (name == "install-deps") return Cli{InstallDepsArgs{ArgReader(m).flag("force")}};
  if (name == "mcp") return as_cli(mcp_args(m));
  if (name == "auth") return as_cli(auth_command(m));
  if (name == "deauth") {
    ArgReader r(m);
    return Cli{DeauthCmd{logout_args(r)}};
  }
  if (name == "repair") return as_cli(repair_args(m));
  if (name == "provision") return as_cli(provision_command(m));
  if (name == "agent") return as_cli(agent_args(m));
  if (name == "pi") return as_cli(pi_command(m));
  if (name == "policy") return as_cli(policy_args(m));
  if (name == "debug") return as_cli(debug_command(m));
  if (name == "update") return as_cli(update_args(m));
  return unknown_subcommand(name);
}

}  // namespace zav
