/*
 * Builds ArgDef records for the three argument kinds, each with its id, kind, type and help.
 * Options and flags also get a long name made from the id; positionals keep it empty.
 */
#include "main/cli_declaration.h"

#include <algorithm>

namespace zav {
namespace {

// Makes a long name from an id by turning every underscore into a hyphen, e.g. "dry_run" becomes
// "dry-run".
std::string kebab(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

ArgDef option(std::string id, std::string value_name, ValueType type, std::string help) {
  ArgDef arg;
  // The long name is taken before the next line moves `id`, which would leave it empty.
  arg.long_name = kebab(id);
  arg.id = std::move(id);
  arg.kind = ArgKind::Option;
  arg.value_name = std::move(value_name);
  arg.type = type;
  arg.help = std::move(help);
  return arg;
}

ArgDef flag(std::string id, std::string help) {
  ArgDef arg;
  arg.long_name = kebab(id);
  arg.id = std::move(id);
  arg.kind = ArgKind::Flag;
  arg.type = ValueType::Flag;
  arg.help = std::move(help);
  return arg;
}

ArgDef positional(std::string id, std::string value_name, ValueType type, std::string help) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.kind = ArgKind::Positional;
  arg.value_name = std::move(value_name);
  arg.type = type;
  arg.help = std::move(help);
  return arg;
}

}  // namespace zav
