#include "ews/request.h"

namespace quorvel::ews {
using json = nlohmann::ordered_json;

std::optional<EwsRequest> read_ews_request(const json& v, std::string& error) {
  if (!v.is_object()) return error = "Anfrage: Objekt erwartet", std::nullopt;
  EwsRequest r;
  for (const char* field : {"url", "method"}) {
    auto it = v.find(field);
    if (it == v.end()) return error = std::string("Feld `") + field + "` fehlt", std::nullopt;
    if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", std::nullopt;
    (std::string(field) == "url" ? r.url : r.method) = it->get<std::string>();
  }
  if (auto it = v.find("headers"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return error = "Feld `headers`: Objekt erwartet", std::nullopt;
    for (auto& [k, val] : it->items()) {
      if (!val.is_string()) return error = "Feld `headers`: Texte erwartet", std::nullopt;
      r.headers[k] = val.get<std::string>();
    }
  }
  for (auto [field, target] : {std::pair{"body", &r.body}, {"connection", &r.connection}, {"pin", &r.pin}}) {
    auto it = v.find(field);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", std::nullopt;
    *target = it->get<std::string>();
  }
  return r;
}

}  // namespace quorvel::ews
