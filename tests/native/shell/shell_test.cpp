// The embedded front end, the application configuration, the policy file and
// the start-up frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib-object.h>

#include <fstream>
#include <regex>

#include "config/assets.h"
#include "shell/hosts.h"
#include "shell/webkit_late.h"
#include "net/curl_late.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
using testing::HasSubstr;

namespace {
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::string first_script_key() {
  for (auto& k : assets::keys())
    if (k.rfind("/assets/", 0) == 0 && k.size() > 3 && k.compare(k.size() - 3, 3, ".js") == 0) return k;
  return {};
}
}  // namespace

TEST(Assets, EveryBuiltFileIsEmbeddedAndFoundByItsKey) {
  std::filesystem::path dist = std::filesystem::path(QUORVEL_SOURCE_DIR) / "web" / "dist";
  size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string key = "/" + std::filesystem::relative(e.path(), dist).generic_string();
    auto bytes = assets::get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_text(e.path())) << key;
  }
  EXPECT_EQ(assets::count(), files);
  EXPECT_FALSE(assets::get("/Index.html"));
  EXPECT_FALSE(assets::get("index.html"));
  EXPECT_FALSE(assets::get("/no/such/file.js"));
}

TEST(Assets, ServingFollowsThePathFallbacksAndSendsThePolicyOnPagesOnly) {
  const std::string policy = build_app_context().csp;
  std::string script = first_script_key();
  ASSERT_FALSE(script.empty());
  struct Case {
    std::string path, key;
    bool csp;
  } cases[] = {
      {"/", "/index.html", true},
      {"", "/index.html", true},
      {"/assets/", "/index.html", true},
      {"/buchen/abc", "/index.html", true},
      {"/umfrage/0123456789abcdef01234567", "/index.html", true},
      {"/index", "/index.html", true},
      {script, script, false},
      {script + "?v=1", script, false},
  };
  for (auto& c : cases) {
    auto s = assets::serve(c.path, policy);
    ASSERT_TRUE(s) << c.path;
    EXPECT_EQ(s->key, c.key) << c.path;
    EXPECT_EQ(s->csp.has_value(), c.csp) << c.path;
  }
  auto page = assets::serve("/", policy);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(assets::serve(script, policy)->content_type, "text/javascript; charset=utf-8");
  // A percent-encoded path is decoded before the lookup.
  std::string encoded = script;
  encoded.replace(encoded.find("/assets/") + 1, 6, "%61ssets");
  EXPECT_EQ(assets::serve(encoded, policy)->key, script);
}

TEST(Assets, MissingFilesOfLoadedKindsAreNotFoundWhileRoutesServeThePage) {
  const std::string policy = build_app_context().csp;
  for (const char* missing : {"/fonts/geist/geist-latin.woff2", "/assets/index-0ld.js", "/assets/x.css", "/bild.png",
                              "/fonts/geist/geist-latin.woff2?v=2"})
    EXPECT_FALSE(assets::serve(missing, policy)) << missing;
  // Routes of the page, also with dots in an id, still get the page.
  for (const char* route : {"/buchen/anna.schmidt", "/umfrage/abc", "/seite.html", "/buchen/x.y.z"}) {
    auto s = assets::serve(route, policy);
    ASSERT_TRUE(s) << route;
    EXPECT_EQ(s->key, "/index.html") << route;
  }
}

