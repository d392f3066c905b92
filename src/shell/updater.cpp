// The updater facility.
//
// Update manifest (the configured endpoint, "{webHost}/download/update.json"):
//   {
//     "version": "0.23.0",                      semantic version of the new program
//     "notes": "…",                             optional release notes
//     "pub_date": "2026-01-05T10:00:00Z",       optional publication time
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/quorvel-0.23.0-linux-x86_64",   the new program file (https only)
//         "signature": "…"                      the file's minisign signature file, as its text or its base64
//       }
//     }
//   }
// The public key is the build setting "updater.pubkey" of config/app.json: the
// base64 of a minisign public key file. With an empty key every update is refused.
//
// Page protocol:
//   plugin:updater|check                   -> null, or {rid, currentVersion, version, date?, body?, rawJson}
//   plugin:updater|download_and_install    {rid} -> null once the new program file is in place
//     while it runs, the event "updater-download" carries {rid, event, data}:
//       {event: "Started", data: {contentLength?}}, any number of {event: "Progress", data: {chunkLength}},
//       then {event: "Finished", data: {}} when the download is complete (before the signature check)
//   plugin:resources|close                 {rid} -> null; releases the handle
//   plugin:process|restart                 starts the new program file (see restart_program)
// Nothing downloaded is written next to the program, let alone started, before
// its signature has been verified; the file then replaces the program in one rename.
//
// Test overrides (only with QUORVEL_TEST_HOOKS=1, never in a normal start):
//   QUORVEL_UPDATE_ENDPOINT  the manifest address instead of the configured one
//   QUORVEL_UPDATE_PUBKEY    the public key instead of the build setting
//   QUORVEL_UPDATE_TARGET    the file to replace instead of the running program
// SSL_CERT_FILE, when set, names the certificate authorities to trust (as OpenSSL reads it).
#include "shell/updater.h"
#include "net/curl_late.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/write_all.h"

