#pragma once
// A command declared against its argument record: each option, flag and
// positional is bound to the member it fills, each subcommand to the member
// that holds its record, and the command to the handler it runs, so a binding
// to a missing member or one of the wrong shape does not compile. The one
// declaration gives the untyped tree that the parser and the help read, reads
// a parse's matches back into the record with no per-field code, and picks the
// handler for a parsed record. A member's type decides its value type (text,
// path, number width), whether it is a flag, a list, or must be given.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "commands/outcome.h"
#include "main/cli_declaration.h"
#include "main/cli_matches.h"
#include "main/value_types.h"

namespace zav {

// The conversion's own refusals; the parser's checks come first, so a real
// command line meets these only through a tree and record that disagree.
Error missing_argument(const std::string& id);
Error invalid_argument_value(const std::string& word, const std::string& id);
Error no_subcommand_given();
Error unknown_subcommand(const std::string& name);

// How one word becomes a value of type T.
template <class T>
struct WordReader;

template <>
struct WordReader<std::string> {
  static constexpr ValueType type = ValueType::Text;
  static std::optional<std::string> read(const std::string& word) { return word; }
  static std::string show(const std::string& value) { return value; }
};
template <>
struct WordReader<std::filesystem::path> {
  static constexpr ValueType type = ValueType::Path;
  static std::optional<std::filesystem::path> read(const std::string& word) { return std::filesystem::path(word); }
  static std::string show(const std::filesystem::path& value) { return value.string(); }
};
template <class U, ValueType Type>
struct UnsignedWordReader {
  static constexpr ValueType type = Type;
  static std::optional<U> read(const std::string& word) {
    std::optional<uint64_t> value = read_unsigned(word, std::numeric_limits<U>::max());
    return value ? std::optional<U>(static_cast<U>(*value)) : std::nullopt;
  }
  static std::string show(U value) { return std::to_string(value); }
};
template <>
struct WordReader<uint16_t> : UnsignedWordReader<uint16_t, ValueType::U16> {};
template <>
struct WordReader<uint32_t> : UnsignedWordReader<uint32_t, ValueType::U32> {};
template <>
struct WordReader<uint64_t> : UnsignedWordReader<uint64_t, ValueType::U64> {};
template <>
struct WordReader<int64_t> {
  static constexpr ValueType type = ValueType::I64;
  static std::optional<int64_t> read(const std::string& word) { return read_signed(word); }
  static std::string show(int64_t value) { return std::to_string(value); }
};
template <>
struct WordReader<double> {
  static constexpr ValueType type = ValueType::F64;
  static std::optional<double> read(const std::string& word) { return read_float(word); }
  static std::string show(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }
};

// The shape of a member: a value that must be there (given or defaulted), one
// that may be absent, a flag, or a list that each occurrence adds to. An
// argument that is absent leaves its member as the record initialises it.
template <class T>
struct FieldShape {
  static constexpr ValueType type = WordReader<T>::type;
  static constexpr bool may_be_absent = false, is_flag = false, is_list = false;
  static Status store(const std::vector<std::string>* values, T& member, const std::string& id) {
    if (!values) return missing_argument(id);
    std::optional<T> value = WordReader<T>::read(values->back());
    if (!value) return invalid_argument_value(values->back(), id);
    member = std::move(*value);
    return {};
  }
  static std::string show(const T& member) { return WordReader<T>::show(member); }
};
template <class T>
struct FieldShape<std::optional<T>> {
  static constexpr ValueType type = WordReader<T>::type;
  static constexpr bool may_be_absent = true, is_flag = false, is_list = false;
  static Status store(const std::vector<std::string>* values, std::optional<T>& member, const std::string& id) {
    if (!values) return {};
    std::optional<T> value = WordReader<T>::read(values->back());
    if (!value) return invalid_argument_value(values->back(), id);
    member = std::move(value);
    return {};
  }
  static std::string show(const std::optional<T>& member) { return member ? WordReader<T>::show(*member) : "-"; }
};
template <>
struct FieldShape<bool> {
  static constexpr ValueType type = ValueType::Flag;
  static constexpr bool may_be_absent = true, is_flag = true, is_list = false;
  static Status store(const std::vector<std::string>* values, bool& member, const std::string&) {
    if (values) member = true;
    return {};
  }
  static std::string show(bool member) { return member ? "true" : "false"; }
};
template <>
struct FieldShape<std::vector<std::string>> {
  static constexpr ValueType type = ValueType::Text;
  static constexpr bool may_be_absent = true, is_flag = false, is_list = true;
  static Status store(const std::vector<std::string>* values, std::vector<std::string>& member, const std::string&) {
    if (values) member = *values;
    return {};
  }
  static std::string show(const std::vector<std::string>& member) {
    std::string text;
    for (const std::string& value : member) text += (text.empty() ? "" : ",") + value;
    return text;
  }
};

// A member of a member: `nested(&DeauthCmd::args, &AuthLogoutArgs::server)`.
template <class R, class A, class T>
struct Nested {
  A R::*outer;
  T A::*inner;
  T& operator()(R& record) const { return record.*outer.*inner; }
  const T& operator()(const R& record) const { return record.*outer.*inner; }
};
template <class R, class A, class T>
Nested<R, A, T> nested(A R::*outer, T A::*inner) {
  return {outer, inner};
}

// The record S held in a subcommand's slot: the slot itself, an optional, or
// one alternative of a variant (possibly optional).
template <class S, class Slot>
const S* held_in(const Slot& slot) {
  if constexpr (std::is_same_v<Slot, S>) {
    return &slot;
  } else if constexpr (requires { slot.has_value(); *slot; }) {
    return slot ? held_in<S>(*slot) : nullptr;
  } else {
    return std::get_if<S>(&slot);
  }
}

// The rarer traits of one argument: `defaults_to("3.0")`, `with_short('w')`, `hidden()`.
struct ArgTraits {
  char short_name = 0;
  std::optional<std::string> default_text;
  bool hidden = false;
};
inline ArgTraits defaults_to(std::string text) {
  ArgTraits traits;
  traits.default_text = std::move(text);
  return traits;
}
inline ArgTraits with_short(char name) {
  ArgTraits traits;
  traits.short_name = name;
  return traits;
}
inline ArgTraits hidden() {
  ArgTraits traits;
  traits.hidden = true;
  return traits;
}

// Each argument's member as text, by argument id ("-" for an absent value).
using ShownArgs = std::map<std::string, std::string>;

// The process's two streams, for the few handlers that answer in place.
struct CommandStreams {
  std::ostream& out;
  std::ostream& err;
};

// What a parsed record runs, picked but not yet run: the handler's function
// pointer and the value it is handed (empty for a handler that takes none),
// so that a call can be told apart without running it.
struct HandlerCall {
  std::any handler;
  std::any argument;
  std::function<CommandOutcome(const CommandStreams&)> run;
};

template <class A>
HandlerCall handler_call(CommandOutcome (*handler)(const A&), A argument) {
  HandlerCall call{handler, argument, {}};
  call.run = [handler, argument = std::move(argument)](const CommandStreams&) { return handler(argument); };
  return call;
}
inline HandlerCall handler_call(CommandOutcome (*handler)()) {
  return {handler, {}, [handler](const CommandStreams&) { return handler(); }};
}

template <class R>
class Command {
 public:
  explicit Command(std::string name, std::string about = "") {
    def_.name = std::move(name);
    def_.about = std::move(about);
  }

