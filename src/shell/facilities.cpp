#include "shell/facilities.h"
#include "base/text.h"
#include "shell/hosts.h"
#include "shell/updater.h"
#include "net/curl_late.h"

#include <gio/gio.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvel::shell {
namespace fs = std::filesystem;

namespace {
Answer unavailable(const std::string& op) { return Answer::reject("Nicht verfügbar: " + op); }

const json* arg(const Call& call, const char* key) {
  if (call.raw || !call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// ---- HTTP fetch (https only, through libcurl, no cookies) ----

struct FetchRequest {
  std::string method = "GET", url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connect_timeout_ms = 30000;
  long max_redirects = 10;
  // The page may ask for less; past the limit the transfer is aborted, whatever Content-Length said.
  size_t max_body = 256u << 20;
};
struct FetchResponse {
  long status = 0;
  size_t max_body = 256u << 20;
  bool too_large = false;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct FetchState {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, FetchRequest> requests;
  std::map<uint64_t, std::shared_ptr<FetchResponse>> bodies;
};
FetchState& fetch_state() {
  static FetchState s;
  return s;
}

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<FetchResponse*>(user);
  if (r->body.size() + size * n > r->max_body) {  // aborts the transfer
    r->too_large = true;
    return 0;
  }
  r->body.append(data, size * n);
  return size * n;
}
size_t write_header(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<FetchResponse*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) r->headers.clear();  // a new answer after a redirect or 1xx
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    r->headers.emplace_back(ascii_lower(name), value);
  }
  return size * n;
}

std::optional<std::string> perform(const FetchRequest& req, FetchResponse& res) {
  if (std::string missing; !net::load_curl(missing)) return missing;
  CURL* curl = curl_easy_init();
  if (!curl) return "HTTP-Abruf nicht möglich";
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Like the rest of the program, trust the certificate authorities named by SSL_CERT_FILE.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!req.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_slist* list = nullptr;
  for (auto& [k, v] : req.headers) {
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &res);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &res);
  res.max_body = req.max_body;
  CURLcode rc = curl_easy_perform(curl);
  std::optional<std::string> error;
  if (res.too_large) {
    error = "Antwort zu groß: mehr als " + std::to_string(req.max_body) + " Bytes";
  } else if (rc != CURLE_OK) {
    error = std::string("HTTP-Abruf fehlgeschlagen: ") + curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &res.status);
    char* eff = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff);
    res.url = eff ? eff : req.url;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return error;
}

