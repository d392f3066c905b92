/*
 * Stores each mail send as a file and answers from the files whether a Message-ID is pending,
 * accepted or damaged. write_send_record turns a record into text with format_send_record and
 * renames it into place; read_record_file goes back through parse_send_record and then checks the
 * file name and the message against the parsed fields. The state lives only in the file suffix,
 * not in the text, so mark_send_accepted can switch it with a rename. The folder path is shared
 * under dir_mutex and copied by each operation at its start; until set_send_record_dir has
 * supplied one, writes return false and lookups find nothing.
 */
#include "mail/smtp/send_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "mail/message_id.h"
#include "mail/smtp/smtp.h"

namespace quorvel::mail {
namespace fs = std::filesystem;

namespace {
// Compared as a whole line on reading, so changing this text makes existing records count as
// damaged.
constexpr const char* kMagic = "quorvel-send 1";
constexpr const char* kAccepted = ".send";
constexpr const char* kPending = ".pending";
constexpr const char* kDamaged = ".damaged";

std::mutex dir_mutex;
// Callers hold dir_mutex while they use the returned reference.
std::optional<fs::path>& dir_slot() {
  static std::optional<fs::path> dir;
  return dir;
}

std::string hex_sha256(const std::string& s) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xAF becomes "af", so the 32 bytes of SHA-256 give 64 characters.
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

std::string record_stem(const std::string& account_key, const std::string& message_id) {
  // The NUL keeps the two parts apart: without it "ab" + "c" and "a" + "bc" would hash alike. It
  // is built with a count because a "\0" literal would append nothing.
  return hex_sha256(account_key + std::string(1, '\0') + message_id);
}

const char* suffix_of(SendState state) { return state == SendState::Pending ? kPending : kAccepted; }

bool is_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The Message-ID header of the message's header block, as written by the builder.
bool carries_message_id(const std::string& bytes, const std::string& id) {
  // Only the part before the first empty line is searched, so a Message-ID quoted in the body, as
  // in a forwarded mail, does not count.
  size_t end = bytes.find("\r\n\r\n");
  std::string head = bytes.substr(0, end == std::string::npos ? bytes.size() : end);
  // Positions found in the lowered text are used in head as well, so lowering has to keep the
  // length. The id itself is compared in its original case.
  const std::string lowered = ascii_lower(head);
  for (size_t at = lowered.find("message-id:"); at != std::string::npos; at = lowered.find("message-id:", at + 1)) {
    // The name has to begin a header line; in "X-Message-ID:" the two characters before the match
    // are "X-", not a line break, and the search goes on.
    if (at != 0 && lowered.compare(at - 2, 2, "\r\n") != 0) continue;
    size_t value = at + 11;
    while (value < head.size() && (head[value] == ' ' || head[value] == '\t')) ++value;
    if (head.compare(value, id.size(), id) == 0) return true;
  }
  return false;
}

// A rename or unlink changes the directory, not the file's data, so it needs a sync of its own to
// outlast a power loss.
void sync_dir(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// An unreadable record goes out of the way under "<name>.damaged", so it is
// reported once and never read again; its Message-ID then counts as pending.
void set_aside(const fs::path& file, const char* why) {
  fs::path aside = file;
  aside += kDamaged;
  std::error_code ec;
  // The suffix is appended to the full name, giving "<hash>.send.damaged", so the former state
  // stays visible. An earlier file of that name is replaced.
  fs::rename(file, aside, ec);
  if (ec && !fs::exists(file)) return;  // another task set it aside first
  std::fprintf(stderr, "quorvel: Versandnachweis %s %s (%s)\n", file.filename().c_str(),
               ec ? "nicht lesbar und nicht beiseitelegbar" : "beiseitegelegt", why);
}

// Reads one record file; none (and the file set aside) when it is damaged.
std::optional<SendRecord> read_record_file(const fs::path& file, SendState state) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened stays where it is; only content that was read and rejected is set
  // aside.
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto r = parse_send_record(ss.str());
  if (!r) {
    set_aside(file, "beschädigt");
    return std::nullopt;
  }
  // The expected name is computed again from the parsed account key and Message-ID, so a record
  // copied or renamed to another hash is rejected.
  if (file.filename() != send_record_name(r->account_key, r->message_id, state)) {
    set_aside(file, "Name passt nicht zum Inhalt");
    return std::nullopt;
  }
  if (!carries_message_id(r->bytes, r->message_id)) {
    set_aside(file, "fremde Nachricht");
    return std::nullopt;
  }
  r->state = state;
  return r;
}

// Once a mail is accepted, what was set aside for it no longer says anything.
void drop_set_aside(const fs::path& dir, const SendRecord& r) {
  for (SendState state : {SendState::Accepted, SendState::Pending})
    ::unlink((dir / (send_record_name(r.account_key, r.message_id, state) + kDamaged)).c_str());
}

// Only the last suffix counts, so "<hash>.send.tmp" and "<hash>.send.damaged" have no state and
// directory scans pass over them.
std::optional<SendState> state_of(const fs::path& file) {
  if (file.extension() == kAccepted) return SendState::Accepted;
  if (file.extension() == kPending) return SendState::Pending;
  return std::nullopt;
}
}  // namespace

void set_send_record_dir(std::optional<fs::path> dir) {
  std::lock_guard lock(dir_mutex);
  dir_slot() = std::move(dir);
}

std::optional<fs::path> send_record_dir() {
  std::lock_guard lock(dir_mutex);
  return dir_slot();
}

std::string send_record_name(const std::string& account_key, const std::string& message_id, SendState state) {
  return record_stem(account_key, message_id) + suffix_of(state);
}

std::string format_send_record(const SendRecord& r) {
  std::string out = kMagic;
  out += "\nsent " + r.message_id + " " + std::to_string(r.sent_at);
  out += "\naccount " + r.account_key;
  // JSON escapes line breaks and quotes in the folder name, which keeps the path on the single
  // line the parser expects.
  out += "\npath " + nlohmann::json(r.sent_path).dump();
  out += "\nlength " + std::to_string(r.bytes.size()) + "\n\n";
  out += r.bytes;
  return out;
}

std::optional<SendRecord> parse_send_record(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // Fields are read strictly in the order format_send_record writes them; a missing, renamed or
  // swapped line ends the parse.
  auto next = [&](const char* key) -> std::optional<std::string> {
    if (!std::getline(in, line)) return std::nullopt;
    std::string prefix = std::string(key) + " ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return line.substr(prefix.size());
  };
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  SendRecord r;
  auto sent = next("sent");
  if (!sent) return std::nullopt;
  // Splits at the last blank: "<a@b> 1700" gives the id "<a@b>" and the time "1700".
  size_t blank = sent->rfind(' ');
  if (blank == std::string::npos) return std::nullopt;
  r.message_id = sent->substr(0, blank);
  std::string when = sent->substr(blank + 1);
  // At most 18 digits always fit into int64_t, so stoll below cannot overflow. Signs are refused,
  // which rules out negative times.
  if (!is_valid_message_id(r.message_id) || when.empty() || when.size() > 18 ||
      !std::all_of(when.begin(), when.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  r.sent_at = std::stoll(when);
  auto account = next("account");
  if (!account || !is_hex64(*account)) return std::nullopt;
  r.account_key = *account;
  auto path = next("path");
  if (!path) return std::nullopt;
  try {
    auto value = nlohmann::json::parse(*path);
    if (!value.is_string()) return std::nullopt;
    r.sent_path = value.get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto length = next("length");
  if (!length || length->empty() || length->size() > 12 ||
      !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (!std::getline(in, line) || !line.empty()) return std::nullopt;
  auto start = static_cast<size_t>(in.tellg());
  size_t n = std::stoull(*length);
  // The rest must match the length exactly: with "length 2" a body of one or three bytes is
  // rejected, which catches cut-off files as well as appended data.
  if (start > text.size() || text.size() - start != n) return std::nullopt;
  r.bytes = text.substr(start);
  return r;
}

bool write_send_record(const SendRecord& r) {
  auto dir = send_record_dir();
  if (!dir) return false;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  ::chmod(dir->c_str(), 0700);
  fs::path file = *dir / send_record_name(r.account_key, r.message_id, r.state);
  // The temporary file lies in the same folder, hence on the same file system, as rename requires.
  // Readers see either the old file or the complete new one.
  fs::path tmp = file;
  tmp += ".tmp";
  // O_TRUNC clears what an interrupted run left under this name; O_NOFOLLOW makes the open fail if
  // the name is a symbolic link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = format_send_record(r);
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the data, so the loop continues from the last byte written.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data has to be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The pending file goes only after the accepted one is in place. A crash in between leaves both,
  // and look_up_send_record checks accepted first.
  if (r.state == SendState::Accepted) {
    ::unlink((*dir / send_record_name(r.account_key, r.message_id, SendState::Pending)).c_str());
    drop_set_aside(*dir, r);
  }
  sync_dir(*dir);
  return true;
}

bool mark_send_accepted(const SendRecord& r) {
  auto dir = send_record_dir();
  if (!dir) return false;
  fs::path pending = *dir / send_record_name(r.account_key, r.message_id, SendState::Pending);
  fs::path accepted = *dir / send_record_name(r.account_key, r.message_id, SendState::Accepted);
  // The pending file keeps its content, so on this path the other fields of r are not written.
  if (::rename(pending.c_str(), accepted.c_str()) == 0) {
    drop_set_aside(*dir, r);
    sync_dir(*dir);
    return true;
  }
  // Reached when the rename fails, for instance because no pending file exists; the accepted
  // record is then written in full from r.
  SendRecord copy = r;
  copy.state = SendState::Accepted;
  return write_send_record(copy);
}

std::vector<SendRecord> read_send_records(const std::string& account_key) {
  std::vector<SendRecord> out;
  auto dir = send_record_dir();
  if (!dir) return out;
  std::error_code ec;
  // Names are collected before any file is read, because reading can rename damaged files in the
  // very folder being iterated.
  std::vector<std::pair<fs::path, SendState>> files;
  for (auto& entry : fs::directory_iterator(*dir, ec)) {
    auto state = state_of(entry.path());
    // is_regular_file follows links, so symbolic links need the separate check.
    if (!state || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    files.emplace_back(entry.path(), *state);
  }
  for (auto& [file, state] : files) {
    auto r = read_record_file(file, state);
    // The hashed name does not reveal the account, so every record is read and filtered
    // afterwards; damaged files of other accounts are set aside here too.
    if (r && r->account_key == account_key) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.sent_at < b.sent_at; });
  return out;
}

// Covers all accounts and opens no file, so a record that would fail to parse still counts.
bool any_accepted_send_records() {
  auto dir = send_record_dir();
  if (!dir) return false;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(*dir, ec))
    if (entry.path().extension() == kAccepted) return true;
  return false;
}

RecordLook look_up_send_record(const std::string& account_key, const std::string& message_id) {
  auto dir = send_record_dir();
  if (!dir) return RecordLook::None;
  for (SendState state : {SendState::Accepted, SendState::Pending}) {
    fs::path file = *dir / send_record_name(account_key, message_id, state);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    // A record that fails here has usually just been set aside, and the loop below then finds it.
    // A readable pending record still wins over a damaged accepted one.
    if (read_record_file(file, state)) return state == SendState::Accepted ? RecordLook::Accepted : RecordLook::Pending;
  }
  for (SendState state : {SendState::Accepted, SendState::Pending}) {
    fs::path aside = *dir / (send_record_name(account_key, message_id, state) + kDamaged);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) return RecordLook::Damaged;
  }
  return RecordLook::None;
}

bool has_send_record(const std::string& account_key, const std::string& message_id) {
  auto look = look_up_send_record(account_key, message_id);
  // Damaged gives false here, just like None; callers who need to tell them apart use
  // look_up_send_record.
  return look == RecordLook::Accepted || look == RecordLook::Pending;
}

// Files already set aside stay, so a later lookup can still answer Damaged.
void remove_send_record(const SendRecord& r) {
  auto dir = send_record_dir();
  if (!dir) return;
  std::error_code ec;
  for (SendState state : {SendState::Accepted, SendState::Pending})
    fs::remove(*dir / send_record_name(r.account_key, r.message_id, state), ec);
}

}  // namespace quorvel::mail
