#pragma once
// The durable record of a send, kept in the data folder and read again after
// a crash or a restart. It has two states, each on disk before the step it
// describes: "pending" before the message's final "." is written (from then
// on the mail may have gone out and nobody can say), "accepted" once the
// server has answered 250. A clear refusal removes it.
//
// It answers the questions no one else can after a cut connection or a
// killed program: "did this Message-ID go out?" (accepted: yes, never send it
// again), "might it have?" (pending: ask the user, never send it again by
// itself) and "which copy is still missing from the sent folder?" (accepted
// records only, so a mail that may never have arrived never shows as sent).
//
// One file per send, "<sha256 of account key NUL Message-ID>" with the
// suffix ".pending" or ".send" (accepted), written to a temporary name,
// synced and renamed; the step from pending to accepted is one rename. A file
// that does not read back exactly, whose name does not match its content, or
// whose message does not carry the recorded Message-ID is set aside as
// "<name>.damaged" with one log line; a Message-ID with such a file counts as
// pending. Records are only ever used to file a copy or to refuse a send,
// never to send.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::mail {

enum class SendState : uint8_t {
  Pending,   // the final "." may have gone out; the server's answer was not seen
  Accepted,  // the server answered 250
};

struct SendRecord {
  std::string message_id;   // with angle brackets
  int64_t sent_at = 0;      // seconds since 1970
  std::string account_key;  // account_key() of the sending account
  std::string sent_path;    // folder of the copy; empty: no copy wanted
  std::string bytes;        // the message as submitted
  SendState state = SendState::Accepted;
};

// What the records say about one Message-ID of an account.
enum class RecordLook : uint8_t {
  None,      // no record: not sent by this program, as far as it knows
  Pending,   // it may have gone out
  Accepted,  // it went out
  Damaged,   // a record was there but could not be read: it may have gone out
};

// The folder of the records; none switches records off (the program sets it
// from its data folder, tests from a temporary one).
void set_send_record_dir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> send_record_dir();

// Writes the record atomically under the name of its state; false when it
// could not be stored. An accepted record replaces a pending one.
bool write_send_record(const SendRecord& record);
// A pending record becomes accepted (one rename, synced); false when that
// could not be stored.
bool mark_send_accepted(const SendRecord& record);
// The account's readable records in both states, oldest first; unreadable
// files met on the way are set aside.
std::vector<SendRecord> read_send_records(const std::string& account_key);
// Whether any accepted record lies in the folder (a cheap look at the names).
bool any_accepted_send_records();
RecordLook look_up_send_record(const std::string& account_key, const std::string& message_id);
bool has_send_record(const std::string& account_key, const std::string& message_id);
// Removes the record in either state.
void remove_send_record(const SendRecord& record);

// The file text of a record and its reading back (none when damaged).
std::string format_send_record(const SendRecord& record);
std::optional<SendRecord> parse_send_record(const std::string& text);
// The file name of the record in a state ("<hash>.send" for accepted).
std::string send_record_name(const std::string& account_key, const std::string& message_id,
                             SendState state = SendState::Accepted);

}  // namespace quorvel::mail
