// Charsets of incoming mail, decoded the way a browser's TextDecoder does
// (WHATWG Encoding Standard): the label table, UTF-8 and UTF-16 by hand, the
// single-byte encodings through tables made once from ICU, and the East Asian
// decoders as the standard's state machines over ICU's index tables. Kept in
// a file of its own because it is the one large table-driven part of the
// decoders and needs nothing else of them.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <mutex>

#include "mail/mime/mime.h"
#include "mail/mime/text.h"

namespace quorvel::mail {
using namespace mime_text;

// ---- charsets ----
//
// The labels and encodings of the Encoding Standard. UTF-8, UTF-16,
// x-user-defined and the replacement encoding are decoded here (they are a
// few lines each and must follow the standard's error rules exactly); the
// single-byte encodings use tables taken from ICU's converters with the few
// code points where ICU's mapping differs from the standard's index
// corrected; the East Asian encodings run the standard's decoder state
// machines and look their index entries up in ICU's converter tables (`icu`
// names the table of each).

namespace {
// Selects the decoding path in decode_charset. Single goes through a 128-entry table for the upper
// half, Multi through a state machine chosen by name in decode_multi, and the other families are
// decoded without ICU.
enum class Family : uint8_t { Utf8, Utf16Le, Utf16Be, UserDefined, Replacement, Single, Multi };

// One decodable encoding. The name is the canonical one that whatwg_encoding reports and that
// decode_multi and the single-byte fixes compare against, so renaming an entry means changing
// those places too.
struct Encoding {
  const char* name;
  Family family;
  const char* icu;  // ICU converter, where one is used
};

// Two names may share one converter and still need separate entries, because the name is what
// callers get back: iso-8859-8 and iso-8859-8-i decode alike, as do gbk and gb18030. A Single
// entry with a null converter gets the ISO-8859-16 table in single_byte_table, so another encoding
// without a converter would need its own branch there.
const Encoding kEncodings[] = {
    {"utf-8", Family::Utf8, nullptr},
    {"ibm866", Family::Single, "ibm-866"},
    {"iso-8859-2", Family::Single, "ISO-8859-2"},
    {"iso-8859-3", Family::Single, "ISO-8859-3"},
    {"iso-8859-4", Family::Single, "ISO-8859-4"},
    {"iso-8859-5", Family::Single, "ISO-8859-5"},
    {"iso-8859-6", Family::Single, "ISO-8859-6"},
    {"iso-8859-7", Family::Single, "ISO-8859-7"},
    {"iso-8859-8", Family::Single, "ISO-8859-8"},
    {"iso-8859-8-i", Family::Single, "ISO-8859-8"},
    {"iso-8859-10", Family::Single, "ISO-8859-10"},
    {"iso-8859-13", Family::Single, "ISO-8859-13"},
    {"iso-8859-14", Family::Single, "ISO-8859-14"},
    {"iso-8859-15", Family::Single, "ISO-8859-15"},
    {"iso-8859-16", Family::Single, nullptr},  // not in ICU's data: table below
    {"koi8-r", Family::Single, "KOI8-R"},
    {"koi8-u", Family::Single, "KOI8-U"},
    {"macintosh", Family::Single, "macintosh"},
    {"windows-874", Family::Single, "windows-874"},
    {"windows-1250", Family::Single, "windows-1250"},
    {"windows-1251", Family::Single, "windows-1251"},
    {"windows-1252", Family::Single, "windows-1252"},
    {"windows-1253", Family::Single, "windows-1253"},
    {"windows-1254", Family::Single, "windows-1254"},
    {"windows-1255", Family::Single, "windows-1255"},
    {"windows-1256", Family::Single, "windows-1256"},
    {"windows-1257", Family::Single, "windows-1257"},
    {"windows-1258", Family::Single, "windows-1258"},
    {"x-mac-cyrillic", Family::Single, "x-mac-cyrillic"},
    {"gbk", Family::Multi, "gb18030"},
    {"gb18030", Family::Multi, "gb18030"},
    {"big5", Family::Multi, "Big5-HKSCS"},
    {"euc-jp", Family::Multi, "EUC-JP"},
    {"iso-2022-jp", Family::Multi, "ISO_2022,locale=ja,version=0"},
    {"shift_jis", Family::Multi, "windows-31j"},
    {"euc-kr", Family::Multi, "windows-949"},
    {"replacement", Family::Replacement, nullptr},
    {"utf-16be", Family::Utf16Be, nullptr},
    {"utf-16le", Family::Utf16Le, nullptr},
    {"x-user-defined", Family::UserDefined, nullptr},
};
// Also sizes the table and once-flag arrays in single_byte_table, which keep one slot per entry of
// kEncodings.
constexpr size_t kEncodingCount = sizeof(kEncodings) / sizeof(kEncodings[0]);

// Maps one accepted spelling to an Encoding name. The name must match an entry of kEncodings
// exactly, otherwise encoding_by_name finds nothing and the label counts as unknown.
struct Label {
  const char* label;
  const char* name;
};

// The labels are in lower case because encoding_for_label lowers its input before comparing.
// Several labels lead to a wider encoding than they name: "iso-8859-1" and "us-ascii" give
// windows-1252, and "gb2312" gives gbk.
const Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"}, {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"}, {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"}, {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Compares exactly, with no trimming or case folding, so it suits the names stored in kLabels and
// not text from a message. The result points into kEncodings and needs no release.
const Encoding* encoding_by_name(std::string_view name) {
  for (auto& e : kEncodings)
    if (name == e.name) return &e;
  return nullptr;
}

// Trims ASCII white space, lowers the case and scans kLabels, so " Latin1 " finds windows-1252.
// Null means an empty or unknown label, and each caller picks its own fallback.
const Encoding* encoding_for_label(std::string_view label) {
  // The five characters are the standard's ASCII white space, which has form feed but not vertical
  // tab.
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ws(label.back())) label.remove_suffix(1);
  // The longest label in the table has 19 characters, so the limit of 32 loses none and avoids
  // copying and scanning for a very long value.
  if (label.empty() || label.size() > 32) return nullptr;
  std::string l = ascii_lower(label);
  for (auto& entry : kLabels)
    if (l == entry.label) return encoding_by_name(entry.name);
  return nullptr;
}

// ISO-8859-16 from 0xA0 on (0x80 to 0x9F are the C1 controls).
const char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Where ICU's converter tables differ from the standard's indexes.
struct Fix {
  // The Encoding name, not the ICU converter name, since single_byte_table compares it with
  // e.name.
  const char* name;
  // Must be 0x80 or above: the table holds the upper half, and the index is this byte minus 0x80.
  unsigned char byte;
  // 0xFFFD here marks a byte that ICU maps but the standard leaves without a character.
  char16_t cp;
};
// Applied after ICU has filled a table, so an entry here wins over the converter's answer.
const Fix kSingleByteFixes[] = {
    {"koi8-u", 0xAE, 0x045E},       {"koi8-u", 0xBE, 0x040E},       {"windows-874", 0xDB, 0xFFFD},
    {"windows-874", 0xDC, 0xFFFD},  {"windows-874", 0xDD, 0xFFFD},  {"windows-874", 0xDE, 0xFFFD},
    {"windows-874", 0xFC, 0xFFFD},  {"windows-874", 0xFD, 0xFFFD},  {"windows-874", 0xFE, 0xFFFD},
    {"windows-874", 0xFF, 0xFFFD},  {"windows-1253", 0xAA, 0xFFFD}, {"windows-1255", 0xCA, 0x05BA},
};

// ICU callback for single_byte_table that writes U+FFFD where a byte has no mapping. Clearing the
// error lets the conversion finish as a success. ICU also calls it on reset and close, when there
// is no input to replace, so nothing may be written then.
void write_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  UChar sub = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

// One index entry of a multi-byte encoding, looked up by decoding its byte
// sequence with an ICU converter: the decoders below follow the standard's
// state machines (how many bytes an error consumes, which byte is read again),
// and ICU supplies the mapping tables.
class IcuIndex {
 public:
  // A converter that can't be opened leaves cnv_ null, and lookup then answers "none" for each
  // sequence, so the text decodes to U+FFFD instead of failing. The STOP callback makes a bad
  // sequence come back as an error rather than as a substitute character.
  explicit IcuIndex(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    cnv_ = ucnv_open(name, &err);
    if (U_FAILURE(err)) cnv_ = nullptr;
    if (cnv_) ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  }
  ~IcuIndex() {
    if (cnv_) ucnv_close(cnv_);
  }
  // The object owns its converter, and a copy would close the same one twice.
  IcuIndex(const IcuIndex&) = delete;
  IcuIndex& operator=(const IcuIndex&) = delete;

