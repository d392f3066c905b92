#include "config/app_config.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "config/assets_data.h"

namespace quorvel {
using json = nlohmann::ordered_json;

bool glob_match(const std::string& pattern, const std::string& text) {
  // Iterative wildcard match: '*' is any run of characters, everything else literal.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool UrlScope::admits(const std::string& url) const {
  bool allowed = false;
  for (auto& a : allow)
    if (glob_match(a, url)) allowed = true;
  if (!allowed) return false;
  for (auto& d : deny)
    if (glob_match(d, url)) return false;
  return true;
}

const FacilityPermission* PermissionTable::find(const std::string& key) const {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

const UrlScope* PermissionTable::scope_of(const FacilityPermission& p) const {
  if (!p.scope) return nullptr;
  auto it = scopes.find(*p.scope);
  return it == scopes.end() ? nullptr : &it->second;
}

const WindowConfig* AppContext::window(const std::string& label) const {
  for (auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

namespace {
std::string fill(std::string text, const std::map<std::string, std::string>& settings) {
  for (auto& [k, v] : settings) {
    std::string token = "{" + k + "}";
    for (size_t pos; (pos = text.find(token)) != std::string::npos;) text.replace(pos, token.size(), v);
  }
  return text;
}

void parse_semver(AppIdentity& id) {
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)");
  std::smatch m;
  if (!std::regex_match(id.version, m, re)) throw std::runtime_error("version is no semantic version");
  id.version_major = std::stoi(m[1]);
  id.version_minor = std::stoi(m[2]);
  id.version_patch = std::stoi(m[3]);
}
}  // namespace

AppContext build_app_context_from(const std::string& app_text, const std::string& perm_text) {
  json app = json::parse(app_text);
  json perm = json::parse(perm_text);
  AppContext ctx;
  auto& id = ctx.identity;
  id.product_name = app.at("productName");
  id.version = app.at("version");
  id.identifier = app.at("identifier");
  id.package_name = app.at("packageName");
  id.description = app.at("description");
  id.authors = app.at("authors");
  parse_semver(id);
  ctx.dev_url = app.at("devUrl");
  static const std::regex url_re(R"(^https?://[A-Za-z0-9.-]+(:\d+)?/.*$)");
  if (!std::regex_match(ctx.dev_url, url_re)) throw std::runtime_error("development server address is no URL");

  for (auto& [k, v] : app.at("buildSettings").items()) ctx.build_settings[k] = v.get<std::string>();

  for (auto& w : app.at("windows")) {
    WindowConfig c;
    c.label = w.at("label");
    c.url = w.at("url");
    c.title = w.at("title");
    c.width = w.at("width");
    c.height = w.at("height");
    c.min_width = w.at("minWidth");
    c.min_height = w.at("minHeight");
    c.create = w.value("create", false);
    c.center = w.value("center", false);
    c.resizable = w.value("resizable", true);
    c.maximizable = w.value("maximizable", true);
    c.minimizable = w.value("minimizable", true);
    c.closable = w.value("closable", true);
    c.fullscreen = w.value("fullscreen", false);
    c.maximized = w.value("maximized", false);
    c.focus = w.value("focus", true);
    c.visible = w.value("visible", true);
    c.decorations = w.value("decorations", true);
    c.always_on_top = w.value("alwaysOnTop", false);
    c.skip_taskbar = w.value("skipTaskbar", false);
    c.drag_drop = w.value("dragDropEnabled", false);
    c.incognito = w.value("incognito", false);
    c.zoom_hotkeys = w.value("zoomHotkeysEnabled", false);
    ctx.windows.push_back(c);
  }

  std::string csp;
  for (auto& d : app.at("security").at("csp")) {
    if (!csp.empty()) csp += "; ";
    // A build setting left empty (no gateway in this build) drops out of its directive.
    std::string sources;
    std::istringstream words(fill(d.at(1).get<std::string>(), ctx.build_settings));
    for (std::string word; words >> word;) sources += (sources.empty() ? "" : " ") + word;
    csp += d.at(0).get<std::string>() + " " + sources;
  }
  ctx.csp = csp;

  auto& up = app.at("updater");
  for (auto& e : up.at("endpoints")) ctx.updater.endpoints.push_back(fill(e.get<std::string>(), ctx.build_settings));
  ctx.updater.pubkey = up.at("pubkey");
  ctx.updater.install_mode = up.at("windows").at("installMode");

  std::vector<std::string> windows = perm.at("windows");
  for (auto& [name, s] : perm.at("scopes").items()) {
    UrlScope scope;
    for (auto& a : s.at("allow")) scope.allow.push_back(a.at("url"));
    for (auto& d : s.at("deny")) scope.deny.push_back(d.at("url"));
    ctx.permissions.scopes[name] = scope;
  }
  for (auto& [facility, ops] : perm.at("facilities").items()) {
    for (auto& op : ops) {
      FacilityPermission p;
      if (op.is_array()) {
        p.key = "plugin:" + facility + "|" + op.at(0).get<std::string>();
        p.scope = op.at(1).get<std::string>();
        if (!ctx.permissions.scopes.count(*p.scope)) throw std::runtime_error("unknown scope " + *p.scope);
      } else {
        p.key = "plugin:" + facility + "|" + op.get<std::string>();
      }
      p.windows = windows;
      if (!ctx.permissions.entries.emplace(p.key, p).second) throw std::runtime_error("duplicate permission " + p.key);
    }
  }
  return ctx;
}

AppContext build_app_context() {
  return build_app_context_from(assets_data::kAppJson, assets_data::kPermissionsJson);
}

}  // namespace quorvel
