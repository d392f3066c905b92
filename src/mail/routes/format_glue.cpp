// The message-format code (header decoding, summaries, previews) as the
// summary fetch of the delta and search routes uses it by default. It sits
// with the routes, the one place that knows both the MIME layer and the
// summary fetch, so that neither of those needs the other.
#include "mail/message_id.h"
#include "mail/mime/mime.h"
#include "mail/routes/summary_fetch.h"

namespace quorvel::mail {
namespace {
// A message that is not multipart has its text in part "1".
TextPart to_text_part(const TextPartRef& r) {
  return TextPart{r.part.empty() ? "1" : r.part, r.encoding, r.charset, r.html};
}
TextPartRef to_ref(const TextPart& p) { return TextPartRef{p.part, p.encoding, p.charset, p.html}; }

}  // namespace

MessageFormat full_message_format() {
  MessageFormat f;
  f.build_summary = [](const FetchedSummary& in) {
    SummaryInput s;
    s.uid = in.uid;
    s.seen = in.seen;
    s.flagged = in.flagged;
    s.internal_date = in.internal_date;
    if (in.header) s.header_bytes = *in.header;
    s.body_structure = in.structure;
    s.preview = in.preview;
    return build_summary(s);
  };
  f.find_text_part = [](const imap::BodyStructure& root) -> std::optional<TextPart> {
    std::optional<TextPartRef> html;
    auto plain = find_text_part(root, "", html);
    if (plain) return to_text_part(*plain);
    if (html) return to_text_part(*html);
    return std::nullopt;
  };
  f.preview_text = [](const std::string& bytes, const TextPart& part, size_t max_chars) {
    return preview_text(bytes, to_ref(part), max_chars);
  };
  f.unfold_header_lines = [](const std::string& text) { return unfold_header_lines(text); };
  f.message_id_list = [](const std::string& value) { return message_id_list(value); };
  return f;
}

}  // namespace quorvel::mail
