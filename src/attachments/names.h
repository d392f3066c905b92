#pragma once
// File names from the page: reading the "x-file-name" header, cleaning names
// before anything is written, and the types that are never opened directly.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::attachments {

// Lower-case extensions that are never opened with their program: Windows
// programs, scripts, installers, shortcuts and disk images, and what runs on
// this platform (desktop entries, shell scripts, self-extracting installers,
// AppImages, Java programs and Web Start files, Flatpak and Snap installs,
// Python programs, packages).
const std::vector<std::string>& blocked_extensions();

// The name from the first "x-file-name" header, percent-decoded and read as UTF-8
// (invalid sequences become U+FFFD). Empty when there is no header or its value
// holds a byte other than visible ASCII or tab.
std::string read_file_name_header(const std::map<std::string, std::string>& headers);

// One harmless file name: the last path component, reserved, control and
// invisible characters (format characters such as zero-width spaces and the
// byte-order mark, every bidi control, other default-ignorable code points)
// replaced by "_", no leading or trailing dots and blanks, reserved
// device names prefixed with "_", at most 150 characters. Never empty
// ("Anhang" when nothing is left).
std::string sanitize_file_name(std::string_view name);

// True when the name's extension (the text after its last dot, trailing dots and
// blanks ignored, lower-cased) is one of `blocked_extensions()`.
bool is_blocked_extension(std::string_view name);

// True when the bytes start like a program: an ELF header, an interpreter line
// ("#!") or a Windows program (an "MZ" header pointing to a "PE" header).
// Such files are refused whatever their name says.
bool starts_like_program(std::string_view bytes);

// The name as a reader sees it: the invisible characters above removed.
std::string visible_name(std::string_view name);

// The name of a local editing copy: separators, reserved, control and
// invisible characters replaced by "_", white space trimmed, "Dokument" when empty, at most 150 characters.
std::string local_edit_file_name(std::string_view name);

// What the save dialog is prepared with for a cleaned name.
struct SaveDialogFilter {
  std::string label;    // the extension in capital letters
  std::string pattern;  // a case-insensitive glob for that extension
};
// A filter only for an extension of 1 to 10 ASCII letters and digits.
std::optional<SaveDialogFilter> save_dialog_filter(std::string_view sanitized_name);

}  // namespace quorvel::attachments