  // The code point of exactly this sequence, or none.
  std::optional<char32_t> lookup(std::initializer_list<unsigned char> seq, bool allow_private = true) {
    if (!cnv_) return std::nullopt;
    // Room for the longest sequence looked up here, the four bytes of GB18030. The loop below has
    // no bound of its own, so callers must not pass more.
    char in[4];
    size_t n = 0;
    for (unsigned char b : seq) in[n++] = static_cast<char>(b);
    UChar out[4];
    UErrorCode err = U_ZERO_ERROR;
    // Drops state left by an earlier lookup, so that each sequence is decoded by itself.
    ucnv_reset(cnv_);
    int32_t len = ucnv_toUChars(cnv_, out, 4, in, static_cast<int32_t>(n), &err);
    // One code point takes one or two UTF-16 units. Anything longer means the converter read the
    // bytes as several characters, which is no index entry.
    if (U_FAILURE(err) || len < 1 || len > 2) return std::nullopt;
    char32_t c = out[0];
    if (len == 2) {
      if (!(c >= 0xD800 && c <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF)) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (out[1] - 0xDC00);
    }
    // U+FFFD or the SUB control as a result counts as no entry, so the caller takes its error
    // path, including the second reading of an ASCII trail byte.
    if (c == 0xFFFD || c == 0x1A) return std::nullopt;
    // Big5 and EUC-KR pass false: a private use character in ICU's table is then treated as no
    // entry.
    if (!allow_private && c >= 0xE000 && c <= 0xF8FF) return std::nullopt;
    return c;
  }

