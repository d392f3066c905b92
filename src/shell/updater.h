#pragma once
// The shell's updater: reads the signed update manifest, downloads the new
// program file for this platform, verifies its minisign signature against the
// configured public key and only then replaces the running program file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvel::shell {

// Facility "updater": check and download_and_install; the separate download and
// install steps are not offered (installing is never split from verifying).
void updater_facility(App& app, Call& call, const std::string& operation, const UrlScope* scope);
// Facility "resources": close releases a handle that the updater's check returned.
void resources_facility(App& app, Call& call, const std::string& operation, const UrlScope* scope);
// Restarts the program; after an installed update the new program file is started.
[[noreturn]] void restart_program(App& app);

namespace updater {

// The event that carries the download's progress to the page.
inline constexpr const char* kDownloadEvent = "updater-download";
// The manifest's key for the program file of this system.
std::string platform_key();

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release identifiers, without the '-'; build metadata is dropped
};
// "1.2.3", "1.2.3-beta.1", "1.2.3+build", with an optional leading "v".
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic version precedence: negative, zero or positive.
int compare(const SemVer& a, const SemVer& b);

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
// A minisign public key: the base64 of a public key file (as the build setting
// holds it), the file's text itself, or its key line alone.
std::optional<PublicKey> parse_public_key(const std::string& text);

// Verifies the text of a minisign signature file (or its base64) over data:
// the signature of the data (plain "Ed" or BLAKE2b-512 prehashed "ED") and the
// global signature over the trusted comment. Answers the German reason on failure.
std::optional<std::string> verify_signature(const PublicKey& key, const std::string& signature, std::string_view data);

// Replaces target atomically with bytes: a new file next to it with the same
// permission bits, written and synced, then renamed over it. Answers the reason on failure.
std::optional<std::string> replace_file(const std::string& target, std::string_view bytes);

std::optional<std::string> base64_decode(std::string_view text);

// Texts the updater refuses with.
inline constexpr const char* kTextNoKey =
    "Updates sind in dieser Version nicht eingerichtet: Es ist kein öffentlicher Schlüssel für die "
    "Prüfung der Signatur hinterlegt. Es wurde nichts installiert.";
inline constexpr const char* kTextBadKey =
    "Der hinterlegte öffentliche Schlüssel für Updates ist ungültig. Es wurde nichts installiert.";
inline constexpr const char* kTextBadSignature =
    "Die Signatur des Updates ist ungültig. Es wurde nichts installiert.";
inline constexpr const char* kTextForeignKey =
    "Das Update ist nicht mit dem Schlüssel dieser App signiert. Es wurde nichts installiert.";
inline constexpr const char* kTextMismatch =
    "Die Signatur passt nicht zur geladenen Datei: Das Update wurde verändert oder beschädigt. Es wurde nichts "
    "installiert.";

}  // namespace updater
}  // namespace quorvel::shell