void http_facility(App& app, Call& call, const std::string& op, const UrlScope* scope) {
  auto& st = fetch_state();
  auto rid_of = [&]() -> std::optional<uint64_t> {
    auto* r = arg(call, "rid");
    if (!r || !r->is_number_unsigned()) return std::nullopt;
    return r->get<uint64_t>();
  };
  if (op == "fetch") {
    // Two forms: a JSON call {clientConfig} with the body inside ("data": text
    // or a list of byte values), or a raw call whose body is the request body
    // exactly as it goes out, with the configuration percent-encoded as JSON in
    // the header "x-client-config".
    json raw_config;
    const json* cfg = nullptr;
    if (call.raw) {
      auto header = call.headers.find("x-client-config");
      if (header != call.headers.end()) {
        raw_config = json::parse(percent_decode(header->second), nullptr, false);
        cfg = &raw_config;
      }
    } else {
      cfg = arg(call, "clientConfig");
    }
    if (!cfg || !cfg->is_object() || !cfg->contains("url") || !(*cfg)["url"].is_string())
      return call.respond(Answer::reject("Ungültige Anfrage"));
    FetchRequest req;
    req.url = (*cfg)["url"].get<std::string>();
    // The page may fetch https addresses only; anything else is refused before any connection.
    if (!scope || !scope->admits(req.url)) return call.respond(Answer::reject("Adresse nicht erlaubt: nur https"));
    if (cfg->contains("method") && (*cfg)["method"].is_string()) req.method = (*cfg)["method"].get<std::string>();
    if (cfg->contains("headers") && (*cfg)["headers"].is_array())
      for (auto& h : (*cfg)["headers"])
        if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
          req.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    if (!call.raw && cfg->contains("data") && (*cfg)["data"].is_array())
      for (auto& b : (*cfg)["data"])
        if (b.is_number_unsigned() && b.get<uint64_t>() < 256) req.body += static_cast<char>(b.get<uint64_t>());
    if (!call.raw && cfg->contains("data") && (*cfg)["data"].is_string()) req.body = (*cfg)["data"].get<std::string>();
    if (call.raw) req.body = std::move(call.body);
    if (cfg->contains("connectTimeout") && (*cfg)["connectTimeout"].is_number_unsigned())
      req.connect_timeout_ms = static_cast<long>((*cfg)["connectTimeout"].get<uint64_t>());
    if (cfg->contains("maxRedirections") && (*cfg)["maxRedirections"].is_number_unsigned())
      req.max_redirects = static_cast<long>((*cfg)["maxRedirections"].get<uint64_t>());
    if (cfg->contains("maxBodyBytes") && (*cfg)["maxBodyBytes"].is_number_unsigned())
      req.max_body = static_cast<size_t>(std::min<uint64_t>((*cfg)["maxBodyBytes"].get<uint64_t>(), req.max_body));
    std::lock_guard lock(st.mutex);
    uint64_t rid = st.next++;
    st.requests[rid] = std::move(req);
    return call.respond(Answer::of(rid));
  }
  if (op == "fetch_send") {
    auto rid = rid_of();
    std::optional<FetchRequest> req;
    {
      std::lock_guard lock(st.mutex);
      if (rid && st.requests.count(*rid)) {
        req = std::move(st.requests[*rid]);
        st.requests.erase(*rid);
      }
    }
    if (!req) return call.respond(Answer::reject("Unbekannte Anfrage"));
    auto respond = call.respond;
    boost::asio::post(app.runtime().blocking(), [req = std::move(*req), respond] {
      auto res = std::make_shared<FetchResponse>();
      if (auto err = perform(req, *res)) return respond(Answer::reject(*err));
      auto& st = fetch_state();
      uint64_t body_rid;
      {
        std::lock_guard lock(st.mutex);
        body_rid = st.next++;
        st.bodies[body_rid] = res;
      }
      json headers = json::array();
      for (auto& [k, v] : res->headers) headers.push_back({k, v});
      respond(Answer::of(json{{"status", res->status}, {"statusText", ""}, {"url", res->url},
                              {"headers", headers}, {"rid", body_rid}}));
    });
    return;
  }
  if (op == "fetch_read_body") {
    auto rid = rid_of();
    std::shared_ptr<FetchResponse> res;
    {
      std::lock_guard lock(st.mutex);
      if (rid && st.bodies.count(*rid)) {
        res = st.bodies[*rid];
        st.bodies.erase(*rid);
      }
    }
    // The whole body in one chunk; an unknown or finished handle reads as the end (empty).
    return call.respond(Answer::raw(res ? std::move(res->body) : std::string()));
  }
  if (op == "fetch_cancel" || op == "fetch_cancel_body") {
    if (auto rid = rid_of()) {
      std::lock_guard lock(st.mutex);
      st.requests.erase(*rid);
      st.bodies.erase(*rid);
    }
    return call.respond(Answer::null());
  }
  call.respond(unavailable(op));
}

// Hands a checked address to the system's default program (recorded instead under test hooks).
void launch_uri(App& app, Call& call, const std::string& u) {
  if (app.test_hooks()) {
    app.record_opened_url(u);
    return call.respond(Answer::null());
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "";
    if (err) g_error_free(err);
    return call.respond(Answer::reject("Adresse konnte nicht geöffnet werden: " + msg));
  }
  call.respond(Answer::null());
}

// The Webex app's own link for a chat with one person. Its scheme is not one
// the general opener hands out, so this operation takes only an address and
// builds the link itself: the page decides neither the scheme nor the target.
// ASCII only, whatever the locale says about other bytes.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool webex_local_char(char c) {
  return ascii_alnum(c) || std::string_view("!#$%&'*+/=?^_`{|}~.-").find(c) != std::string_view::npos;
}

bool webex_address_ok(const std::string& a) {
  auto at = a.find('@');
  if (a.size() > 254 || at == std::string::npos || a.find('@', at + 1) != std::string::npos) return false;
  std::string local = a.substr(0, at), domain = a.substr(at + 1);
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos || !std::all_of(local.begin(), local.end(), webex_local_char))
    return false;
  size_t labels = 0, start = 0;
  while (start <= domain.size()) {
    size_t end = domain.find('.', start);
    if (end == std::string::npos) end = domain.size();
    std::string label = domain.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!ascii_alnum(c) && c != '-') return false;
    ++labels;
    start = end + 1;
  }
  return labels >= 2;
}

std::optional<std::string> webex_im_link(const std::string& address) {
  if (!webex_address_ok(address)) return std::nullopt;
  static const char* hex = "0123456789ABCDEF";
  std::string link = "webexteams://im?email=";
  for (char c : address) {
    if (ascii_alnum(c) || std::string_view("._~-@").find(c) != std::string_view::npos) {
      link += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      link += '%';
      link += hex[byte >> 4];
      link += hex[byte & 15];
    }
  }
  return link;
}