 private:
  UConverter* cnv_ = nullptr;
};

// A queue of input bytes with the standard's "prepend": bytes given back are
// read again before the rest.
struct ByteStream {
  explicit ByteStream(std::string_view bytes) : in(bytes) {}
  std::string_view in;
  size_t pos = 0;
  // A stack, so the last byte stored is read first. The decoders here give back at most three
  // bytes at a time.
  unsigned char back[8] = {};
  size_t nback = 0;
  bool next(unsigned char& b) {
    // Bytes given back come before the unread input, and pos does not move for them.
    if (nback) {
      b = back[--nback];
      return true;
    }
    if (pos >= in.size()) return false;
    b = static_cast<unsigned char>(in[pos++]);
    return true;
  }
  // Pushes bytes back so that they are read in the order given.
  void prepend(std::initializer_list<unsigned char> bytes) {
    // Stored from last to first because next() takes from the top: prepend({0x30, 0x41}) stores
    // 0x41, then 0x30, and they are read as 0x30, 0x41.
    for (auto it = std::rbegin(bytes); it != std::rend(bytes); ++it)
      if (nback < sizeof back) back[nback++] = *it;
  }
};

bool ascii(unsigned b) { return b < 0x80; }

// After a lead byte and its trail byte: the pair's code point, or U+FFFD with
// an ASCII trail byte read again on its own.
void end_of_pair(std::string& out, ByteStream& in, std::optional<char32_t> cp, unsigned char trail) {
  if (cp) {
    append_utf8(out, *cp);
    return;
  }
  // An ASCII byte after a broken lead byte may be a real character such as "<" or a line end, so
  // it must not vanish with the error. With Shift_JIS, 0x81 0x31 gives U+FFFD and then "1". A
  // trail byte of 0x80 or above is consumed.
  if (ascii(trail)) in.prepend({trail});
  out += kReplacement;
}

// What a lead byte and its trail byte stand for: a code point, nothing
// (U+FFFD, with an ASCII trail byte read again), or text the pair wrote
// itself (`written`).
struct PairResult {
  // When this is empty and written is false, decode_lead_trail hands the pair to end_of_pair as an
  // error.
  std::optional<char32_t> cp;
  // Set when the pair function has already appended its text, as Big5 does for its two-code-point
  // pairs. Without it the empty cp would add a U+FFFD.
  bool written = false;
};

// The loop the lead-and-trail decoders (Big5, Shift_JIS, EUC-KR) share:
// `single` writes a byte outside a pair, or answers true for a lead byte,
// which then waits for its trail byte; `pair` reads the two. A lead byte at
// the end is U+FFFD.
template <class Single, class Pair>
std::string decode_lead_trail(std::string_view bytes, Single single, Pair pair) {
  ByteStream in(bytes);
  std::string out;
  unsigned lead = 0;
  unsigned char b;
  while (in.next(b)) {
    if (lead) {
      // The lead is cleared before the pair is handled, so that a trail byte given back by
      // end_of_pair is read as a single byte and not as another trail.
      unsigned l = lead;
      lead = 0;
      PairResult r = pair(out, l, b);
      if (!r.written) end_of_pair(out, in, r.cp, b);
      continue;
    }
    if (single(out, b)) lead = b;
  }
  // Zero can stand for "no lead" because both single functions report a lead only for bytes from
  // 0x81 up.
  if (lead) out += kReplacement;
  return out;
}

// jis0208 by pointer, through the Shift_JIS form of the pointer.
std::optional<char32_t> jis0208(IcuIndex& sjis, unsigned pointer) {
  // These pointers are the Shift_JIS lead bytes 0xF0 to 0xF9. decode_shift_jis maps them to
  // private use before it gets here, while EUC-JP and ISO-2022-JP must not take the converter's
  // answer for them.
  if (pointer >= 8836 && pointer <= 10715) return std::nullopt;  // user-defined rows: none in the index
  // Each Shift_JIS lead byte covers 188 trail positions. Pointer 283 gives lead 1 and trail 95,
  // which become the bytes 0x82 0xA0, the hiragana U+3042.
  unsigned lead = pointer / 188, trail = pointer % 188;
  // 0x3B is the last row: it becomes lead byte 0xFC, the highest in Shift_JIS.
  if (lead > 0x3B) return std::nullopt;
  // Lead bytes run from 0x81 to 0x9F and go on at 0xE0, since the gap holds the half-width
  // katakana: 0x1E gives 0x9F and 0x1F gives 0xE0.
  unsigned char l = static_cast<unsigned char>(lead + (lead < 0x1F ? 0x81 : 0xC1));
  // Trail bytes skip 0x7F: 0x3E gives 0x7E and 0x3F gives 0x80.
  unsigned char t = static_cast<unsigned char>(trail + (trail < 0x3F ? 0x40 : 0x41));
  return sjis.lookup({l, t});
}

// Decodes gbk as well. The variables first, second and third hold the pending bytes of a sequence
// of two or four, and zero means not yet read. They fill in order, so the latest one set tells the
// state and is tested first.
std::string decode_gb18030(std::string_view bytes) {
  IcuIndex gb("gb18030");
  ByteStream in(bytes);
  std::string out;
  unsigned first = 0, second = 0, third = 0;
  unsigned char b;
  while (in.next(b)) {
    if (third) {
      // The fourth byte must be a digit. If not, only the first byte is lost and the other three
      // are read again: 0x81 0x30 0x81 0x41 gives U+FFFD, "0", and then the pair 0x81 0x41.
      if (b < 0x30 || b > 0x39) {
        in.prepend({static_cast<unsigned char>(second), static_cast<unsigned char>(third), b});
        first = second = third = 0;
        out += kReplacement;
        continue;
      }
      auto cp = gb.lookup({static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                           static_cast<unsigned char>(third), b});
      // Must come after the lookup, which still needs the three bytes.
      first = second = third = 0;
      if (cp) append_utf8(out, *cp);
      else out += kReplacement;
      continue;
    }
    if (second) {
      if (b >= 0x81 && b <= 0xFE) {
        third = b;
        continue;
      }
      // The second byte was an ASCII digit and is text again once the sequence fails: 0x81 0x30
      // 0x41 gives U+FFFD, "0", "A".
      in.prepend({static_cast<unsigned char>(second), b});
      first = second = 0;
      out += kReplacement;
      continue;
    }
    if (first) {
      // A digit in second place is what tells a four-byte sequence from a pair, whose trail byte
      // starts at 0x40.
      if (b >= 0x30 && b <= 0x39) {
        second = b;
        continue;
      }
      unsigned lead = first;
      first = 0;
      std::optional<char32_t> cp;
      // 0x7F and 0xFF are no trail bytes. Both leave cp empty, and end_of_pair then gives back
      // 0x7F, as ASCII, but not 0xFF.
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) cp = gb.lookup({static_cast<unsigned char>(lead), b});
      end_of_pair(out, in, cp, b);
      continue;
    }
    // Outside a sequence, 0x80 is the euro sign and 0xFF is an error.
    if (ascii(b)) out += static_cast<char>(b);
    else if (b == 0x80) append_utf8(out, 0x20AC);
    else if (b >= 0x81 && b <= 0xFE) first = b;
    else out += kReplacement;
  }
  // However many bytes are pending at the end, the cut sequence yields a single U+FFFD.
  if (first || second || third) out += kReplacement;
  return out;
}

