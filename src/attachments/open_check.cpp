// The open check by type; see open_check.h for why it asks GIO.
#include "attachments/open_check.h"

#include <gio/gio.h>

#include <algorithm>

#include "attachments/names.h"

namespace quorvel::attachments {

namespace {

// The first bytes the opener reads to decide an uncertain type.
constexpr std::size_t kSniffBytes = 4096;

std::string guess(const char* name, std::string_view bytes, bool* uncertain) {
  gboolean unsure = FALSE;
  char* type = g_content_type_guess(name, bytes.empty() ? nullptr : reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &unsure);
  std::string out = type ? type : "";
  g_free(type);
  if (uncertain) *uncertain = unsure != FALSE;
  return out;
}

}  // namespace

const std::vector<std::string>& program_content_types() {
  static const std::vector<std::string> list = {
      // Programs and libraries of this platform; shell, Perl, Python, Ruby and
      // other scripts derive from application/x-executable.
      "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
      "application/x-shellscript", "application/x-csh", "application/x-perl", "application/x-ruby",
      "text/x-python", "text/x-python3", "application/x-desktop", "application/x-java-archive",
      "application/x-java", "application/x-java-jnlp-file",
      // Installers and disk images.
      "application/vnd.flatpak", "application/vnd.flatpak.ref", "application/vnd.flatpak.repo", "application/vnd.snap",
      "application/vnd.appimage", "application/x-iso9660-appimage", "application/vnd.debian.binary-package",
      "application/x-deb", "application/x-rpm", "application/x-cd-image", "application/x-raw-disk-image",
      "application/x-apple-diskimage", "application/vnd.android.package-archive", "application/x-ms-wim",
      // Windows programs, installers, shortcuts, scripts and help files (older and newer names).
      "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable", "application/x-msdownload",
      "application/x-ms-ne-executable", "application/x-dosexec", "application/x-msdos-program", "application/x-msi",
      "application/x-ms-installer", "application/x-ms-shortcut", "application/x-mswinurl", "application/x-bat",
      "application/x-powershell", "text/vbscript", "text/vbscript.encode", "application/vnd.ms-htmlhelp",
  };
  return list;
}

bool is_program_content_type(const std::string& type) {
  if (type.empty()) return false;
  const auto& list = program_content_types();
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& blocked) { return g_content_type_is_a(type.c_str(), blocked.c_str()); });
}

std::string opener_content_type(const std::string& name, std::string_view bytes) {
  bool uncertain = false;
  std::string by_name = guess(name.c_str(), {}, &uncertain);
  if (!uncertain) return by_name;
  return guess(name.c_str(), bytes.substr(0, kSniffBytes), nullptr);
}

bool refused_for_opening(std::string_view shown, const std::string& name, std::string_view bytes) {
  if (is_blocked_extension(name)) return true;
  // The name as the user reads it: "Rechnung.exe" followed by a zero-width space reads as a program.
  if (is_blocked_extension(sanitize_file_name(visible_name(shown)))) return true;
  if (starts_like_program(bytes)) return true;
  return is_program_content_type(opener_content_type(name, bytes));
}

}  // namespace quorvel::attachments