  // An option taking one value; a list member makes it repeatable.
  template <class Member>
  Command& option(std::string long_name, Member member, std::string value_name, std::string help,
                  ArgTraits traits = {}) {
    static_assert(!Shape<Member>::is_flag, "a bool member is a flag");
    ArgDef arg = described<Member>(ArgKind::Option, std::move(help), std::move(traits));
    arg.long_name = std::move(long_name);
    arg.id = id_from_long_name(arg.long_name);
    arg.value_name = std::move(value_name);
    return bind(std::move(arg), member);
  }

  template <class Member>
  Command& flag(std::string long_name, Member member, std::string help, ArgTraits traits = {}) {
    static_assert(Shape<Member>::is_flag, "a flag fills a bool member");
    ArgDef arg = described<Member>(ArgKind::Flag, std::move(help), std::move(traits));
    arg.long_name = std::move(long_name);
    arg.id = id_from_long_name(arg.long_name);
    return bind(std::move(arg), member);
  }

  template <class Member>
  Command& positional(Member member, std::string value_name, std::string help) {
    static_assert(!Shape<Member>::is_flag && !Shape<Member>::is_list, "a positional takes one value");
    ArgDef arg = described<Member>(ArgKind::Positional, std::move(help), {});
    arg.id = id_from_value_name(value_name);
    arg.value_name = std::move(value_name);
    return bind(std::move(arg), member);
  }

