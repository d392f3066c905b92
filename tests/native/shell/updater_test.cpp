// The updater against a local HTTPS server (https_server.h) and minisign key
// pairs made for each run: only a newer, correctly signed program file
// replaces the program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "https_server.h"
#include "shell/updater.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;
namespace fs = std::filesystem;
namespace up = quorvel::shell::updater;

namespace {

std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- minisign keys and signatures, made with OpenSSL ----

struct SigningKey {
  EVP_PKEY* pkey = nullptr;
  std::string id;  // 8 bytes
  SigningKey() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    id.resize(8);
    RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 8);
  }
  ~SigningKey() { EVP_PKEY_free(pkey); }
  SigningKey(const SigningKey&) = delete;

  std::string raw_sign(std::string_view msg) const {
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  // The build setting's form: base64 of the public key file.
  std::string public_setting() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &len);
    std::string line = b64("Ed" + id + std::string(reinterpret_cast<char*>(raw), len));
    return b64("untrusted comment: minisign public key test\n" + line + "\n");
  }
  // The text of a minisign signature file over data.
  std::string sign(std::string_view data, bool prehashed, const std::string& comment = "timestamp:1 file:quorvel") const {
    std::string msg(data);
    if (prehashed) {
      unsigned char h[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
      msg.assign(reinterpret_cast<char*>(h), n);
    }
    std::string sig = raw_sign(msg);
    std::string global = raw_sign(sig + comment);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + comment + "\n" + b64(global) + "\n";
  }
};

// A host that records the events the updater sends to the page.
class EventHost : public shell::Host {
 public:
  std::mutex mutex;
  std::vector<json> events;
  std::string kind() const override { return "events"; }
  std::optional<std::string> create_window(shell::App&, const WindowConfig&) override { return std::nullopt; }
  bool has_window(const std::string& l) const override { return l == "main"; }
  void window_unminimize(const std::string&) override {}
  void window_show(const std::string&) override {}
  void window_hide(const std::string&) override {}
  void window_focus(const std::string&) override {}
  std::optional<bool> window_visible(const std::string&) const override { return true; }
  std::optional<std::string> window_title(const std::string&) const override { return "Quorvel.app"; }
  void clear_webview_caches(const std::string&) override {}
  void emit(const std::string& e, const json& p, const std::optional<std::string>&) override {
    std::lock_guard lock(mutex);
    if (e == up::kDownloadEvent) events.push_back(p);
  }
  void page_ready(const std::string&) override {}
  int run(shell::App&) override { return 0; }
  void quit(int) override {}
};

std::string program_bytes(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return s;
}

// A web root with a manifest, the program file to replace and the server; the
// application is built with the test overrides pointing at them.
struct UpdaterFixture {
  test::TempDir tmp;
  fs::path root, target;
  std::unique_ptr<test::HttpsServer> server;
  SigningKey key;
  EventHost* host = nullptr;
  std::unique_ptr<shell::App> app;
  const std::string old_program = "#!/bin/sh\necho old\n";

  UpdaterFixture() {
    root = tmp.path / "www";
    fs::create_directories(root / "download");
    fs::create_directories(tmp.path / "bin");
    target = tmp.path / "bin" / "quorvel";
    write_file(target, old_program);
    chmod(target.c_str(), 0755);
    server = std::make_unique<test::HttpsServer>(tmp.path, root);
    setenv("QUORVEL_TEST_HOOKS", "1", 1);
    setenv("SSL_CERT_FILE", (tmp.path / "ca.pem").c_str(), 1);
    setenv("QUORVEL_UPDATE_ENDPOINT", server->url("/download/update.json").c_str(), 1);
    setenv("QUORVEL_UPDATE_PUBKEY", key.public_setting().c_str(), 1);
    setenv("QUORVEL_UPDATE_TARGET", target.c_str(), 1);
  }
  ~UpdaterFixture() {
    for (auto* name : {"QUORVEL_TEST_HOOKS", "SSL_CERT_FILE", "QUORVEL_UPDATE_ENDPOINT", "QUORVEL_UPDATE_PUBKEY",
                       "QUORVEL_UPDATE_TARGET"})
      unsetenv(name);
  }
  shell::App& start() {
    auto h = std::make_unique<EventHost>();
    host = h.get();
    app = test::make_test_app(std::move(h));
    return *app;
  }
  void publish(const std::string& version, const std::string& file, const std::string& signature,
               std::optional<std::string> url = std::nullopt) {
    write_file(root / "download" / "quorvel-new", file);
    json manifest = {{"version", version},
                     {"notes", "Neu: schnellere Suche"},
                     {"pub_date", "2026-01-05T10:00:00Z"},
                     {"platforms",
                      {{up::platform_key(),
                        {{"url", url.value_or(server->url("/download/quorvel-new"))}, {"signature", signature}}}}}};
    write_file(root / "download" / "update.json", manifest.dump());
  }
  std::vector<std::string> bin_files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<json> events() {
    std::lock_guard lock(host->mutex);
    return host->events;
  }
};

