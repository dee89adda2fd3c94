/*
 * Tests a code point by its Unicode properties: alphabetic, or in any of three number categories,
 * so '½' counts too.
 */
#include "quorvane/server/common/letters.hpp"

#include <unicode/uchar.h>

namespace quorvane::server {

bool is_letter_or_number(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace quorvane::server
