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
constexpr const char* kMagic = "quorvel-send 1";
constexpr const char* kSuffix = ".send";

std::mutex dir_mutex;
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
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void log_ignored(const fs::path& file, const char* why) {
  std::fprintf(stderr, "quorvel: Versandnachweis %s übergangen (%s)\n", file.filename().c_str(), why);
}

// The Message-ID header of the message's header block, as written by the builder.
bool carries_message_id(const std::string& bytes, const std::string& id) {
  size_t end = bytes.find("\r\n\r\n");
  std::string head = bytes.substr(0, end == std::string::npos ? bytes.size() : end);
  const std::string lowered = ascii_lower(head);
  for (size_t at = lowered.find("message-id:"); at != std::string::npos; at = lowered.find("message-id:", at + 1)) {
    if (at != 0 && lowered.compare(at - 2, 2, "\r\n") != 0) continue;
    size_t value = at + 11;
    while (value < head.size() && (head[value] == ' ' || head[value] == '\t')) ++value;
    if (head.compare(value, id.size(), id) == 0) return true;
  }
  return false;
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

std::string send_record_name(const std::string& account_key, const std::string& message_id) {
  return hex_sha256(account_key + std::string(1, '\0') + message_id) + kSuffix;
}

std::string format_send_record(const SendRecord& r) {
  std::string out = kMagic;
  out += "\nsent " + r.message_id + " " + std::to_string(r.sent_at);
  out += "\naccount " + r.account_key;
  out += "\npath " + nlohmann::json(r.sent_path).dump();
  out += "\nlength " + std::to_string(r.bytes.size()) + "\n\n";
  out += r.bytes;
  return out;
}

std::optional<SendRecord> parse_send_record(const std::string& text) {
  std::istringstream in(text);
  std::string line;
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
  size_t blank = sent->rfind(' ');
  if (blank == std::string::npos) return std::nullopt;
  r.message_id = sent->substr(0, blank);
  std::string when = sent->substr(blank + 1);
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
  fs::path file = *dir / send_record_name(r.account_key, r.message_id);
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = format_send_record(r);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::vector<SendRecord> read_send_records(const std::string& account_key) {
  std::vector<SendRecord> out;
  auto dir = send_record_dir();
  if (!dir) return out;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(*dir, ec)) {
    const fs::path& file = entry.path();
    if (file.extension() != kSuffix || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = parse_send_record(ss.str());
    if (!r) {
      log_ignored(file, "beschädigt");
      continue;
    }
    if (file.filename() != send_record_name(r->account_key, r->message_id)) {
      log_ignored(file, "Name passt nicht zum Inhalt");
      continue;
    }
    if (!carries_message_id(r->bytes, r->message_id)) {
      log_ignored(file, "fremde Nachricht");
      continue;
    }
    if (r->account_key == account_key) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.sent_at < b.sent_at; });
  return out;
}

bool has_send_record(const std::string& account_key, const std::string& message_id) {
  for (auto& r : read_send_records(account_key))
    if (r.message_id == message_id) return true;
  return false;
}

void remove_send_record(const SendRecord& r) {
  auto dir = send_record_dir();
  if (!dir) return;
  std::error_code ec;
  fs::remove(*dir / send_record_name(r.account_key, r.message_id), ec);
}

}  // namespace quorvel::mail
