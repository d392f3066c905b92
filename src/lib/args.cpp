#include "lib/args.h"

namespace quorvel {

namespace {
[[noreturn]] void fail(const ArgSpec& spec, const std::string& command, const std::string& reason) {
  throw ArgError("Ungültiges Argument `" + std::string(spec.key) + "` für den Befehl `" + command + "`: " + reason);
}

std::vector<uint8_t> read_bytes(const json& v, const ArgSpec& spec, const std::string& command) {
  if (!v.is_array()) fail(spec, command, "Liste von Bytes (0 bis 255) erwartet");
  std::vector<uint8_t> out;
  out.reserve(v.size());
  for (auto& e : v) {
    if (!e.is_number_integer() || e.get<long long>() < 0 || e.get<long long>() > 255)
      fail(spec, command, "Liste von Bytes (0 bis 255) erwartet");
    out.push_back(static_cast<uint8_t>(e.get<long long>()));
  }
  return out;
}

uint64_t read_unsigned(const json& v, uint64_t max, const ArgSpec& spec, const std::string& command) {
  std::string reason = "ganze Zahl von 0 bis " + std::to_string(max) + " erwartet";
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) fail(spec, command, reason);
    return v.get<uint64_t>();
  }
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0 || static_cast<uint64_t>(v.get<int64_t>()) > max) fail(spec, command, reason);
    return static_cast<uint64_t>(v.get<int64_t>());
  }
  // Floats (2.5, also 3.0 written with a fraction part), strings and the rest.
  fail(spec, command, reason);
}
}  // namespace

ArgValue read_arg(const json* args, const ArgSpec& spec, const std::string& command) {
  if (!args)
    throw ArgError("Ungültiges Argument `" + std::string(spec.key) + "` für den Befehl `" + command +
                   "`: Argument-Objekt erwartet");
  auto it = args->find(spec.key);
  if (it == args->end()) {
    if (spec.kind == ArgKind::OptBytes) return std::optional<std::vector<uint8_t>>{};
    throw ArgError("Fehlendes Argument `" + std::string(spec.key) + "` für den Befehl `" + command + "`");
  }
  const json& v = *it;
  switch (spec.kind) {
    case ArgKind::Text:
      if (!v.is_string()) fail(spec, command, "Text erwartet");
      return v.get<std::string>();
    case ArgKind::Bool:
      if (!v.is_boolean()) fail(spec, command, "true oder false erwartet");
      return v.get<bool>();
    case ArgKind::U32:
      return static_cast<uint32_t>(read_unsigned(v, 4294967295ull, spec, command));
    case ArgKind::U16:
      return static_cast<uint16_t>(read_unsigned(v, 65535, spec, command));
    case ArgKind::Bytes:
      return read_bytes(v, spec, command);
    case ArgKind::OptBytes:
      if (v.is_null()) return std::optional<std::vector<uint8_t>>{};
      return std::optional<std::vector<uint8_t>>{read_bytes(v, spec, command)};
    case ArgKind::Any:
      return v;
    case ArgKind::Account: {
      std::string error;
      auto a = mail::read_account(v, error);
      if (!a) fail(spec, command, error);
      return *a;
    }
    case ArgKind::EwsRequest: {
      std::string error;
      auto r = ews::read_ews_request(v, error);
      if (!r) fail(spec, command, error);
      return *r;
    }
  }
  fail(spec, command, "unbekannte Art");
}

}  // namespace quorvel