  // A subcommand whose record is put into `slot` when it is chosen.
  template <class Slot, class S>
  Command& subcommand(Slot R::*slot, Command<S> command) {
    // Shared, not copied: every process builds the whole table before it parses.
    auto child = std::make_shared<const Command<S>>(std::move(command));
    def_.subcommands.push_back(child->def());
    subcommands_.push_back(
        {[slot, child](const Matches& matches, R& record) -> Status {
           S value{};
           Status status = child->read(matches, value);
           if (!status) return status;
           record.*slot = std::move(value);
           return {};
         },
         [slot, child](const R& record, const std::vector<std::string>& path,
                       size_t depth) -> std::optional<ShownArgs> {
           const S* value = held_in<S>(record.*slot);
           if (!value) return std::nullopt;
           return child->shown(*value, path, depth);
         },
         [slot, child](const R& record) -> std::optional<HandlerCall> {
           const S* value = held_in<S>(record.*slot);
           if (!value) return std::nullopt;
           return child->call(*value);
         }});
    return *this;
  }

  // The same, run as `on_chosen` with this command's record when it is chosen.
  template <class Slot, class S>
  Command& subcommand(Slot R::*slot, Command<S> command, CommandOutcome (*on_chosen)(const R&)) {
    subcommand(slot, std::move(command));
    subcommands_.back().call = [slot, on_chosen](const R& record) -> std::optional<HandlerCall> {
      if (!held_in<S>(record.*slot)) return std::nullopt;
      return handler_call(on_chosen, record);
    };
    return *this;
  }

  // The handler this command runs when no chosen subcommand runs its own: one
  // that takes the record, one that takes nothing, one that takes what
  // `project` makes of the record (a member or a function of it), or one that
  // answers in place on the process's streams.
  Command& runs(CommandOutcome (*handler)(const R&)) {
    own_call_ = [handler](const R& record) { return handler_call(handler, record); };
    return *this;
  }
  Command& runs(CommandOutcome (*handler)()) {
    own_call_ = [handler](const R&) { return handler_call(handler); };
    return *this;
  }
  template <class A, class Project>
    requires std::is_invocable_r_v<A, const Project&, const R&>
  Command& runs(CommandOutcome (*handler)(const A&), Project project) {
    own_call_ = [handler, project](const R& record) { return handler_call(handler, A(std::invoke(project, record))); };
    return *this;
  }
  template <class F>
    requires std::is_invocable_r_v<CommandOutcome, const F&, const R&, const CommandStreams&>
  Command& runs(F answer) {
    own_call_ = [answer](const R& record) {
      return HandlerCall{{}, {}, [answer, record](const CommandStreams& streams) { return answer(record, streams); }};
    };
    return *this;
  }

  Command& about(std::string text) {
    def_.about = std::move(text);
    return *this;
  }

  Command& subcommand_required() {
    def_.subcommand_required = true;
    return *this;
  }

  const CommandDef& def() const { return def_; }

