#pragma once
// Reading route bodies and writing IMAP string arguments. Pure helpers; every
// failure is a MailError 400/bad, raised before anything is sent.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mail/error.h"

namespace quorvel::mail {

// A JSON string of at least one byte, else "Feld „{key}“ fehlt".
Outcome<std::string> body_str(const nlohmann::ordered_json& body, const char* key);
// A JSON integer from 0 to 4294967295 (not 5.0, not "5"), else "Feld „{key}“ fehlt".
Outcome<uint32_t> body_u32(const nlohmann::ordered_json& body, const char* key);
// A non-empty JSON string, else none.
std::optional<std::string> body_opt_str(const nlohmann::ordered_json& body, const char* key);

// IMAP quoted string: backslashes doubled, double quotes escaped, wrapped in
// quotes. None when the text holds CR, LF or NUL (the caller answers
// "Ungültige Zeichen in der Anfrage").
std::optional<std::string> quoted_string(const std::string& text);
// The quoted form for ASCII text; with `literal_plus` a non-ASCII text becomes
// a non-synchronising literal "{n+}\r\n" followed by its bytes.
std::optional<std::string> imap_string(const std::string& text, bool literal_plus);

}  // namespace quorvel::mail
