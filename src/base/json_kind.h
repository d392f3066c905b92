// The kind of a JSON value as the readers of command arguments and account
// records name it in their English reasons ("invalid type: string, expected
// …"): one word per kind, never the value itself, so a secret in a wrong
// place does not reach a log. Shared so the two readers word it alike.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvel {

inline const char* json_kind_name(const nlohmann::ordered_json& v) {
  using kind = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case kind::null: return "null";
    case kind::boolean: return "boolean";
    case kind::number_integer:
    case kind::number_unsigned: return "integer";
    case kind::number_float: return "floating point";
    case kind::string: return "string";
    case kind::array: return "sequence";
    case kind::object: return "map";
    default: return "value";
  }
}

}  // namespace quorvel
