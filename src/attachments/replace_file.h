#pragma once
// Writing the file the user chose in the save dialog without ever writing
// anywhere else.
//
// The chosen name may be a symbolic link: planted earlier (an extracted
// archive), or swapped in between the dialog's overwrite question and the
// write. Opening it by name for writing would follow the link and change its
// target outside the chosen folder, or create that target when the link
// dangles. So the bytes go into a new file of the chosen folder (created
// exclusively, never through a link) and that file is renamed over the chosen
// name: a rename replaces the directory entry itself and never follows a link
// at the target. A chosen name that already is a link, or anything else that
// is no plain file (a folder, a pipe, a device), is refused with a German
// text before anything is written.
#include <string>
#include <string_view>

namespace quorvel::attachments {

// Writes `bytes` to `path` as described above. A replaced file keeps its
// permission bits without any execute bit; a new one gets the usual ones
// (0666 less the umask). The written file carries the download mark.
// False with a German `error` on failure; no temporary file is left behind.
bool write_replacing(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace quorvel::attachments