// The single bytes of Big5 and EUC-KR: ASCII as it is, 0x81-0xFE leads a
// pair (true), anything else is replaced.
bool ascii_or_lead_81_fe(std::string& out, unsigned char b) {
  // The result tells decode_lead_trail whether to wait for a trail byte. When it is true nothing
  // has been written yet.
  if (ascii(b)) out += static_cast<char>(b);
  else if (b >= 0x81 && b <= 0xFE) return true;
  else out += kReplacement;
  return false;
}

std::string decode_big5(std::string_view bytes) {
  IcuIndex big5("Big5-HKSCS");
  return decode_lead_trail(
      bytes,
      ascii_or_lead_81_fe,
      [&big5](std::string& out, unsigned l, unsigned char b) -> PairResult {
        // An empty result sends the pair to end_of_pair as an error.
        if (!((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE))) return {};
        // Each lead byte has 157 trail positions, 63 from 0x40 to 0x7E and 94 from 0xA1 to 0xFE.
        // The offset 0x62 closes the gap, so 0xA1 follows as position 63. The bytes 0x88 0x62 give
        // 7 * 157 + 34 = 1133, the first of the special pointers below.
        unsigned pointer = (l - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
        // Four pointers stand for two code points each.
        if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
          // The base letter goes first and the combining mark after it. Pointers 1133 and 1135 are
          // the capital with macron and caron, 1164 and 1166 the small letter with the same marks.
          append_utf8(out, pointer < 1164 ? 0x00CA : 0x00EA);
          append_utf8(out, (pointer == 1133 || pointer == 1164) ? 0x0304 : 0x030C);
          return {std::nullopt, true};
        }
        return {big5.lookup({static_cast<unsigned char>(l), b}, false)};
      });
}

