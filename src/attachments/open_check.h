#pragma once
// Whether a file may be handed to the desktop's program for its type.
//
// The desktop does not open a file by its extension alone: GIO takes the type
// from the name and, where the name leaves it uncertain (no extension, an
// unknown one, invisible characters behind ".exe"), from the first bytes. So
// the check asks GIO the same way the opener will and refuses program and
// installer types by what they are (a Windows program without extension, a
// Web Start or Flatpak file, a shell script), besides the blocked extensions
// of the name as the opener sees it and as the user reads it, and besides
// content that plainly is a program whatever the name says (an ELF or
// Windows program header, an interpreter line). A program under the name of
// a document type is opened as that document, which runs nothing.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::attachments {

// Content types (and every type derived from one of them) that are never opened.
const std::vector<std::string>& program_content_types();

// The type the desktop's opener gives a file of this name and content:
// from the name, and from the first 4 KiB where the name leaves it uncertain.
std::string opener_content_type(const std::string& name, std::string_view bytes);

// True when the type is one of `program_content_types()` or derived from one.
bool is_program_content_type(const std::string& type);

// The open check: `shown` is the name as it came (decoded, before cleaning),
// `name` the cleaned name the copy gets, `bytes` the content.
bool refused_for_opening(std::string_view shown, const std::string& name, std::string_view bytes);

}  // namespace quorvel::attachments