TEST(Assets, EveryUrlTheBuiltStyleSheetsNameIsEmbedded) {
  // url(...) in the CSS of the build, fonts included; data:, remote and
  // fragment references need no asset.
  static const std::regex url_re(R"re(url\(\s*['"]?([^'")]+)['"]?\s*\))re");
  size_t sheets = 0;
  for (auto& key : assets::keys()) {
    if (key.size() < 4 || key.compare(key.size() - 4, 4, ".css") != 0) continue;
    ++sheets;
    std::string css = *assets::get(key);
    for (std::sregex_iterator it(css.begin(), css.end(), url_re), end; it != end; ++it) {
      std::string ref = (*it)[1];
      if (ref.rfind("data:", 0) == 0 || ref.rfind("http", 0) == 0 || ref.rfind("#", 0) == 0) continue;
      if (auto q = ref.find_first_of("?#"); q != std::string::npos) ref.resize(q);
      std::string target = ref.front() == '/' ? ref
                                              : (std::filesystem::path(key).parent_path() / ref).lexically_normal().generic_string();
      EXPECT_TRUE(assets::contains(target)) << key << " names " << (*it)[1];
    }
  }
  EXPECT_GT(sheets, 0u);
}

TEST(Assets, PagePolicyCarriesEveryScriptHash) {
  auto ctx = build_app_context();
  auto page = assets::serve("/", ctx.csp);
  ASSERT_TRUE(page && page->csp);
  size_t scripts = 0;
  for (auto& k : assets::keys())
    if (k.size() > 3 && k.compare(k.size() - 3, 3, ".js") == 0) ++scripts;
  auto hashes = assets::script_hashes("/index.html");
  EXPECT_EQ(hashes.size(), scripts);
  static const std::regex hash_re("^'sha256-[A-Za-z0-9+/]{43}='$");
  for (auto& h : hashes) {
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(std::regex_match(h, hash_re)) << h;
    EXPECT_THAT(*page->csp, HasSubstr(h));
  }
  // The hashes belong to script-src and nowhere else.
  auto script_src = page->csp->substr(page->csp->find("script-src"));
  script_src = script_src.substr(0, script_src.find(';'));
  EXPECT_THAT(script_src, HasSubstr("'self' https://accounts.google.com"));
  for (auto& h : hashes) EXPECT_THAT(script_src, HasSubstr(h));
}

TEST(AppConfiguration, IdentityWindowPolicyAndPermissions) {
  auto ctx = build_app_context();
  EXPECT_EQ(ctx.identity.version, "0.22.65");
  EXPECT_EQ(ctx.identity.identifier, "app.quorvel.desktop");
  EXPECT_EQ(ctx.identity.description, "quorvel.app – Desktop-App");
  const WindowConfig* main = ctx.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(ctx.windows.size(), 1u);
  EXPECT_EQ(main->title, "Quorvel.app");
  EXPECT_EQ(std::tie(main->width, main->height, main->min_width, main->min_height), std::make_tuple(1280, 820, 360, 480));
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->create);
  EXPECT_FALSE(main->drag_drop);
  EXPECT_EQ(ctx.csp,
            "default-src 'self'; connect-src 'self' blob: https: wss: http://localhost:* http://127.0.0.1:*; "
            "script-src 'self' https://accounts.google.com; img-src 'self' data: blob: https: http:; "
            "media-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "frame-src 'self' blob: https://app.corvida.de https://web.quorvel.app; worker-src 'self' blob:");
  EXPECT_EQ(ctx.updater.endpoints, std::vector<std::string>{"https://quorvel.app/download/update.json"});
  EXPECT_EQ(ctx.updater.install_mode, "passive");

  EXPECT_EQ(ctx.permissions.entries.size(), 124u);
  EXPECT_EQ(ctx.permissions.scopes.size(), 2u);
  size_t scoped = 0;
  for (auto& [key, p] : ctx.permissions.entries) {
    EXPECT_EQ(p.windows, std::vector<std::string>{"main"}) << key;
    if (p.scope) ++scoped;
  }
  EXPECT_EQ(scoped, 6u);  // five fetch operations and the opener
  const UrlScope* opener = ctx.permissions.scope_of(*ctx.permissions.find("plugin:opener|open_url"));
  ASSERT_TRUE(opener);
  for (const char* ok : {"https://x.example/a", "http://x.example", "mailto:a@b.example", "tel:+4930123"})
    EXPECT_TRUE(opener->admits(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.example/", "/home/a/x.pdf"})
    EXPECT_FALSE(opener->admits(no)) << no;
  const UrlScope* https = ctx.permissions.scope_of(*ctx.permissions.find("plugin:http|fetch"));
  ASSERT_TRUE(https);
  EXPECT_TRUE(https->admits("https://x.example/a"));
  EXPECT_TRUE(https->admits("https://x.example:8443/a"));
  EXPECT_FALSE(https->admits("http://x.example/a"));
}

TEST(AppConfiguration, VersionIsTheFrontEndsVersion) {
  // The page's appVersion is read from the same file at build time (see web/src/version.ts).
  auto app_json = json::parse(read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "app.json"));
  EXPECT_EQ(build_app_context().identity.version, app_json["version"].get<std::string>());
}

TEST(AppConfiguration, BrokenBuildValuesStopTheBuild) {
  std::string app = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "app.json");
  std::string perms = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "permissions.json");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = app;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_THROW(build_app_context_from(with("\"0.22.65\"", "\"0.22\""), perms), std::exception);
  EXPECT_THROW(build_app_context_from(with("http://localhost:5173/", "localhost"), perms), std::exception);
  EXPECT_NO_THROW(build_app_context_from(app, perms));
}