std::string text_of(const Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

}  // namespace

TEST(Updater, InstallsANewerSignedVersionWithProgress) {
  struct Case {
    const char* name;
    bool prehashed, base64_signature;
  };
  for (auto c : {Case{"prehashed signature as text", true, false}, Case{"plain signature as base64", false, true}}) {
    SCOPED_TRACE(c.name);
    UpdaterFixture f;
    auto& app = f.start();
    std::string program = program_bytes(300 * 1024, c.prehashed ? 7 : 9);
    std::string sig = f.key.sign(program, c.prehashed);
    f.publish("0.23.0", program, c.base64_signature ? b64(sig) : sig);

    Answer found = test::call(app, "plugin:updater|check");
    ASSERT_EQ(found.kind, Answer::Kind::Json) << text_of(found);
    EXPECT_EQ(found.value["version"], "0.23.0");
    EXPECT_EQ(found.value["currentVersion"], app.context().identity.version);
    EXPECT_EQ(found.value["body"], "Neu: schnellere Suche");
    EXPECT_EQ(found.value["date"], "2026-01-05T10:00:00Z");
    ASSERT_TRUE(found.value["rid"].is_number_unsigned());
    EXPECT_EQ(read_file(f.target), f.old_program) << "a check installs nothing";

    Answer done = test::call(app, "plugin:updater|download_and_install", {{"rid", found.value["rid"]}});
    ASSERT_EQ(done.kind, Answer::Kind::Json) << text_of(done);
    EXPECT_EQ(read_file(f.target), program);
    struct stat st{};
    stat(f.target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_THAT(f.bin_files(), testing::ElementsAre("quorvel"));

    auto events = f.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], program.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    uint64_t received = 0;
    size_t progress = 0;
    for (auto& e : events) {
      EXPECT_EQ(e["rid"], found.value["rid"]);
      if (e["event"] == "Progress") {
        received += e["data"]["chunkLength"].get<uint64_t>();
        ++progress;
      }
    }
    EXPECT_EQ(received, program.size());
    EXPECT_GT(progress, 1u);

    // A released handle is gone.
    EXPECT_EQ(test::call(app, "plugin:resources|close", {{"rid", found.value["rid"]}}).kind, Answer::Kind::Json);
    Answer again = test::call(app, "plugin:updater|download_and_install", {{"rid", found.value["rid"]}});
    EXPECT_EQ(again.kind, Answer::Kind::Reject);
  }
}