  // Fills `record` from this command's matches: each argument in declared
  // order (the first refusal wins), then the chosen subcommand.
  Status read(const Matches& matches, R& record) const {
    for (size_t i = 0; i < def_.args.size(); ++i) {
      auto found = matches.values.find(def_.args[i].id);
      const std::vector<std::string>* values =
          found == matches.values.end() || found->second.empty() ? nullptr : &found->second;
      Status status = args_[i].store(values, record);
      if (!status) return status;
    }
    const Matches* chosen = matches.chosen();
    if (!chosen) return def_.subcommand_required ? Status(no_subcommand_given()) : Status();
    for (size_t i = 0; i < def_.subcommands.size(); ++i)
      if (def_.subcommands[i].name == chosen->name) return subcommands_[i].read(*chosen, record);
    return unknown_subcommand(chosen->name);
  }

  // What the arguments of the command named by `path[depth..]` (this one when
  // there is no more) hold in `record`; nullopt when that subcommand's record
  // is not the one held.
  std::optional<ShownArgs> shown(const R& record, const std::vector<std::string>& path, size_t depth = 0) const {
    if (depth == path.size()) {
      ShownArgs shown;
      for (size_t i = 0; i < def_.args.size(); ++i) shown[def_.args[i].id] = args_[i].show(record);
      return shown;
    }
    for (size_t i = 0; i < def_.subcommands.size(); ++i)
      if (def_.subcommands[i].name == path[depth]) return subcommands_[i].shown(record, path, depth + 1);
    return std::nullopt;
  }

  // The handler `record` runs: the chosen subcommand's when it has one, else
  // this command's own.
  std::optional<HandlerCall> call(const R& record) const {
    for (const BoundSubcommand& subcommand : subcommands_)
      if (std::optional<HandlerCall> chosen = subcommand.call(record)) return chosen;
    if (own_call_) return own_call_(record);
    return std::nullopt;
  }

 private:
  template <class Member>
  using MemberType = std::remove_cvref_t<std::invoke_result_t<const Member&, R&>>;
  template <class Member>
  using Shape = FieldShape<MemberType<Member>>;

  struct BoundArg {
    std::function<Status(const std::vector<std::string>*, R&)> store;
    std::function<std::string(const R&)> show;
  };
  struct BoundSubcommand {
    std::function<Status(const Matches&, R&)> read;
    std::function<std::optional<ShownArgs>(const R&, const std::vector<std::string>&, size_t)> shown;
    std::function<std::optional<HandlerCall>(const R&)> call;
  };

  static std::string id_from_long_name(std::string name) {
    for (char& c : name)
      if (c == '-') c = '_';
    return name;
  }
  static std::string id_from_value_name(std::string name) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
  }

  template <class Member>
  static ArgDef described(ArgKind kind, std::string help, ArgTraits traits) {
    static_assert(std::is_lvalue_reference_v<std::invoke_result_t<const Member&, R&>>,
                  "an argument binds a member of its command's record");
    ArgDef arg;
    arg.kind = kind;
    arg.type = Shape<Member>::type;
    arg.repeatable = Shape<Member>::is_list;
    // A member with no absent state and no default must be given.
    arg.required = !Shape<Member>::may_be_absent && !traits.default_text;
    arg.short_name = traits.short_name;
    arg.default_text = std::move(traits.default_text);
    arg.hidden = traits.hidden;
    arg.help = std::move(help);
    return arg;
  }

  template <class Member>
  Command& bind(ArgDef arg, Member member) {
    using T = MemberType<Member>;
    args_.push_back({[member, id = arg.id](const std::vector<std::string>* values, R& record) {
                       return FieldShape<T>::store(values, std::invoke(member, record), id);
                     },
                     [member](const R& record) { return FieldShape<T>::show(std::invoke(member, record)); }});
    def_.args.push_back(std::move(arg));
    return *this;
  }

  CommandDef def_;
  std::vector<BoundArg> args_;               // parallel to def_.args
  std::vector<BoundSubcommand> subcommands_;  // parallel to def_.subcommands
  std::function<HandlerCall(const R&)> own_call_;
};

}  // namespace zav
