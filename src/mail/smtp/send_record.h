#pragma once
// The durable record of a send: written the moment the outgoing server has
// accepted a mail (or the connection ended after the whole message went out,
// when it most likely did), kept in the data folder until the mail's copy in
// the sent folder is confirmed, and read again after a crash or a restart.
//
// It answers two questions no one else can after a cut connection or a killed
// program: "did this Message-ID already go out?" (so the mail is never sent a
// second time) and "which copy is still missing from the sent folder?" (so it
// is filed, once, on the next call for the account).
//
// One file per send, "<sha256 of account key NUL Message-ID>.send", written
// to a temporary name, synced and renamed. A file that does not read back
// exactly, whose name does not match its content, or whose message does not
// carry the recorded Message-ID is ignored with a log line: records are only
// ever used to file a copy or to refuse a second send, never to send.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::mail {

struct SendRecord {
  std::string message_id;   // with angle brackets
  int64_t sent_at = 0;      // seconds since 1970
  std::string account_key;  // account_key() of the sending account
  std::string sent_path;    // folder of the copy; empty: no copy wanted
  std::string bytes;        // the message as submitted
};

// The folder of the records; none switches records off (the program sets it
// from its data folder, tests from a temporary one).
void set_send_record_dir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> send_record_dir();

// Writes the record atomically; false when it could not be stored.
bool write_send_record(const SendRecord& record);
// The account's readable records, oldest first.
std::vector<SendRecord> read_send_records(const std::string& account_key);
bool has_send_record(const std::string& account_key, const std::string& message_id);
void remove_send_record(const SendRecord& record);

// The file text of a record and its reading back (none when damaged).
std::string format_send_record(const SendRecord& record);
std::optional<SendRecord> parse_send_record(const std::string& text);
std::string send_record_name(const std::string& account_key, const std::string& message_id);

}  // namespace quorvel::mail