// Uses two converters: two-byte characters go by pointer through the Shift_JIS table in jis0208,
// and three-byte ones starting with 0x8F go straight to ICU's EUC-JP table.
std::string decode_euc_jp(std::string_view bytes) {
  IcuIndex sjis("windows-31j");
  IcuIndex euc("EUC-JP");
  ByteStream in(bytes);
  std::string out;
  unsigned lead = 0;
  bool jis0212 = false;
  unsigned char b;
  while (in.next(b)) {
    // 0x8E leads one half-width katakana: 0xA1 maps to U+FF61 and 0xDF to U+FF9F. This and the
    // 0x8F test must precede the general pair branch, which treats both lead bytes as errors.
    if (lead == 0x8E && b >= 0xA1 && b <= 0xDF) {
      lead = 0;
      append_utf8(out, 0xFF61 - 0xA1 + b);
      continue;
    }
    // The second byte of a three-byte character takes the place of 0x8F as lead, and jis0212
    // remembers that 0x8F came before it. The next byte then completes the character in the branch
    // below.
    if (lead == 0x8F && b >= 0xA1 && b <= 0xFE) {
      jis0212 = true;
      lead = b;
      continue;
    }
    if (lead) {
      unsigned l = lead;
      lead = 0;
      std::optional<char32_t> cp;
      // Each row has 94 cells: 0xA4 0xA2 gives 3 * 94 + 1 = 283, the pointer of U+3042. A lead
      // still at 0x8E or 0x8F fails this test and becomes an error.
      if (l >= 0xA1 && l <= 0xFE && b >= 0xA1 && b <= 0xFE) {
        if (jis0212) cp = euc.lookup({0x8F, static_cast<unsigned char>(l), b});
        else cp = jis0208(sjis, (l - 0xA1) * 94 + b - 0xA1);
      }
      // Cleared on success and on error alike, or the next two-byte character would be looked up
      // in the wrong table.
      jis0212 = false;
      end_of_pair(out, in, cp, b);
      continue;
    }
    if (ascii(b)) out += static_cast<char>(b);
    else if (b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE)) lead = b;
    else out += kReplacement;
  }
  if (lead) out += kReplacement;
  return out;
}