TEST(AppConfiguration, TheGatewayOriginJoinsTheFrameSourcesWhenTheBuildHasOne) {
  std::string app = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "app.json");
  std::string perms = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "permissions.json");
  const std::string empty = "\"gatewayOrigin\": \"\"";
  ASSERT_NE(app.find(empty), std::string::npos);
  std::string with_gateway = app;
  with_gateway.replace(with_gateway.find(empty), empty.size(), "\"gatewayOrigin\": \"https://gw.example.de\"");
  EXPECT_THAT(build_app_context_from(with_gateway, perms).csp,
              HasSubstr("frame-src 'self' blob: https://app.corvida.de https://web.quorvel.app https://gw.example.de; worker-src"));
  EXPECT_THAT(build_app_context_from(app, perms).csp, HasSubstr("https://web.quorvel.app; worker-src"));
}

// ---- policy file ----------------------------------------------------------------

TEST(PolicyFile, SizeLimitAndEncodings) {
  test::TempDir dir;
  auto path = (dir.path / "richtlinie.json").string();
  auto write = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    std::string bytes;
    bool ok;
    json answer;
  } cases[] = {
      {"", true, ""},
      {"{\"a\":1}", true, "{\"a\":1}"},
      {"\xEF\xBB\xBF{}", true, "\xEF\xBB\xBF{}"},
      {"\xFF\xFE", true, ""},
      {std::string("\xFF\xFE{\0}\0", 6), true, "{}"},
      {std::string("\xFF\xFE{\0\xE4\0", 6), true, "{\xC3\xA4"},
      {"\xFF", false, "Richtliniendatei: ungültiges UTF-8"},
      {std::string("\xFE\xFF\0{", 4), false, "Richtliniendatei: ungültiges UTF-8"},
      {std::string("\xFF\xFE{\0}", 5), false, "Richtliniendatei: ungültiges UTF-16"},
      {std::string("\xFF\xFE\x00\xD8", 4), false, "Richtliniendatei: ungültiges UTF-16"},
      {"\xC0\xAF", false, "Richtliniendatei: ungültiges UTF-8"},
      {std::string(65536, 'a'), true, std::string(65536, 'a')},
      {std::string(65537, 'a'), false, "Richtliniendatei zu groß (höchstens 64 KB)"},
  };
  for (auto& c : cases) {
    write(c.bytes);
    bool ok = false;
    json answer = read_policy_file_at(path, ok);
    EXPECT_EQ(ok, c.ok) << c.bytes.size() << " bytes";
    EXPECT_EQ(answer, c.answer) << c.bytes.size() << " bytes";
  }
  bool ok = false;
  EXPECT_TRUE(read_policy_file_at((dir.path / "missing" / "richtlinie.json").string(), ok).is_null());
  EXPECT_TRUE(ok);
  std::filesystem::create_directory(dir.path / "folder.json");
  EXPECT_EQ(read_policy_file_at((dir.path / "folder.json").string(), ok), "Richtliniendatei ist keine Datei");
  EXPECT_FALSE(ok);
}

// ---- start-up frame -----------------------------------------------------------------

TEST(Startup, BuilderAppliesPluginsStateAndHooksInOrder) {
  auto b = make_builder();
  EXPECT_EQ(b.plugin_order(),
            (std::vector<std::string>{"single-instance", "http", "opener", "dialogs", "updater", "process",
                                      "notifications", "autostart", "window-event", "invoke-handler", "setup"}));
}