void opener_facility(App& app, Call& call, const std::string& op, const UrlScope* scope) {
  if (op == "open_webex_im") {
    auto* email = arg(call, "email");
    auto link = email && email->is_string() ? webex_im_link(email->get<std::string>()) : std::nullopt;
    if (!link) return call.respond(Answer::reject("Ungültige E-Mail-Adresse"));
    return launch_uri(app, call, *link);
  }
  if (op != "open_url") return call.respond(unavailable(op));
  auto* url = arg(call, "url");
  if (!url || !url->is_string()) return call.respond(Answer::reject("Ungültige Adresse"));
  std::string u = url->get<std::string>();
  if (!scope || !scope->admits(u) || u.find_first_of("\r\n") != std::string::npos)
    return call.respond(Answer::reject("Adresse nicht erlaubt"));
  launch_uri(app, call, u);
}

void event_facility(App& app, Call& call, const std::string& op, const UrlScope*) {
  static std::atomic<uint64_t> next_listener{1};
  if (op == "listen") return call.respond(Answer::of(next_listener.fetch_add(1)));
  if (op == "unlisten") return call.respond(Answer::null());
  if (op == "emit" || op == "emit_to") {
    auto* ev = arg(call, "event");
    if (!ev || !ev->is_string()) return call.respond(Answer::reject("Ungültiges Ereignis"));
    auto* payload = arg(call, "payload");
    app.emit(ev->get<std::string>(), payload ? *payload : json(nullptr));
    return call.respond(Answer::null());
  }
  call.respond(unavailable(op));
}

void autostart_facility(App&, Call& call, const std::string& op, const UrlScope*) {
  if (op == "is_enabled") return call.respond(Answer::of(autostart_enabled()));
  if (op == "enable") {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !autostart_enable(exe.string()))
      return call.respond(Answer::reject("Autostart konnte nicht eingerichtet werden"));
    return call.respond(Answer::null());
  }
  if (op == "disable") {
    if (!autostart_disable()) return call.respond(Answer::reject("Autostart konnte nicht entfernt werden"));
    return call.respond(Answer::null());
  }
  call.respond(unavailable(op));
}

void notification_facility(App&, Call& call, const std::string& op, const UrlScope*) {
#ifdef QUORVEL_HAVE_LIBNOTIFY
  if (op == "is_permission_granted" || op == "permission_state" || op == "check_permissions")
    return call.respond(op == "is_permission_granted" ? Answer::of(true) : Answer::of("granted"));
#endif
  if (op == "is_permission_granted") return call.respond(Answer::of(false));
  call.respond(unavailable(op));
}

void app_facility(App& app, Call& call, const std::string& op, const UrlScope*) {
  auto& id = app.context().identity;
  if (op == "name") return call.respond(Answer::of(id.product_name));
  if (op == "version") return call.respond(Answer::of(id.version));
  if (op == "identifier") return call.respond(Answer::of(id.identifier));
  if (op == "supports_multiple_windows") return call.respond(Answer::of(false));
  call.respond(unavailable(op));
}

void window_facility(App& app, Call& call, const std::string& op, const UrlScope*) {
  if (op == "title") {
    if (auto t = app.host().window_title(call.window)) return call.respond(Answer::of(*t));
  } else if (op == "is_visible") {
    if (auto v = app.host().window_visible(call.window)) return call.respond(Answer::of(*v));
  } else if (op == "get_all_windows") {
    return call.respond(Answer::of(app.host().has_window("main") ? json::array({"main"}) : json::array()));
  }
  call.respond(unavailable(op));
}
}  // namespace

std::string autostart_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME")) base = fs::path(home) / ".config";
  else base = "/nonexistent";
  return (base / "autostart" / "quorvel.desktop").string();
}

bool autostart_enable(const std::string& exe) {
  std::error_code ec;
  fs::path p = autostart_path();
  fs::create_directories(p.parent_path(), ec);
  // Quote the program path as desktop entries want it: in double quotes, with
  // the four special characters escaped.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  std::string tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Quorvel.app\nExec=" << quoted
        << " --minimized\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    if (!out) return false;
  }
  fs::rename(tmp, p, ec);
  return !ec;
}

bool autostart_disable() {
  std::error_code ec;
  fs::remove(autostart_path(), ec);
  return !ec;
}

bool autostart_enabled() {
  std::error_code ec;
  return fs::exists(autostart_path(), ec);
}

void register_facilities(Builder& b) {
  b.facility("http", http_facility);
  b.facility("opener", opener_facility);
  b.facility("event", event_facility);
  b.facility("autostart", autostart_facility);
  b.facility("notification", notification_facility);
  b.facility("app", app_facility);
  b.facility("window", window_facility);
  b.facility("updater", updater_facility);
  b.facility("process", [](App& app, Call& call, const std::string& op, const UrlScope*) {
    if (op == "restart") restart_program(app);
    call.respond(unavailable(op));
  });
  b.facility("resources", resources_facility);
}

}  // namespace quorvel::shell
