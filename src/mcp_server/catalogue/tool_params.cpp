/*
 * Builds, for each tool's parameter struct, the one ParamRecord that names every argument, binds
 * it to a member and gives its description. Each param_record specialization keeps its record in a
 * function-local static, so it is built on the first call (once, even when threads race) and every
 * later call returns the same object. The description texts used by several records sit in the
 * unnamed namespace so each named argument reads the same across tools. Records for tools::
 * request types carry the tool's parameter name, not the type's, and their argument names can
 * differ from the members they fill.
 */
#include "mcp_server/catalogue/tool_params.h"

namespace zav::mcp {
namespace {

// Shared by the flash and compile records, where both sketch and code are optional, so the record
// itself lets a call carry both of them or neither.
constexpr const char* kSketchText = "Path to a .ino file or sketch folder (preferred).";
constexpr const char* kCodeText = "Full Arduino/C++ sketch source code (alternative to sketch=).";
// Used by the serial read, serial write, port and diagnose records.
constexpr const char* kPortText = "Serial port. Defaults to config.";
// Used only by the serial read and write records; the diagnose record writes its own baud text,
// which names no rate.
constexpr const char* kBaudText = "Baud rate. Defaults to config (9600).";

}  // namespace

// Flash takes compile's three arguments plus a port, whose text gives an example instead of using
// the shared kPortText.
template <>
const ParamRecord<FlashParams>& param_record() {
  static const ParamRecord<FlashParams> record(
      "FlashParams", {
                         optional("sketch", &FlashParams::sketch, kSketchText),
                         optional("code", &FlashParams::code, kCodeText),
                         optional("board", &FlashParams::board,
                                  "Board FQBN, e.g. 'arduino:avr:uno'. Defaults to config."),
                         optional("port", &FlashParams::port, "Serial port, e.g. 'COM3'. Defaults to config."),
                     });
  return record;
}

template <>
const ParamRecord<CompileParams>& param_record() {
  static const ParamRecord<CompileParams> record(
      "CompileParams", {
                           optional("sketch", &CompileParams::sketch, kSketchText),
                           optional("code", &CompileParams::code, kCodeText),
                           optional("board", &CompileParams::board, "Board FQBN; defaults to the configured board."),
                       });
  return record;
}

template <>
const ParamRecord<SerialReadParams>& param_record() {
  // duration_ms is the only defaulted argument here: 3000, in milliseconds, held in a uint64_t
  // member.
  static const ParamRecord<SerialReadParams> record(
      "SerialReadParams", {
                              defaulted("duration_ms", &SerialReadParams::duration_ms, 3000,
                                        "How long to listen in milliseconds"),
                              optional("port", &SerialReadParams::port, kPortText),
                              optional("baud", &SerialReadParams::baud, kBaudText),
                          });
  return record;
}

template <>
const ParamRecord<SerialWriteParams>& param_record() {
  // data is the one required argument of the three.
  static const ParamRecord<SerialWriteParams> record(
      "SerialWriteParams", {
                               required("data", &SerialWriteParams::data,
                                        "String to transmit. A newline is appended if absent."),
                               optional("port", &SerialWriteParams::port, kPortText),
                               optional("baud", &SerialWriteParams::baud, kBaudText),
                           });
  return record;
}

template <>
const ParamRecord<PortParam>& param_record() {
  // The smallest record: a single optional port with the shared text.
  static const ParamRecord<PortParam> record("PortParam", {optional("port", &PortParam::port, kPortText)});
  return record;
}

template <>
const ParamRecord<RepairParams>& param_record() {
  // serial_output is required here, while the diagnose record makes its own serial_output optional
  // because capture_ms can stand in for it.
  static const ParamRecord<RepairParams> record(
      "RepairParams",
      {
          required("serial_output", &RepairParams::serial_output, "Raw serial/crash output to diagnose"),
          optional("build_id", &RepairParams::build_id,
                   "Firmware build ID (hex hash of ELF). Enables symbol resolution when provided."),
          optional("board", &RepairParams::board, "Board FQBN hint for the diagnosis server"),
      });
  return record;
}

template <>
const ParamRecord<AuthLoginParams>& param_record() {
  // Both members are optional; the rule that a password goes with an email lives only in the
  // description, and the record does not enforce it.
  static const ParamRecord<AuthLoginParams> record(
      "AuthLoginParams",
      {
          optional("email", &AuthLoginParams::email,
                   "Email for direct login. Omit both email and password to open a browser OAuth flow instead."),
          optional("password", &AuthLoginParams::password,
                   "Password for direct login. Required when email is provided."),
      });
  return record;
}

template <>
const ParamRecord<CompleteAuthParams>& param_record() {
  // The default of 120 is in seconds and fills a uint32_t.
  static const ParamRecord<CompleteAuthParams> record(
      "CompleteAuthParams", {
                                defaulted("timeout", &CompleteAuthParams::timeout, 120,
                                          "How long to wait for the browser login to complete, in seconds."),
                            });
  return record;
}

// Binds the tools::DiagnoseRequest itself under the name DiagnoseParams; the argument
// serial_output fills the member serial.
template <>
const ParamRecord<tools::DiagnoseRequest>& param_record() {
  using R = tools::DiagnoseRequest;
  static const ParamRecord<R> record(
      "DiagnoseParams",
      {
          optional("serial_output", &R::serial, "Raw serial/crash text to classify"),
          optional("capture_ms", &R::capture_ms, "Capture serial for N ms instead of passing text"),
          optional("port", &R::port, kPortText),
          optional("baud", &R::baud, "Baud rate. Defaults to config."),
      });
  return record;
}

// Binds tools::OtaDeployment as OtaDeployParams; the argument bin_path fills image_path, so the
// schema speaks of the compile tool's image while the member keeps its own name.
template <>
const ParamRecord<tools::OtaDeployment>& param_record() {
  using R = tools::OtaDeployment;
  static const ParamRecord<R> record(
      "OtaDeployParams",
      {
          required("bin_path", &R::image_path, "Path to the compiled .bin (the compile tool's `image`)"),
          required("version", &R::version, "3-part semver, e.g. 1.2.0"),
          required("group", &R::group, "Target device group name in your project"),
          optional("project", &R::project, "Project id, only to disambiguate a shared group name"),
          optional("name", &R::name, "Human label for the artifact"),
          optional("device_types", &R::device_types, "Firmware target device type(s); defaults from the group"),
          optional("max_in_flight", &R::max_in_flight, "Cap on devices updating concurrently"),
          optional("retries", &R::retries, "Per-device retry budget"),
      });
  return record;
}

template <>
const ParamRecord<DeploymentIdParam>& param_record() {
  // Shared by the ota_status and fleet_status tools, which both take this record.
  static const ParamRecord<DeploymentIdParam> record(
      "DeploymentIdParam", {
                               optional("deployment_id", &DeploymentIdParam::deployment_id,
                                        "Deployment id (defaults to the project's latest)"),
                           });
  return record;
}

template <>
const ParamRecord<tools::DebugStartRequest>& param_record() {
  using R = tools::DebugStartRequest;
  // Binds tools::DebugStartRequest as DebugStartParams; all three arguments are optional, and each
  // description names what stands in when it is absent.
  static const ParamRecord<R> record(
      "DebugStartParams",
      {
          optional("elf", &R::elf,
                   "Path to a built .elf (defaults to the last build; optional \u2014 attach without symbols)."),
          optional("board", &R::board,
                   "Board id/FQBN to derive the chip family (defaults to the connected/configured board)."),
          optional("interface", &R::interface,
                   "OpenOCD interface cfg for an external JTAG probe, e.g. ftdi/esp32_devkitj_v1."),
      });
  return record;
}

template <>
const ParamRecord<GetVariablesParams>& param_record() {
  // frame defaults to 0, the innermost frame.
  static const ParamRecord<GetVariablesParams> record(
      "GetVariablesParams", {
                                defaulted("frame", &GetVariablesParams::frame, 0, "Stack frame index (0 = innermost)."),
                            });
  return record;
}

template <>
const ParamRecord<ExpandVariableParams>& param_record() {
  static const ParamRecord<ExpandVariableParams> record(
      "ExpandVariableParams", {
                                  required("expression", &ExpandVariableParams::expression,
                                           "The struct/array/pointer expression to expand."),
                              });
  return record;
}

template <>
const ParamRecord<GetMemoryParams>& param_record() {
  // address stays a string so either a hex literal or an expression can be given; count defaults
  // to 64 bytes.
  static const ParamRecord<GetMemoryParams> record(
      "GetMemoryParams",
      {
          required("address", &GetMemoryParams::address,
                   "Start address \u2014 a hex string (e.g. \"0x3ffb0000\") or an expression."),
          defaulted("count", &GetMemoryParams::count, 64, "Number of bytes to read."),
      });
  return record;
}

template <>
const ParamRecord<EvaluateParams>& param_record() {
  static const ParamRecord<EvaluateParams> record(
      "EvaluateParams", {
                            required("expression", &EvaluateParams::expression,
                                     "A C/C++ expression to evaluate in the current frame (GDB syntax)."),
                        });
  return record;
}

template <>
const ParamRecord<SetBreakpointParams>& param_record() {
  static const ParamRecord<SetBreakpointParams> record(
      "SetBreakpointParams", {
                                 required("location", &SetBreakpointParams::location,
                                          "A source location (file:line) or function name."),
                             });
  return record;
}

template <>
const ParamRecord<StepParams>& param_record() {
  // kind defaults to "over"; the three accepted words appear only in the description, and the
  // record does not check them.
  static const ParamRecord<StepParams> record(
      "StepParams", {
                        defaulted("kind", &StepParams::kind, "over",
                                  "over (next line) | into (step in) | out (finish frame)."),
                    });
  return record;
}

template <>
const ParamRecord<GdbCommandParams>& param_record() {
  // The single required argument; whether it is an MI or a console command is told by a leading
  // '-'.
  static const ParamRecord<GdbCommandParams> record(
      "GdbCommandParams",
      {
          required("command", &GdbCommandParams::command,
                   "A raw GDB command (MI commands start with '-'; otherwise a console command)."),
      });
  return record;
}

}  // namespace zav::mcp
