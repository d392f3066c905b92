#include "mail/account.h"

namespace quorvel::mail {
using json = nlohmann::ordered_json;

namespace {
bool read_server(const json& v, const std::string& field, ServerSettings& out, std::string& error) {
  if (!v.is_object()) {
    error = "Feld `" + field + "`: Objekt erwartet";
    return false;
  }
  auto host = v.find("host");
  if (host == v.end()) return error = "Feld `" + field + ".host` fehlt", false;
  if (!host->is_string()) return error = "Feld `" + field + ".host`: Text erwartet", false;
  auto port = v.find("port");
  if (port == v.end()) return error = "Feld `" + field + ".port` fehlt", false;
  if (!port->is_number_integer() || port->get<long long>() < 0 || port->get<long long>() > 65535)
    return error = "Feld `" + field + ".port`: ganze Zahl von 0 bis 65535 erwartet", false;
  auto secure = v.find("secure");
  if (secure == v.end()) return error = "Feld `" + field + ".secure` fehlt", false;
  if (!secure->is_boolean()) return error = "Feld `" + field + ".secure`: Wahrheitswert erwartet", false;
  out.host = host->get<std::string>();
  out.port = static_cast<uint16_t>(port->get<long long>());
  out.secure = secure->get<bool>();
  return true;
}

bool read_text(const json& v, const char* field, std::string& out, std::string& error) {
  auto it = v.find(field);
  if (it == v.end()) return error = std::string("Feld `") + field + "` fehlt", false;
  if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_text(const json& v, const char* field, std::optional<std::string>& out, std::string& error) {
  auto it = v.find(field);
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_string()) return error = std::string("Feld `") + field + "`: Text erwartet", false;
  out = it->get<std::string>();
  return true;
}
}  // namespace

std::optional<Account> read_account(const json& v, std::string& error) {
  if (!v.is_object()) {
    error = "Kontodaten: Objekt erwartet";
    return std::nullopt;
  }
  Account a;
  if (!read_text(v, "user", a.user, error) || !read_text(v, "pass", a.pass, error)) return std::nullopt;
  auto imap = v.find("imap");
  if (imap == v.end()) return error = "Feld `imap` fehlt", std::nullopt;
  if (!read_server(*imap, "imap", a.imap, error)) return std::nullopt;
  auto smtp = v.find("smtp");
  if (smtp == v.end()) return error = "Feld `smtp` fehlt", std::nullopt;
  if (!read_server(*smtp, "smtp", a.smtp, error)) return std::nullopt;
  if (!read_optional_text(v, "name", a.name, error) || !read_optional_text(v, "email", a.email, error))
    return std::nullopt;
  return a;
}

}  // namespace quorvel::mail