namespace quorvel::shell {
namespace fs = std::filesystem;
using namespace updater;

namespace {

// Bodies are collected in memory, so these two limits also bound how much memory a manifest or a
// program download can take.
constexpr size_t kManifestLimit = 1u << 20;    // 1 MiB
constexpr size_t kProgramLimit = 512u << 20;   // 512 MiB
constexpr size_t kProgressStep = 64u << 10;    // report progress every 64 KiB

struct PendingUpdate {
  std::string version, url, signature;
};

// Shared by calls on the main thread and jobs on the blocking pool, so the fields are read and
// written under the mutex. Handles count up from 1 and a closed one is not handed out again.
struct UpdaterState {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, PendingUpdate> pending;
  bool installing = false;
  std::optional<std::string> installed;  // the program file that an update replaced
};
UpdaterState& state() {
  static UpdaterState s;
  return s;
}

// An empty result means "no override", whether the hooks are off or the variable is unset or
// empty; callers then fall back to the configured value.
std::string test_override(App& app, const char* name) {
  if (!app.test_hooks()) return {};
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The pointer refers into call.args and is valid only while that object lives unchanged. A raw
// body, a non-object and a missing key all give null.
const json* arg(const Call& call, const char* key) {
  if (call.raw || !call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Splits at LF and drops a CR before it, so both line ending styles parse alike. Trailing blank
// lines are removed because the key and signature parsers insist on an exact line count:
// "a\r\nb\n\n" gives the two lines "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// ---- HTTP (https only, through libcurl) ----

struct Download {
  size_t limit = 0;
  CURL* curl = nullptr;
  std::string body;
  bool started = false, too_large = false, bad_status = false;
  // Bytes received since the last on_progress call.
  size_t unreported = 0;
  std::function<void(std::optional<uint64_t>)> on_start;  // content length, when known
  std::function<void(size_t)> on_progress;
};

// Write callback of libcurl. Returning less than the offered length aborts the transfer, and the
// flag set beforehand tells https_get the real reason. The status is examined when the first body
// bytes arrive, so the text of an error answer is neither collected nor announced through
// on_start.
size_t download_write(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t len = size * n;
  if (!d->started) {
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      d->bad_status = true;
      return 0;
    }
    d->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A declared length over the limit ends the transfer before any byte is kept. The length is -1
    // when the server gives none; then only the running check below applies.
    if (length > 0 && static_cast<uint64_t>(length) > d->limit) {
      d->too_large = true;
      return 0;
    }
    if (d->on_start) d->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }
  if (d->body.size() + len > d->limit) {
    d->too_large = true;
    return 0;
  }
  d->body.append(data, len);
  d->unreported += len;
  // Progress is grouped to limit the number of events. With 16 KiB pieces every fourth call
  // reports 65536 bytes; a rest below the step is left for https_get to report.
  if (d->on_progress && d->unreported >= kProgressStep) {
    d->on_progress(d->unreported);
    d->unreported = 0;
  }
  return len;
}

struct Fetched {
  long status = 0;
  std::string body;
};

// GET of an https address; answers the body of a 2xx answer, or a German reason in error.
std::optional<Fetched> https_get(const std::string& url, const std::string& user_agent, Download& d,
                                 std::string& error) {
  if (!net::load_curl(error)) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "HTTP-Abruf nicht möglich";
    return std::nullopt;
  }
  d.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // The protocol limit is set for redirects separately, so a redirect from https to plain http
  // fails instead of being followed.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A stalled transfer ends after a minute without data; a slow one may take its time.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // This runs on a pool thread, and libcurl must not use signals for its timeouts in a program
  // with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, download_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(curl);
  Fetched out;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  d.curl = nullptr;
  // The flags are read before rc: an abort from the callback surfaces as a general write error,
  // whose text would hide the actual cause.
  if (d.too_large) {
    error = "die Datei ist zu groß";
    return std::nullopt;
  }
  // The second condition covers error answers without a body. The callback does not run for those,
  // so bad_status stays false although the transfer itself succeeded.
  if (d.bad_status || (rc == CURLE_OK && (out.status < 200 || out.status > 299))) {
    error = "HTTP " + std::to_string(out.status);
    return std::nullopt;
  }
  if (rc != CURLE_OK) {
    error = curl_easy_strerror(rc);
    return std::nullopt;
  }
  // Reports the rest below one step, so that the reported chunks add up to the whole body. A 100
  // KiB file arriving in 16 KiB pieces is reported as 64 KiB by the callback and 36 KiB here.
  if (d.on_progress && d.unreported > 0) d.on_progress(d.unreported);
  d.unreported = 0;
  out.body = std::move(d.body);
  return out;
}

// ---- keys and signatures ----

std::optional<std::string> key_text(App& app) {
  // The override comes first, then the build setting. A key of nothing but whitespace counts as
  // absent, which callers answer with kTextNoKey.
  std::string k = test_override(app, "QUORVEL_UPDATE_PUBKEY");
  if (k.empty()) k = app.context().updater.pubkey;
  k = trim(k);
  if (k.empty()) return std::nullopt;
  return k;
}

// `sig` must point to 64 readable bytes; callers check the length first. No digest is named in the
// init call because Ed25519 does its own hashing and takes the message in one piece. Both free
// functions accept null, so a failed context allocation passes through the same clean-up.
bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* sig, std::string_view msg) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Answers the 64 raw digest bytes, not hex text, because these bytes themselves are the signed
// message of a prehashed signature.
std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string program_file() {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  // Linux appends this suffix to the link target once the running file has been removed or
  // replaced. Without cutting it, a second update in the same process would look for "/opt/quorvel
  // (deleted)" instead of "/opt/quorvel".
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

// ---- operations ----

void check(App& app, Call& call) {
  // The key is checked before anything is fetched, so no update is offered that
  // download_and_install would have to refuse for want of a usable key.
  auto key = key_text(app);
  if (!key) return call.respond(Answer::reject(kTextNoKey));
  if (!parse_public_key(*key)) return call.respond(Answer::reject(kTextBadKey));
  std::string endpoint = test_override(app, "QUORVEL_UPDATE_ENDPOINT");
  if (endpoint.empty() && !app.context().updater.endpoints.empty()) endpoint = app.context().updater.endpoints[0];
  if (endpoint.empty()) return call.respond(Answer::reject("Für Updates ist keine Adresse eingerichtet."));
  // The job runs on the blocking pool after this function has returned, so it gets copies of the
  // strings and of the responder instead of references to `call`.
  const std::string current = app.context().identity.version;
  const std::string agent = app.context().identity.product_name + "/" + current;
  auto respond = call.respond;
  boost::asio::post(app.runtime().blocking(), [endpoint, current, agent, respond] {
    Download d;
    d.limit = kManifestLimit;
    std::string error;
    auto got = https_get(endpoint, agent, d, error);
    if (!got) return respond(Answer::reject("Die Suche nach Updates ist fehlgeschlagen: " + error));
    // Parsing without exceptions turns malformed text into a discarded value. That is not an
    // object, so it meets the same rejection as JSON of the wrong shape.
    json manifest = json::parse(got->body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
      return respond(Answer::reject("Die Update-Beschreibung ist ungültig."));
    std::string version = manifest["version"].get<std::string>();
    auto offered = parse_semver(version);
    if (!offered) return respond(Answer::reject("Die Update-Beschreibung nennt keine gültige Version."));
    auto running = parse_semver(current);
    // An equal or older version answers null: for a running 1.2.0 an offered 1.2.0-rc.1 is older.
    // When the running version itself is not a semantic version, the comparison is skipped and the
    // offered one is passed on.
    if (running && compare(*offered, *running) <= 0) return respond(Answer::null());
    const std::string platform = platform_key();
    const json* entry = nullptr;
    if (manifest.contains("platforms") && manifest["platforms"].is_object() &&
        manifest["platforms"].contains(platform))
      entry = &manifest["platforms"][platform];
    if (!entry || !entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string())
      return respond(Answer::reject("Für dieses System (" + platform + ") gibt es kein Update."));
    // Address and signature are kept on this side under the handle. The install call later sends
    // only the rid, so it uses exactly what this check read from the manifest.
    PendingUpdate pending{version, (*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>()};
    uint64_t rid;
    {
      auto& st = state();
      std::lock_guard lock(st.mutex);
      // Each successful check adds its own entry, which stays until the page closes the handle
      // through resources_facility, even after an install.
      rid = st.next++;
      st.pending[rid] = std::move(pending);
    }
    json answer = {{"rid", rid}, {"currentVersion", current}, {"version", version}};
    if (manifest.contains("pub_date") && manifest["pub_date"].is_string()) answer["date"] = manifest["pub_date"];
    if (manifest.contains("notes") && manifest["notes"].is_string()) answer["body"] = manifest["notes"];
    answer["rawJson"] = manifest;
    respond(Answer::of(std::move(answer)));
  });
}

void download_and_install(App& app, Call& call) {
  auto key_txt = key_text(app);
  if (!key_txt) return call.respond(Answer::reject(kTextNoKey));
  auto key = parse_public_key(*key_txt);
  if (!key) return call.respond(Answer::reject(kTextBadKey));
  auto* r = arg(call, "rid");
  // Negative numbers, fractions and strings are rejected here, so the conversion below cannot
  // fail.
  if (!r || !r->is_number_unsigned())
    return call.respond(Answer::reject("Fehlende Angabe `rid` für den Befehl download_and_install"));
  uint64_t rid = r->get<uint64_t>();
  PendingUpdate pending;
  auto& st = state();
  {
    // Looking up the entry and claiming `installing` happen under one lock, so two calls cannot
    // both begin. The entry is copied, which lets the page close the handle during the download
    // without affecting the job.
    std::lock_guard lock(st.mutex);
    auto it = st.pending.find(rid);
    if (it == st.pending.end())
      return call.respond(Answer::reject("Unbekanntes Update: Bitte suchen Sie erneut nach Updates."));
    if (st.installing) return call.respond(Answer::reject("Es wird bereits ein Update installiert."));
    pending = it->second;
    st.installing = true;
  }
  std::string target = test_override(app, "QUORVEL_UPDATE_TARGET");
  if (target.empty()) target = program_file();
  const std::string agent = app.context().identity.product_name + "/" + app.context().identity.version;
  auto respond = call.respond;
  App* a = &app;
  boost::asio::post(app.runtime().blocking(), [a, rid, pending, key = *key, target, agent, respond] {
    // Every way out of this job has to go through `finish`: a path that left `installing` set
    // would make all later installs fail until the program restarts. The flag is cleared before
    // the answer goes out, so the page may try again at once, and the lock is released before the
    // responder runs.
    auto finish = [&](Answer answer) {
      {
        std::lock_guard lock(state().mutex);
        state().installing = false;
      }
      respond(std::move(answer));
    };
    auto event = [&](const char* name, json data) {
      a->emit(kDownloadEvent, json{{"rid", rid}, {"event", name}, {"data", std::move(data)}});
    };
    Download d;
    d.limit = kProgramLimit;
    d.on_start = [&](std::optional<uint64_t> length) {
      json data = json::object();
      if (length) data["contentLength"] = *length;
      event("Started", std::move(data));
    };
    d.on_progress = [&](size_t chunk) { event("Progress", json{{"chunkLength", chunk}}); };
    std::string error;
    auto got = https_get(pending.url, agent, d, error);
    if (!got) return finish(Answer::reject("Das Update konnte nicht geladen werden: " + error));
    // Without body bytes the write callback does not run, so "Started" is sent here to keep it
    // ahead of "Finished".
    if (!d.started) d.on_start(0);  // an empty answer body
    event("Finished", json::object());
    // The downloaded bytes stay in memory until their signature is verified.
    if (auto reason = verify_signature(key, pending.signature, got->body)) return finish(Answer::reject(*reason));
    if (auto reason = replace_file(target, got->body))
      return finish(Answer::reject("Das Update konnte nicht installiert werden: " + *reason));
    {
      // From here on restart_program starts this path. It is recorded only after the replacement
      // succeeded, so a failed install leaves the restart behaviour as it was.
      std::lock_guard lock(state().mutex);
      state().installed = target;
    }
    finish(Answer::null());
  });
}

}  // namespace

// ---- public helpers ----

namespace updater {

// Chosen at compile time and used as the key into the manifest's "platforms" object.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Accepts exactly three numeric parts, with an optional leading v and an optional pre-release.
// "v1.4.0-rc.2+b7" gives 1, 4, 0 and pre "rc.2"; the build part is dropped since it has no say in
// the order.
std::optional<SemVer> parse_semver(std::string_view text) {
  std::string s = trim(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  // The build part goes first because it may contain a hyphen: in "1.0.0+a-b" the hyphen would
  // otherwise be taken for the start of a pre-release.
  if (auto plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  SemVer v;
  if (auto dash = s.find('-'); dash != std::string::npos) {
    v.pre = s.substr(dash + 1);
    s.resize(dash);
    if (v.pre.empty()) return std::nullopt;
    for (char c : v.pre)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return std::nullopt;
    if (v.pre.front() == '.' || v.pre.back() == '.' || v.pre.find("..") != std::string::npos) return std::nullopt;
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = s.find('.', pos);
    std::string part = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Eighteen digits fit into 64 bits, so stoull below cannot overflow and throw.
    if (part.empty() || part.size() > 18) return std::nullopt;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    *parts[i] = std::stoull(part);
    if (i < 2) {
      if (end == std::string::npos) return std::nullopt;
      pos = end + 1;
    } else if (end != std::string::npos) {
      return std::nullopt;
    }
  }
  return v;
}

// Answers -1, 0 or 1 for older, equal or newer. Pre-release text matters only when all three
// numbers are equal.
int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its own pre-releases, so 1.0.0 against 1.0.0-rc.1 gives 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t dot = s.find('.', start);
      out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) return out;
      start = dot + 1;
    }
  };
  // Longer digit runs are treated as text, which keeps stoull below within its range.
  auto numeric = [](const std::string& s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  auto x = split(a.pre), y = split(b.pre);
  // Identifiers are compared pair by pair and the first difference decides. For "rc.2" and "rc.10"
  // the first pair is equal and the second compares 2 with 10 as numbers, giving -1; compared as
  // text, "10" would come first.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    bool nx = numeric(x[i]), ny = numeric(y[i]);
    if (nx && ny) {
      auto p = std::stoull(x[i]), q = std::stoull(y[i]);
      if (p != q) return p < q ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x[i].compare(y[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers match, the longer list is newer: "beta" ranks below "beta.1".
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

// Strict decoding: whitespace is trimmed at the ends but refused inside, and empty text, a length
// that is not a multiple of four or a foreign character gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string s = trim(text);
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A padding sign may stand last, or second to last when the last one is padding too. The
    // length is at least 4 here, so the subtraction cannot wrap.
    bool pad_ok = c == '=' && i >= s.size() - 2 && (i == s.size() - 1 || s[s.size() - 1] == '=');
    if (!std::isalnum(c) && c != '+' && c != '/' && !pad_ok) return std::nullopt;
  }
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off again: "TQ==" decodes to 3
  // bytes, 2 of them padding, leaving the single byte "M".
  size_t pad = (s.back() == '=') + (s.size() > 1 && s[s.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Takes the key file's text, the base64 of that file, or its key line alone. The decoded key line
// has 42 bytes: the algorithm "Ed", 8 bytes of key id and 32 bytes of key.
std::optional<PublicKey> parse_public_key(const std::string& text) {
  std::string t = trim(text);
  std::string key_line;
  if (t.rfind("untrusted comment:", 0) != 0) {
    auto decoded = base64_decode(t);
    if (!decoded) return std::nullopt;
    // The length tells the two base64 forms apart. A key file holds an 18-character prefix and a
    // 56-character key line, so it cannot decode to 42 bytes.
    if (decoded->size() == 42) key_line = t;  // the key line alone
    else t = *decoded;                        // the key file, as the build setting holds it
  }
  if (key_line.empty()) {
    auto lines = lines_of(t);
    if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0) return std::nullopt;
    key_line = lines[1];
  }
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

// Answers nullopt when the signature holds, otherwise the text to show. Two checks must pass: the
// signature over the data, and the global signature over the first signature plus the trusted
// comment.
std::optional<std::string> verify_signature(const PublicKey& key, const std::string& signature, std::string_view data) {
  std::string text = trim(signature);
  if (text.rfind("untrusted comment:", 0) != 0) {
    auto decoded = base64_decode(text);
    if (!decoded) return kTextBadSignature;
    text = *decoded;
  }
  auto lines = lines_of(text);
  const std::string trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0)
    return kTextBadSignature;
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. These lengths are what makes the
  // fixed offsets below and the 64-byte reads in ed25519_verify valid.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return kTextBadSignature;
  std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return kTextBadSignature;
  // The id only allows a clearer message when another key signed the file; whether the data is
  // accepted is decided by the signature checks below.
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) return kTextForeignKey;
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::optional<std::string> digest;
  // "ED" marks a signature over the BLAKE2b-512 digest of the file, "Ed" one over the file itself.
  if (alg == "ED") {
    digest = blake2b512(data);
    if (!digest) return kTextBadSignature;
  }
  if (!ed25519_verify(key.key, sig_bytes, digest ? std::string_view(*digest) : data)) return kTextMismatch;
  // The trusted comment is signed together with the signature; a changed one is refused too.
  std::string signed_comment = sig->substr(10) + lines[2].substr(trusted_prefix.size());
  if (!ed25519_verify(key.key, reinterpret_cast<const unsigned char*>(global->data()), signed_comment))
    return kTextBadSignature;
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::string& target, std::string_view bytes) {
  std::error_code ec;
  // Resolving links first means that a symlinked program keeps its link, and the file behind it is
  // replaced.
  fs::path real = fs::canonical(target, ec);
  if (ec) return "Die Programmdatei " + target + " wurde nicht gefunden.";
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "Die Programmdatei " + real.string() + " ist keine gewöhnliche Datei.";
  // The temporary file sits in the target's own folder because rename works only within one file
  // system. For /opt/app/quorvel the pattern is /opt/app/.quorvel.update-XXXXXX.
  std::string tmpl = (real.parent_path() / ("." + real.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0)
    return "Im Ordner " + real.parent_path().string() + " kann keine Datei angelegt werden (" +
           std::strerror(errno) + ").";
  auto fail = [&](const std::string& what) {
    // The error text is built before close and unlink, as either may overwrite errno.
    std::string reason = what + " (" + std::strerror(errno) + ").";
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return reason;
  };
  if (!write_all(fd, bytes)) return fail("Die neue Programmdatei konnte nicht geschrieben werden");
  // mkostemp creates the file for its owner only and not executable. The old program's permission
  // bits are carried over, without set-user-id, set-group-id or sticky bits.
  if (::fchmod(fd, st.st_mode & 0777) != 0) return fail("Die Rechte der neuen Programmdatei ließen sich nicht setzen");
  // The contents must reach the disk before the rename; otherwise a crash could leave the
  // program's name on an incomplete file.
  if (::fsync(fd) != 0) return fail("Die neue Programmdatei konnte nicht gesichert werden");
  if (::close(fd) != 0) {
    // Linux releases the descriptor even when close reports an error. Marking it as gone keeps
    // `fail` from closing a number that another thread may have received since.
    fd = -1;
    return fail("Die neue Programmdatei konnte nicht geschlossen werden");
  }
  fd = -1;
  // Renaming also works while the program runs: the process keeps the old file open, whereas
  // writing into a running executable would be refused.
  if (::rename(tmpl.c_str(), real.c_str()) != 0) return fail("Die Programmdatei ließ sich nicht ersetzen");
  // Syncing the folder makes the rename itself durable. Its result is not reported, as the new
  // program is already in place by then.
  int dir = ::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace updater

void updater_facility(App& app, Call& call, const std::string& op, const UrlScope*) {
  if (op == "check") return check(app, call);
  if (op == "download_and_install") return download_and_install(app, call);
  call.respond(Answer::reject("Nicht verfügbar: " + op));
}

void resources_facility(App&, Call& call, const std::string& op, const UrlScope*) {
  if (op == "close") {
    // A missing or unknown rid is answered with null as well, so closing a handle twice is no
    // error.
    if (auto* r = arg(call, "rid"); r && r->is_number_unsigned()) {
      std::lock_guard lock(state().mutex);
      state().pending.erase(r->get<uint64_t>());
    }
    return call.respond(Answer::null());
  }
  call.respond(Answer::reject("Nicht verfügbar: " + op));
}

void restart_program(App& app) {
  std::optional<std::string> installed;
  {
    std::lock_guard lock(state().mutex);
    installed = state().installed;
  }
  // execv discards unwritten stdio buffers, hence the flushes before it. It returns only on
  // failure, and control then falls through to app.restart(), the same path as without an update.
  if (installed) {
    // /proc/self/exe still names the replaced program; start the new file by its path.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> args;
    for (auto& a : app.argv()) args.push_back(const_cast<char*>(a.c_str()));
    // The new program expects at least its own name as first argument, and execv needs the null
    // pointer at the end of the list.
    if (args.empty()) args.push_back(const_cast<char*>(installed->c_str()));
    args.push_back(nullptr);
    ::execv(installed->c_str(), args.data());
  }
  app.restart();
}

}  // namespace quorvel::shell
