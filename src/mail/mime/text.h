#pragma once
// Small text helpers the decoders of incoming mail share: Unicode white
// space, hex digits (ASCII case and UTF-8 repair are the shared base/text.h).
// Internal to the mail core (the public surface is
// mime.h); they live here so that the header, charset and summary files and
// the outgoing message builder need no second copy of them.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"

namespace quorvel::mail::mime_text {

// U+FFFD as UTF-8: what every decoder writes for bytes it cannot read.
inline const std::string kReplacement = "\xEF\xBF\xBD";

// Whether a Unicode white-space character starts at byte `i` of a UTF-8
// text; `len` is the length of the sequence there (at least 1, also for a
// malformed one, which is no space).
bool is_space_at(std::string_view s, size_t i, size_t& len);
// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// Splits at runs of Unicode white space and joins the words with one space.
std::string collapse_spaces(std::string_view s);
void replace_all(std::string& s, std::string_view what, std::string_view with);
// UTF-8 bytes as the Encoding Standard's decoder reads them: each malformed
// sequence becomes U+FFFD (the shared to_text_lossy, base/text.h).
inline std::string decode_utf8(std::string_view bytes) { return to_text_lossy(bytes); }
// The value of a hex digit, or -1.
int hex_value(char c);

}  // namespace quorvel::mail::mime_text