// Escape sequences switch the character set. Here state is what the next byte means, and
// output_state is the set last chosen by a valid escape, to which a broken escape returns. The
// function ends through the returns in the Ascii, Roman, Katakana and LeadByte states; the other
// states move to one of these when the input is over.
std::string decode_iso2022jp(std::string_view bytes) {
  enum State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  IcuIndex sjis("windows-31j");
  ByteStream in(bytes);
  std::string out;
  State state = Ascii, output_state = Ascii;
  // True from a valid escape until the next character or error is handled. It starts false, so an
  // escape at the very beginning is no error.
  bool output = false;
  unsigned lead = 0;
  for (;;) {
    unsigned char b = 0;
    bool more = in.next(b);
    switch (state) {
      case Ascii:
      case Roman:
        if (!more) return out;
        if (b == 0x1B) {
          state = EscapeStart;
        } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
          output = false;
          if (state == Roman && b == 0x5C) append_utf8(out, 0x00A5);
          else if (state == Roman && b == 0x7E) append_utf8(out, 0x203E);
          else out += static_cast<char>(b);
        } else {
          output = false;
          out += kReplacement;
        }
        break;
      case Katakana:
        if (!more) return out;
        if (b == 0x1B) state = EscapeStart;
        else if (b >= 0x21 && b <= 0x5F) {
          output = false;
          // Katakana bytes are seven-bit here: 0x21 maps to U+FF61 and 0x5F to U+FF9F.
          append_utf8(out, 0xFF61 - 0x21 + b);
        } else {
          output = false;
          out += kReplacement;
        }
        break;
      case LeadByte:
        if (!more) return out;
        if (b == 0x1B) state = EscapeStart;
        else if (b >= 0x21 && b <= 0x7E) {
          output = false;
          // The variable serves twice: in TrailByte it is the first byte of a character, in Escape
          // the byte that followed ESC.
          lead = b;
          state = TrailByte;
        } else {
          output = false;
          out += kReplacement;
        }
        break;
      case TrailByte:
        if (!more) {
          state = LeadByte;
          out += kReplacement;
          break;  // the end is read again in the lead byte state
        }
        // An escape inside a character costs one U+FFFD for the lost lead byte, but the escape
        // itself still takes effect.
        if (b == 0x1B) {
          state = EscapeStart;
          out += kReplacement;
        } else if (b >= 0x21 && b <= 0x7E) {
          state = LeadByte;
          // The same pointer as in EUC-JP, with seven-bit bytes: 0x24 0x22 gives 3 * 94 + 1 = 283.
          auto cp = jis0208(sjis, (lead - 0x21) * 94 + b - 0x21);
          if (cp) append_utf8(out, *cp);
          else out += kReplacement;
        } else {
          state = LeadByte;
          out += kReplacement;
        }
        break;
      case EscapeStart:
        if (more && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = Escape;
          break;
        }
        // ESC alone is the error. The byte after it is read again in the restored state, and at
        // the end of input there is no byte to give back.
        if (more) in.prepend({b});
        output = false;
        state = output_state;
        out += kReplacement;
        break;
      case Escape: {
        unsigned l = lead;
        lead = 0;
        // Stays empty when the two bytes after ESC name no known set or the input ended, which
        // leads to the error path below.
        std::optional<State> next;
        if (more && l == 0x28 && b == 0x42) next = Ascii;
        else if (more && l == 0x28 && b == 0x4A) next = Roman;
        else if (more && l == 0x28 && b == 0x49) next = Katakana;
        else if (more && l == 0x24 && (b == 0x40 || b == 0x42)) next = LeadByte;
        if (next) {
          state = output_state = *next;
          // Two escapes with nothing between them yield a U+FFFD, as the standard asks: ESC $ B
          // followed at once by ESC ( B writes one. The switch happens in both cases.
          bool was = output;
          output = true;
          if (was) out += kReplacement;
          break;
        }
        // Both bytes after ESC are printable and become text again: ESC $ A in the Ascii state
        // gives U+FFFD and then "$A".
        if (more) in.prepend({static_cast<unsigned char>(l), b});
        else in.prepend({static_cast<unsigned char>(l)});
        output = false;
        state = output_state;
        out += kReplacement;
        break;
      }
    }
  }
}

