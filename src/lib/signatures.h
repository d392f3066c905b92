#pragma once
// Installed mail signatures: the HTML files of the signature folder, decoded and
// with their local pictures inlined as data: addresses, for the page's signature
// library. The folder is $QUORVEL_SIGNATURES_DIR when set, else
// $XDG_CONFIG_HOME/quorvel/signatures, else ~/.config/quorvel/signatures.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/args.h"
#include "shell/shell.h"

namespace quorvel::signatures {

struct MailSignature {
  std::string name;  // the file name without its last extension
  std::string html;  // the decoded file with its local pictures inlined
};

inline constexpr size_t kMaxEntries = 50;
inline constexpr uintmax_t kMaxFileBytes = 2'097'152;
inline constexpr uintmax_t kMaxPictureBytes = 1'048'576;

// The signature folder as configured; nullopt when no home or config folder is known.
std::optional<std::filesystem::path> signature_folder();

// An entry name with the extension htm or html in any letter case.
bool is_signature_file(const std::filesystem::path& name);

// The file's text: UTF-8 after a BOM, UTF-16LE after FF FE, else UTF-8 when valid,
// else Windows-1252. Never fails; bad sequences become U+FFFD.
std::string decode_signature_file(std::string_view bytes);
std::string decode_windows1252(std::string_view bytes);

// Replaces every src= value naming a picture inside `canonical_folder` by a data: address.
std::string inline_signature_images(const std::string& text, const std::filesystem::path& canonical_folder);

// Answers the signatures of a folder in name order, or "Signaturordner nicht lesbar: ...".
// A missing folder answers the empty list.
std::variant<std::vector<MailSignature>, std::string> list_signatures_in(const std::optional<std::filesystem::path>& folder);

nlohmann::ordered_json write_signature(const MailSignature& s);

shell::Answer list_mail_signatures_body(shell::App&, shell::Call&, const Args&);

}  // namespace quorvel::signatures
