#pragma once
// Message-IDs and Content-IDs as the message builder, the summaries and the
// drafts read them (see message_id.cpp).
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mail {

// "<left@right>", 1 to 250 bytes, printable ASCII without quotes, commas,
// backslashes, a second "@" or brackets inside.
bool is_valid_message_id(std::string_view text);
// The ids in angle brackets found in a header value, in order, duplicates kept.
std::vector<std::string> message_id_list(std::string_view value);
// The text without "<", ">" and white space.
std::string clean_content_id(std::string_view text);

}  // namespace quorvel::mail