TEST(Updater, RefusesWhatIsNotSignedByItsKeyAndInstallsNothing) {
  SigningKey other;
  const std::string program = program_bytes(20000, 3);
  struct Case {
    const char* name;
    std::function<void(UpdaterFixture&)> publish;
    std::string text;
  };
  std::vector<Case> cases = {
      {"a tampered file",
       [&](UpdaterFixture& f) {
         std::string tampered = program;
         tampered[1234] ^= 1;
         f.publish("0.23.0", tampered, f.key.sign(program, true));
       },
       up::kTextMismatch},
      {"a tampered file, plain signature",
       [&](UpdaterFixture& f) { f.publish("0.23.0", program + "x", f.key.sign(program, false)); },
       up::kTextMismatch},
      {"signed by another key",
       [&](UpdaterFixture& f) { f.publish("0.23.0", program, other.sign(program, true)); }, up::kTextForeignKey},
      {"another key under this key's id",
       [&](UpdaterFixture& f) {
         other.id = f.key.id;
         f.publish("0.23.0", program, other.sign(program, true));
       },
       up::kTextMismatch},
      {"a changed trusted comment",
       [&](UpdaterFixture& f) {
         std::string sig = f.key.sign(program, true, "timestamp:1 file:quorvel");
         sig.replace(sig.find("file:quorvel"), 12, "file:quorvex");
         f.publish("0.23.0", program, sig);
       },
       up::kTextBadSignature},
      {"no signature file", [&](UpdaterFixture& f) { f.publish("0.23.0", program, "kein Signaturtext"); },
       up::kTextBadSignature},
      {"a plain http address",
       [&](UpdaterFixture& f) {
         f.publish("0.23.0", program, f.key.sign(program, true),
                   "http://127.0.0.1:" + std::to_string(f.server->port) + "/download/quorvel-new");
       },
       "Das Update konnte nicht geladen werden: "},
      {"a missing file",
       [&](UpdaterFixture& f) {
         f.publish("0.23.0", program, f.key.sign(program, true), f.server->url("/download/fehlt"));
       },
       "Das Update konnte nicht geladen werden: HTTP 404"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture f;
    auto& app = f.start();
    c.publish(f);
    Answer found = test::call(app, "plugin:updater|check");
    ASSERT_EQ(found.kind, Answer::Kind::Json) << text_of(found);
    Answer done = test::call(app, "plugin:updater|download_and_install", {{"rid", found.value["rid"]}});
    ASSERT_EQ(done.kind, Answer::Kind::Reject);
    EXPECT_THAT(text_of(done), testing::StartsWith(c.text));
    EXPECT_EQ(read_file(f.target), f.old_program);
    EXPECT_THAT(f.bin_files(), testing::ElementsAre("quorvel")) << "no file is left next to the program";
  }
}

TEST(Updater, OffersOnlyNewerVersionsForThisSystem) {
  UpdaterFixture f;
  auto& app = f.start();
  const std::string program = "neu";
  for (const char* version : {"0.22.65", "0.22.64", "0.22.65-rc.1", "v0.9.99"}) {
    SCOPED_TRACE(version);
    f.publish(version, program, f.key.sign(program, true));
    Answer a = test::call(app, "plugin:updater|check");
    ASSERT_EQ(a.kind, Answer::Kind::Json) << text_of(a);
    EXPECT_TRUE(a.value.is_null());
  }
  // A newer version without a file for this system.
  write_file(f.root / "download" / "update.json",
             json{{"version", "0.23.0"}, {"platforms", {{"windows-x86_64", {{"url", "x"}, {"signature", "y"}}}}}}.dump());
  Answer missing = test::call(app, "plugin:updater|check");
  EXPECT_EQ(missing.kind, Answer::Kind::Reject);
  EXPECT_EQ(text_of(missing), "Für dieses System (" + up::platform_key() + ") gibt es kein Update.");
  write_file(f.root / "download" / "update.json", "{\"version\": 7}");
  EXPECT_EQ(text_of(test::call(app, "plugin:updater|check")), "Die Update-Beschreibung ist ungültig.");
}

TEST(Updater, RefusesEverythingWithoutAConfiguredKey) {
  UpdaterFixture f;
  const std::string program = "neu";
  f.publish("0.23.0", program, f.key.sign(program, true));
  // The build setting is empty; the key override counts only with the test hooks on.
  unsetenv("QUORVEL_TEST_HOOKS");
  auto& app = f.start();
  ASSERT_TRUE(app.context().updater.pubkey.empty());
  for (const char* op : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
    Answer a = test::call(app, op, {{"rid", 1}});
    EXPECT_EQ(a.kind, Answer::Kind::Reject);
    EXPECT_EQ(text_of(a), up::kTextNoKey);
  }
  EXPECT_EQ(read_file(f.target), f.old_program);
}

TEST(Updater, SemanticVersionOrder) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  for (auto c : std::vector<Case>{{"0.22.100", "0.22.65", 1},
                                  {"0.22.65", "0.22.65", 0},
                                  {"v1.0.0", "1.0.0", 0},
                                  {"1.0.0+build.7", "1.0.0", 0},
                                  {"1.0.0-rc.1", "1.0.0", -1},
                                  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                  {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                                  {"1.0.0-beta.2", "1.0.0-beta.11", -1},
                                  {"1.0.0-rc.1", "0.99.0", 1}}) {
    auto a = up::parse_semver(c.a), b = up::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(up::compare(*a, *b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(up::compare(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1.2.3.4", "1.2.3-", "1.2.3-a..b", "eins"})
    EXPECT_FALSE(up::parse_semver(bad)) << bad;
}

TEST(Updater, ReadsThePublicKeyInEachForm) {
  SigningKey key;
  std::string file = *up::base64_decode(key.public_setting());
  std::string line = file.substr(file.find('\n') + 1);
  line.pop_back();
  for (const std::string& form : {key.public_setting(), file, line}) {
    auto parsed = up::parse_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(std::string(parsed->id.begin(), parsed->id.end()), key.id);
  }
  for (const std::string& bad : {std::string("RWQ"), b64("untrusted comment: x\nAAAA\n"), b64(std::string(42, 'x'))})
    EXPECT_FALSE(up::parse_public_key(bad)) << bad;
}

// The signatures of the real minisign tool, where it is installed.
TEST(Updater, VerifiesSignaturesOfTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  test::TempDir tmp;
  auto p = [&](const char* name) { return (tmp.path / name).string(); };
  write_file(p("program"), program_bytes(5000, 1));
  std::string gen = "minisign -G -W -p " + p("key.pub") + " -s " + p("key.sec") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  auto key = up::parse_public_key(b64(read_file(p("key.pub"))));
  ASSERT_TRUE(key);
  for (const char* flags : {"", "-l"}) {
    SCOPED_TRACE(*flags ? "legacy" : "prehashed");
    std::string sign = std::string("minisign -S ") + flags + " -s " + p("key.sec") + " -m " + p("program") +
                       " -x " + p("program.minisig") + " -t 'quorvel test' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    std::string sig = read_file(p("program.minisig"));
    EXPECT_EQ(up::verify_signature(*key, sig, read_file(p("program"))), std::nullopt);
    EXPECT_EQ(up::verify_signature(*key, b64(sig), read_file(p("program"))), std::nullopt);
    EXPECT_EQ(up::verify_signature(*key, sig, read_file(p("program")) + "!"), std::optional<std::string>(up::kTextMismatch));
  }
}
