#pragma once
// The letter test of names that users give files (imports, 3D assets):
// letters and digits of any script count, not only ASCII.

namespace quorvane::server {

// Unicode Alphabetic, or a number (general category Nd, Nl or No).
bool is_letter_or_number(char32_t c);

}  // namespace quorvane::server