std::string decode_shift_jis(std::string_view bytes) {
  IcuIndex sjis("windows-31j");
  return decode_lead_trail(
      bytes,
      [](std::string& out, unsigned char b) {
        // 0x80 is passed through as U+0080, so the test includes it, unlike the ASCII test in the
        // other decoders.
        if (b <= 0x80) append_utf8(out, b);
        else if (b >= 0xA1 && b <= 0xDF) append_utf8(out, 0xFF61 - 0xA1 + b);
        else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return true;
        else out += kReplacement;
        return false;
      },
      [&sjis](std::string&, unsigned l, unsigned char b) -> PairResult {
        // 0x7F is left out as a trail byte, which is why the pointer offset below moves from 0x40
        // to 0x41.
        if (!((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC))) return {};
        // The inverse of the arithmetic in jis0208: 0x82 0xA0 gives 1 * 188 + 95 = 283.
        unsigned pointer = (l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + b - (b < 0x7F ? 0x40 : 0x41);
        // The user-defined rows map straight to private use: 0xF0 0x40 is pointer 47 * 188 = 8836
        // and gives U+E000, and pointer 10715 gives U+E757.
        if (pointer >= 8836 && pointer <= 10715) return {0xE000 - 8836 + pointer};
        return {jis0208(sjis, pointer)};
      });
}

std::string decode_euc_kr(std::string_view bytes) {
  IcuIndex kr("windows-949");
  return decode_lead_trail(
      bytes,
      ascii_or_lead_81_fe,
      [&kr](std::string&, unsigned l, unsigned char b) -> PairResult {
        // The range is wider than the converter's real trail bytes. The lookup rejects the rest,
        // and private use results count as no entry.
        if (b >= 0x41 && b <= 0xFE) return {kr.lookup({static_cast<unsigned char>(l), b}, false)};
        return {};
      });
}

// EUC-KR is the fall-through, so a new Multi entry in kEncodings needs a line of its own here, or
// it would be decoded as Korean.
std::string decode_multi(std::string_view bytes, std::string_view name) {
  if (name == "gbk" || name == "gb18030") return decode_gb18030(bytes);
  if (name == "big5") return decode_big5(bytes);
  if (name == "euc-jp") return decode_euc_jp(bytes);
  if (name == "iso-2022-jp") return decode_iso2022jp(bytes);
  if (name == "shift_jis") return decode_shift_jis(bytes);
  return decode_euc_kr(bytes);
}

using ByteTable = std::array<char16_t, 128>;

// The upper half of a single-byte encoding, made once from ICU.
const ByteTable& single_byte_table(const Encoding& e) {
  // Static storage keeps the returned reference valid after the call. The once flags let several
  // threads ask for the same table while one of them fills it.
  static std::array<ByteTable, kEncodingCount> tables;
  static std::array<std::once_flag, kEncodingCount> once;
  // The position comes from the address, so e must be an element of kEncodings and not a copy.
  size_t index = static_cast<size_t>(&e - kEncodings);
  std::call_once(once[index], [&] {
    ByteTable& t = tables[index];
    if (!e.icu) {
      for (int b = 0; b < 32; ++b) t[b] = static_cast<char16_t>(0x80 + b);
      for (int b = 0; b < 96; ++b) t[32 + b] = kIso885916High[b];
      return;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(e.icu, &err);
    if (cnv) ucnv_setToUCallBack(cnv, write_fffd, nullptr, nullptr, nullptr, &err);
    // Each byte is converted alone. A null converter or a failed conversion leaves U+FFFD in its
    // place, so the table is complete either way.
    for (int b = 0; b < 128; ++b) {
      t[b] = 0xFFFD;
      if (!cnv) continue;
      char byte = static_cast<char>(0x80 + b);
      UChar out[4];
      UErrorCode e2 = U_ZERO_ERROR;
      // Without the reset, a converter that holds a character back to combine it with the next
      // could let one byte affect another.
      ucnv_reset(cnv);
      int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &e2);
      if (U_SUCCESS(e2) && n == 1) t[b] = out[0];
    }
    if (cnv) ucnv_close(cnv);
    // Indexed by byte minus 0x80: the koi8-u fix for 0xAE lands in slot 46.
    for (auto& fix : kSingleByteFixes)
      if (std::strcmp(fix.name, e.name) == 0) t[fix.byte - 0x80] = fix.cp;
  });
  return tables[index];
}

}  // namespace

namespace {
// Reads two bytes at a time and keeps a high surrogate in lead until the next unit shows whether
// it forms a pair.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<char32_t> lead;
  size_t i = 0;
  // Written as i + 1 < size so that empty input does not underflow and an odd last byte is left
  // for the check after the loop.
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead) {
      char32_t l = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // The bytes D8 34 DD 1E in big-endian order give 0x10000 + (0x34 << 10) + 0x11E = U+1D11E.
        append_utf8(out, 0x10000 + ((l - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out += kReplacement;  // the unit is read again below
    }
    // A unit that followed an unpaired high surrogate is judged here too, so a second high
    // surrogate can start a pair of its own.
    if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF) out += kReplacement;
    else append_utf8(out, unit);
  }
  // A waiting surrogate and an odd last byte together give one U+FFFD, not two.
  if (lead || i < bytes.size()) out += kReplacement;
  return out;
}
}  // namespace

// Gives the canonical name for a label, such as "windows-1252" for "latin1", or nothing for an
// unknown one. Unlike decode_charset it does not fall back to UTF-8, so a caller can tell the two
// cases apart.
std::optional<std::string> whatwg_encoding(std::string_view label) {
  if (auto* e = encoding_for_label(label)) return std::string(e->name);
  return std::nullopt;
}

