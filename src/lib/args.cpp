/*
 * Turns one JSON value of a page call into the typed ArgValue its ArgSpec asks for. read_arg looks
 * the key up, settles absent keys, then checks the value by kind, handing numbers and bytes to the
 * helpers here and the two record kinds to readers in mail and ews. Every refusal goes through
 * fail, so a caller sees either a value of the requested kind or an ArgError in one fixed wording.
 */
#include "lib/args.h"

#include "base/json_kind.h"
#include "ews/request.h"

namespace quorvel {

namespace {
// The reasons read like the record reader's (mail/account.cpp): English,
// naming what was found and what was expected, never the value itself.
std::string invalid_type(const json& v, const std::string& expected) {
  return std::string("invalid type: ") + json_kind_name(v) + ", expected " + expected;
}

// Being noreturn, it lets a check stand without an else and lets read_unsigned and read_arg end on
// it without a return value.
[[noreturn]] void fail(const ArgSpec& spec, const std::string& command, const std::string& reason) {
  throw ArgError(args_error_text(spec.key, command, reason));
}

std::vector<uint8_t> read_bytes(const json& v, const ArgSpec& spec, const std::string& command) {
  if (!v.is_array()) fail(spec, command, invalid_type(v, "a sequence of bytes"));
  std::vector<uint8_t> out;
  out.reserve(v.size());
  for (auto& e : v) {
    if (!e.is_number_integer()) fail(spec, command, invalid_type(e, "u8"));
    // An unsigned number too large for long long turns negative in the conversion, so
    // 18446744073709551615 reads as -1 and is refused like 256.
    if (e.get<long long>() < 0 || e.get<long long>() > 255) fail(spec, command, "invalid value: integer, expected u8");
    out.push_back(static_cast<uint8_t>(e.get<long long>()));
  }
  return out;
}

uint64_t read_unsigned(const json& v, uint64_t max, const char* name, const ArgSpec& spec, const std::string& command) {
  const std::string out_of_range = std::string("invalid value: integer, expected ") + name;
  // Unsigned is tested first because is_number_integer is true for unsigned numbers too; the
  // second branch is left with signed ones. With max 65535, 65535 passes, while 65536 and -1 are
  // refused.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) fail(spec, command, out_of_range);
    return v.get<uint64_t>();
  }
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0 || static_cast<uint64_t>(v.get<int64_t>()) > max) fail(spec, command, out_of_range);
    return static_cast<uint64_t>(v.get<int64_t>());
  }
  // Floats (2.5, also 3.0 written with a fraction part), strings and the rest.
  fail(spec, command, invalid_type(v, name));
}
}  // namespace

std::string args_error_text(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Used as the reason inside args_error_text, so the command appears twice: "invalid args `name`
// for command `dns_query`: command dns_query missing required key name".
std::string missing_key_text(const std::string& key, const std::string& command) {
  return "command " + command + " missing required key " + key;
}

ArgValue read_arg(const json* args, const ArgSpec& spec, const std::string& command, const std::string& text) {
  // A raw body carries no argument object: every key of it is missing.
  auto it = args ? args->find(spec.key) : json::const_iterator{};
  // `!args` must come first, since the default iterator may not be compared or read. OptBytes is
  // the one kind that may be absent.
  if (!args || it == args->end()) {
    if (spec.kind == ArgKind::OptBytes) return std::optional<std::vector<uint8_t>>{};
    fail(spec, command, missing_key_text(spec.key, command));
  }
  const json& v = *it;
  switch (spec.kind) {
    case ArgKind::Text:
      if (!v.is_string()) fail(spec, command, invalid_type(v, "a string"));
      return v.get<std::string>();
    case ArgKind::Bool:
      if (!v.is_boolean()) fail(spec, command, invalid_type(v, "a boolean"));
      return v.get<bool>();
    case ArgKind::U32:
      // The cast loses nothing after the range check, and its exact type selects the variant
      // alternative that Args::u32 later asks for.
      return static_cast<uint32_t>(read_unsigned(v, 4294967295ull, "u32", spec, command));
    case ArgKind::U16:
      return static_cast<uint16_t>(read_unsigned(v, 65535, "u16", spec, command));
    case ArgKind::Bytes:
      return read_bytes(v, spec, command);
    case ArgKind::OptBytes:
      if (v.is_null()) return std::optional<std::vector<uint8_t>>{};
      return std::optional<std::vector<uint8_t>>{read_bytes(v, spec, command)};
    case ArgKind::Any:
      return v;
    case ArgKind::Account: {
      // The parsed object keeps one of two equal keys: a doubled field is
      // found in the text the call arrived as.
      if (!text.empty())
        if (auto doubled = ews::doubled_key(text, spec.key)) fail(spec, command, "duplicate field `" + *doubled + "`");
      std::string error;
      auto a = mail::read_account(v, error);
      if (!a) fail(spec, command, error);
      return *a;
    }
    case ArgKind::EwsRequest: {
      if (!text.empty())
        if (auto doubled = ews::doubled_key(text, spec.key)) fail(spec, command, "duplicate field `" + *doubled + "`");
      std::string error;
      auto r = ews::read_ews_request(v, error);
      if (!r) fail(spec, command, error);
      return *r;
    }
  }
  fail(spec, command, "unknown argument kind");
}

}  // namespace quorvel
