#include "config/assets.h"

#include <brotli/decode.h>

#include <cstring>

#include "config/asset_hash.h"
#include "config/assets_data.h"

namespace quorvel::assets {
namespace data = quorvel::assets_data;

namespace {
const data::AssetEntry* find(std::string_view key) {
  if (data::kEntryCount == 0) return nullptr;
  uint32_t d = data::kDisplacement[key_hash(key, 0) % data::kBucketCount];
  if (d == 0) return nullptr;
  int32_t slot = data::kSlots[key_hash(key, d) % data::kSlotCount];
  if (slot < 0) return nullptr;
  const auto& e = data::kEntries[slot];
  return key == e.key ? &e : nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::string> get(std::string_view key) {
  const auto* e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->raw_size, '\0');
  size_t out_size = out.size();
  if (e->raw_size == 0) return out;
  auto rc = BrotliDecoderDecompress(e->size, data::kBlob + e->offset, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->raw_size) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string default_icon_png() { return std::string(data::kIconPng, data::kIconPngSize); }

bool contains(std::string_view key) { return find(key) != nullptr; }
size_t count() { return data::kEntryCount; }

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (size_t i = 0; i < data::kEntryCount; ++i) out.emplace_back(data::kEntries[i].key);
  return out;
}

std::vector<std::string> script_hashes(std::string_view /*page_key*/) {
  // The index page carries no inline scripts or styles, so no page has hashes of its own.
  std::vector<std::string> out;
  for (size_t i = 0; i < data::kScriptHashCount; ++i) out.emplace_back(data::kScriptHashes[i]);
  return out;
}

std::string content_type_for(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}, {".xml", "application/xml"},
      {".pdf", "application/pdf"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".mp4", "video/mp4"},
  };
  for (auto& [ext, type] : types)
    if (ends_with(key, ext)) return type;
  return "application/octet-stream";
}

std::string page_policy(const std::string& policy, std::string_view page_key) {
  auto hashes = script_hashes(page_key);
  std::string extra;
  for (auto& h : hashes) extra += " " + h;
  // Insert the hashes at the end of the script-src directive.
  size_t pos = policy.find("script-src");
  if (pos == std::string::npos) return policy + (policy.empty() ? "" : "; ") + "script-src 'self'" + extra;
  size_t end = policy.find(';', pos);
  if (end == std::string::npos) end = policy.size();
  std::string out = policy;
  out.insert(end, extra);
  return out;
}

std::optional<Served> serve(std::string_view request_path, const std::string& policy) {
  std::string path(request_path);
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode(path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // A missing file of a kind the page loads (a font, a script of an older
  // build, a picture) is answered "not found": the page in its place would
  // hand HTML to a font or script loader. Other paths, such as booking and
  // poll pages (whose ids may hold dots), fall back to the page.
  const bool file_like = !ends_with(path, ".html") && content_type_for(path) != "application/octet-stream";
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (file_like && key != candidates[0]) break;
    if (!contains(key)) continue;
    auto bytes = get(key);
    if (!bytes) return std::nullopt;
    Served s{key, std::move(*bytes), content_type_for(key), std::nullopt};
    if (ends_with(key, ".html")) s.csp = page_policy(policy, key);
    return s;
  }
  return std::nullopt;
}

}  // namespace quorvel::assets
