#pragma once
// The embedded front end: lookup, decompression and the serving rules of the
// asset protocol (path fallbacks, content types, the policy header on pages).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::assets {

// Decompressed bytes of an entry ("/index.html"), or nothing for an unknown key.
std::optional<std::string> get(std::string_view key);
bool contains(std::string_view key);
size_t count();
std::vector<std::string> keys();

// The page's hashes (none of its own) followed by every script hash.
std::vector<std::string> script_hashes(std::string_view page_key);

struct Served {
  std::string key;           // the entry that answered
  std::string bytes;         // decompressed
  std::string content_type;
  std::optional<std::string> csp;  // only for HTML answers
};

// Answers a request path of the page's origin ("/", "/assets/x.js", "/buchen/abc").
// `policy` is the configured content security policy without script hashes.
std::optional<Served> serve(std::string_view request_path, const std::string& policy);

// Decodes %XX escapes; malformed ones stay as they are.
std::string percent_decode(std::string_view s);

// The default window icon (PNG bytes), also the tray icon's image.
std::string default_icon_png();

std::string content_type_for(std::string_view key);
// The policy with the script hashes of the page added to script-src.
std::string page_policy(const std::string& policy, std::string_view page_key);

}  // namespace quorvel::assets