std::string decode_charset(std::string_view bytes, std::string_view label) {
  const Encoding* e = encoding_for_label(label);
  // An unknown or empty label is read as UTF-8.
  if (!e) return decode_utf8(bytes);
  switch (e->family) {
    case Family::Utf8: return decode_utf8(bytes);
    case Family::Utf16Le: return decode_utf16(bytes, false);
    case Family::Utf16Be: return decode_utf16(bytes, true);
    // Input of any length but zero becomes one U+FFFD, because these encodings are not to be
    // decoded at all.
    case Family::Replacement: return bytes.empty() ? std::string() : kReplacement;
    case Family::UserDefined: {
      std::string out;
      // The upper half maps to private use, 0x80 to U+F780 and 0xFF to U+F7FF, so each byte can be
      // recovered from the text.
      for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
      return out;
    }
    case Family::Single: {
      const ByteTable& t = single_byte_table(*e);
      std::string out;
      // A first guess at the size: characters from U+0800 up, such as the euro sign, take three
      // bytes, and the string then grows.
      out.reserve(bytes.size() * 2);
      for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : t[b - 0x80]);
      return out;
    }
    case Family::Multi: return decode_multi(bytes, e->name);
  }
  return decode_utf8(bytes);
}

namespace {
// Whether the bytes are UTF-8, allowing one sequence cut off at the end
// (a preview fetches only the first bytes of a part).
bool utf8_but_for_a_cut_tail(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // The leading bits give the sequence length, and 0 stands for a continuation byte or a value
    // from 0xF8 up. The next line also drops 0xC0 and 0xC1, which could start only overlong forms,
    // and 0xF5 to 0xF7, which lie beyond U+10FFFF.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || (len == 2 && b < 0xC2) || (len == 4 && b > 0xF4)) return false;
    for (size_t k = 1; k < len; ++k) {
      // Reached when the bytes run out inside a sequence: "caf" followed by a lone 0xC3 passes,
      // since the missing byte may lie beyond the fetched part.
      if (i + k >= n) return true;  // cut off at the end
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    if (len == 3) {
      auto c = static_cast<unsigned char>(bytes[i + 1]);
      // 0xE0 with a second byte below 0xA0 is an overlong form, and 0xED with one from 0xA0 up is
      // a surrogate. Neither is valid UTF-8.
      if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c >= 0xA0)) return false;
    } else if (len == 4) {
      auto c = static_cast<unsigned char>(bytes[i + 1]);
      // 0xF0 with a second byte below 0x90 is overlong, and 0xF4 with one from 0x90 up goes past
      // U+10FFFF.
      if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c >= 0x90)) return false;
    }
    i += len;
  }
  return true;
}

bool has_8bit(std::string_view bytes) {
  // The loop variable is unsigned because plain char may be signed, and then no byte would compare
  // as 0x80 or more.
  for (unsigned char b : bytes)
    if (b >= 0x80) return true;
  return false;
}
}  // namespace

// Trusts a known label other than the ASCII ones. Otherwise it tries UTF-8 for 8-bit bytes and
// falls back to windows-1252. The flag is set to true for that fallback and is not touched in the
// other cases, so the caller must start it at false; it may be null.
std::string decode_text_part(std::string_view bytes, std::string_view label, bool* guessed) {
  const Encoding* e = encoding_for_label(label);
  // "us-ascii" declares 7-bit text: 8-bit bytes under it were never declared.
  std::string name = ascii_lower(label);
  // The label is trimmed again because encoding_for_label trims just its own view. An empty or
  // blank label finds no position, and substr would throw on it, hence the test in the next line.
  size_t b = name.find_first_not_of(" \t\r\n"), end = name.find_last_not_of(" \t\r\n");
  name = b == std::string::npos ? std::string() : name.substr(b, end - b + 1);
  bool ascii = name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968";
  // The ASCII labels do have an entry, windows-1252, so e alone can't tell a declared charset from
  // an ASCII one.
  bool declared = e && !ascii;
  // Pure 7-bit text needs no guess. With an ASCII label it goes through the windows-1252 table,
  // with an unknown one through UTF-8, and ASCII comes out the same.
  if (declared || !has_8bit(bytes)) return decode_charset(bytes, label);
  // UTF-8 is tested first because windows-1252 accepts nearly any bytes and would hide it: 0xC3
  // 0xA9 is one letter in UTF-8 but two characters in windows-1252.
  if (utf8_but_for_a_cut_tail(bytes)) return decode_utf8(bytes);
  if (guessed) *guessed = true;
  return decode_charset(bytes, "windows-1252");
}

}  // namespace quorvel::mail