namespace {
class FailingHost : public shell::Host {
 public:
  std::string kind() const override { return "failing"; }
  std::optional<std::string> create_window(shell::App&, const WindowConfig&) override {
    return std::string("kein Bildschirm");
  }
  bool has_window(const std::string&) const override { return false; }
  void window_unminimize(const std::string&) override {}
  void window_show(const std::string&) override {}
  void window_hide(const std::string&) override {}
  void window_focus(const std::string&) override {}
  std::optional<bool> window_visible(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> window_title(const std::string&) const override { return std::nullopt; }
  void clear_webview_caches(const std::string&) override {}
  void emit(const std::string&, const json&, const std::optional<std::string>&) override {}
  void page_ready(const std::string&) override {}
  int run(shell::App&) override { return 0; }
  void quit(int) override {}
};

void isolate_environment(const test::TempDir& dir) {
  std::filesystem::create_directories(dir.path / "run");
  std::filesystem::permissions(dir.path / "run", std::filesystem::perms::owner_all);
  setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir.path / "run").c_str(), 1);
}
}  // namespace

TEST(StartupDeathTest, WindowCreationFailureIsFatalWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  EXPECT_EXIT(
      {
        isolate_environment(dir);
        auto b = make_builder();
        start(b, std::make_unique<FailingHost>(), build_app_context(), {"quorvel"});
      },
      testing::ExitedWithCode(101), "Quorvel.app konnte nicht gestartet werden: Fenster \"main\": kein Bildschirm");
}

TEST(StartupDeathTest, ConfigurationWithoutWindowMainIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  std::string app = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "app.json");
  std::string perms = read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / "permissions.json");
  app.replace(app.find("\"label\": \"main\""), 15, "\"label\": \"other\"");
  EXPECT_EXIT(
      {
        isolate_environment(dir);
        auto b = make_builder();
        start(b, std::make_unique<FailingHost>(), build_app_context_from(app, perms), {"quorvel"});
      },
      testing::ExitedWithCode(101), "Fenster \"main\" fehlt in der Anwendungskonfiguration");
}

TEST(Opener, HandsOnlyWebMailAndTelephoneAddressesToTheSystem) {
  setenv("QUORVEL_TEST_HOOKS", "1", 1);
  auto app = test::make_test_app();
  unsetenv("QUORVEL_TEST_HOOKS");
  for (const char* url : {"https://x.example/a", "http://x.example/", "mailto:a@b.example", "tel:+49301234"})
    EXPECT_EQ(test::call(*app, "plugin:opener|open_url", {{"url", url}}).kind, Answer::Kind::Json) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://x.example/\r\nX"})
    EXPECT_EQ(test::call(*app, "plugin:opener|open_url", {{"url", url}}).kind, Answer::Kind::Reject) << url;
  EXPECT_EQ(app->opened_urls(), (std::vector<std::string>{"https://x.example/a", "http://x.example/",
                                                           "mailto:a@b.example", "tel:+49301234"}));
}

TEST(Opener, OpensTheWebexAppOnlyWithTheLinkItBuildsFromACheckedAddress) {
  setenv("QUORVEL_TEST_HOOKS", "1", 1);
  auto app = test::make_test_app();
  unsetenv("QUORVEL_TEST_HOOKS");
  const std::pair<const char*, const char*> opened[] = {
      {"ben@example.org", "webexteams://im?email=ben@example.org"},
      {"Ben.Kraus+chat@mail.example.de", "webexteams://im?email=Ben.Kraus%2Bchat@mail.example.de"},
      {"a&space=x@example.org", "webexteams://im?email=a%26space%3Dx@example.org"},
  };
  for (auto& [address, link] : opened)
    EXPECT_EQ(test::call(*app, "plugin:opener|open_webex_im", {{"email", address}}).kind, Answer::Kind::Json) << address;
  for (const char* address : {"", "ben", "ben@localhost", "@example.org", "ben@@example.org", "ben@example.org?x",
                              "ben @example.org", "ben@example.org\r\n", "ben@-x.example", ".ben@example.org",
                              "webexteams://im?space=1", "https://x.example/", "ben@exa_mple.org", "b\xc3\xa9n@example.org"})
    EXPECT_EQ(test::call(*app, "plugin:opener|open_webex_im", {{"email", address}}).kind, Answer::Kind::Reject)
        << address;
  EXPECT_EQ(test::call(*app, "plugin:opener|open_webex_im", {{"url", "webexteams://im?email=ben@example.org"}}).kind,
            Answer::Kind::Reject);
  // The general opener keeps refusing the app's scheme.
  EXPECT_EQ(test::call(*app, "plugin:opener|open_url", {{"url", "webexteams://im?email=ben@example.org"}}).kind,
            Answer::Kind::Reject);
  std::vector<std::string> links;
  for (auto& entry : opened) links.push_back(entry.second);
  EXPECT_EQ(app->opened_urls(), links);
}

