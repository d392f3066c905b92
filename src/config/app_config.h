#pragma once
// The application configuration, compiled into the executable: identity,
// window "main", the content security policy, updater settings and the page
// permission table. Built once at start-up and read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct AppIdentity {
  std::string product_name, version, identifier, package_name, description, authors;
  int version_major = 0, version_minor = 0, version_patch = 0;
};

struct WindowConfig {
  std::string label, url, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool create = false, center = false, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, focus = true, visible = true, decorations = true;
  bool always_on_top = false, skip_taskbar = false, drag_drop = false, incognito = false, zoom_hotkeys = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

struct UrlScope {
  std::vector<std::string> allow, deny;  // patterns, '*' matches any run of characters
  bool admits(const std::string& url) const;
};

struct FacilityPermission {
  std::string key;                      // "plugin:<facility>|<operation>"
  std::vector<std::string> windows;     // window labels ("main")
  std::optional<std::string> scope;     // name of a UrlScope
};

struct PermissionTable {
  std::map<std::string, FacilityPermission> entries;
  std::map<std::string, UrlScope> scopes;
  const FacilityPermission* find(const std::string& key) const;
  const UrlScope* scope_of(const FacilityPermission& p) const;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string csp;                      // the configured policy, without script hashes
  std::string dev_url;
  std::map<std::string, std::string> build_settings;
  UpdaterSettings updater;
  PermissionTable permissions;

  const WindowConfig* window(const std::string& label) const;
};

// Builds the context from the embedded configuration; throws on a broken build.
AppContext build_app_context();
// Same, from given texts (tests).
AppContext build_app_context_from(const std::string& app_json, const std::string& permissions_json);

bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace quorvel