TEST(Autostart, EntryStartsTheProgramMinimized) {
  test::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  EXPECT_FALSE(shell::autostart_enabled());
  ASSERT_TRUE(shell::autostart_enable("/opt/Quorvel \"neu\"/quorvel"));
  EXPECT_TRUE(shell::autostart_enabled());
  std::string entry = read_text(shell::autostart_path());
  EXPECT_THAT(entry, HasSubstr("Exec=\"/opt/Quorvel \\\"neu\\\"/quorvel\" --minimized\n"));
  ASSERT_TRUE(shell::autostart_disable());
  EXPECT_FALSE(shell::autostart_enabled());
  unsetenv("XDG_CONFIG_HOME");
}

namespace {
bool maps_library(const std::string& name) {
  return read_text("/proc/self/maps").find(name) != std::string::npos;
}
}  // namespace

// The bridge host and the invoke tool hold the whole core but must not pay for
// WebKit (about 35 MB at load): it is opened only when the gtk host starts.
TEST(WebKitLoading, NotMappedUntilTheGtkHostOpensIt) {
  EXPECT_FALSE(maps_library("libwebkit2gtk")) << "WebKitGTK is linked into the program again";
  EXPECT_FALSE(maps_library("libjavascriptcoregtk"));
  std::string error;
  ASSERT_TRUE(shell::load_webkit(error)) << error;
  EXPECT_TRUE(maps_library("libwebkit2gtk"));
  // A looked-up function is the library's own: its type is registered with GObject.
  auto get_type = reinterpret_cast<GType (*)()>(shell::webkit_symbol("webkit_web_view_get_type"));
  EXPECT_STREQ(g_type_name(get_type()), "WebKitWebView");
}

// libcurl and what only it brings (GnuTLS, LDAP, libssh2 ...) load with the
// first HTTP request, not with every start of the program.
TEST(CurlLoading, NotMappedUntilTheFirstRequestOpensIt) {
  EXPECT_FALSE(maps_library("libcurl")) << "libcurl is linked into the program again";
  std::string error;
  ASSERT_TRUE(net::load_curl(error)) << error;
  EXPECT_TRUE(maps_library("libcurl"));
  auto version = reinterpret_cast<char* (*)()>(net::curl_symbol("curl_version"));
  EXPECT_THAT(std::string(version()), HasSubstr("libcurl/"));
}

// Compositing is turned off only where GL would be emulated on the processor.
TEST(Rendering, GlCountsAsEmulatedWithoutARenderNodeOrWhenSoftwareIsForced) {
  test::TempDir with_gpu, without_gpu;
  std::ofstream(with_gpu.path / "card0").put('x');
  std::ofstream(with_gpu.path / "renderD128").put('x');
  std::ofstream(without_gpu.path / "card0").put('x');
  struct Case {
    std::filesystem::path dir;
    const char* always_software;
    bool emulated;
  } cases[] = {
      {with_gpu.path, nullptr, false},
      {with_gpu.path, "", false},
      {with_gpu.path, "0", false},
      {with_gpu.path, "1", true},
      {without_gpu.path, nullptr, true},
      {with_gpu.path / "missing", nullptr, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::gl_is_emulated(c.dir, c.always_software), c.emulated)
        << c.dir << " " << (c.always_software ? c.always_software : "(unset)");
}
