// RFC 3339 date-times to the nanosecond (time.hpp). The refusals use the
// short sentences that date parsers commonly give, so a record reader can pass
// them on unchanged.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "quorvane/base/time.hpp"

namespace quorvane::base {
namespace chr = std::chrono;

namespace {

constexpr std::string_view kPremature = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A cursor over the text whose reads return false on the first mismatch, so they can be chained
// with && and stop there. It holds a view, so the text must outlive it.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    // Exactly `width` decimal digits.
    bool digits(std::size_t width, int& out) {
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Running out of text and meeting a wrong character are told apart, and each has its
            // own message.
            if (pos_ >= s_.size()) return refuse(kPremature);
            const char c = s_[pos_];
            if (c < '0' || c > '9') return refuse(kInvalid);
            out = out * 10 + (c - '0');
            ++pos_;
        }
        return true;
    }

    // One of the characters of `accepted`.
    bool one_of(std::string_view accepted, char& out) {
        if (pos_ >= s_.size()) return refuse(kPremature);
        if (accepted.find(s_[pos_]) == std::string_view::npos) return refuse(kInvalid);
        out = s_[pos_++];
        return true;
    }
    bool literal(char c) {
        char ignored;
        return one_of(std::string_view(&c, 1), ignored);
    }

    // An optional fraction of a second: '.' and at least one digit; digits
    // past the ninth are read and dropped.
    bool fraction(std::int64_t& nanos) {
        nanos = 0;
        // The fraction is optional, so its absence is a success with zero nanoseconds.
        if (pos_ >= s_.size() || s_[pos_] != '.') return true;
        ++pos_;
        std::size_t count = 0;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            if (count < 9) nanos = nanos * 10 + (s_[pos_] - '0');
            ++count;
            ++pos_;
        }
        // A point that ends the text is premature; a point before something else, as in ".Z", is
        // invalid.
        if (count == 0) return refuse(pos_ >= s_.size() ? kPremature : kInvalid);
        // Scales short fractions up to nanoseconds: ".5" leaves nanos at 5 and count at 1, and
        // eight multiplications make it 500000000.
        for (; count < 9; ++count) nanos *= 10;
        return true;
    }

    bool at_end() {
        if (pos_ != s_.size()) return refuse(kTrailing);
        return true;
    }

    // Keeps the first reason given and returns false, so callers can return its result directly.
    // Only the view is stored, so the message must outlive the scanner; the constants above do.
    bool refuse(std::string_view why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    std::string_view why() const { return why_; }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::string_view why_;
};

}  // namespace

Result<NanoTime> parse_rfc3339_nanos(std::string_view text) {
    Scanner in(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0, zone = 0;
    std::int64_t nanos = 0;
    int offset_minutes = 0;
    // The order of the chain is the grammar itself. After a failure the later fields keep their
    // zeros, and read guards each later check.
    bool read = in.digits(4, year) && in.literal('-') && in.digits(2, month) && in.literal('-') && in.digits(2, day) &&
                in.one_of("Tt ", separator) && in.digits(2, hour) && in.literal(':') && in.digits(2, minute) &&
                in.literal(':') && in.digits(2, second) && in.fraction(nanos) && in.one_of("Zz+-", zone);
    if (read && (zone == '+' || zone == '-')) {
        int offset_hours = 0, offset_mins = 0;
        read = in.digits(2, offset_hours) && in.literal(':') && in.digits(2, offset_mins);
        if (read && (offset_hours > 23 || offset_mins > 59)) read = in.refuse(kOutOfRange);
        offset_minutes = (zone == '-' ? -1 : 1) * (offset_hours * 60 + offset_mins);
    }
    read = read && in.at_end();
    // Checked after the whole text has been read, so trailing input is reported ahead of a bad
    // month or hour. Second 60 is let through and counts as the first second of the next minute.
    if (read && (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)) {
        read = in.refuse(kOutOfRange);
    }
    const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                  chr::day{static_cast<unsigned>(day)}};
    // Building ymd checks nothing; ok() refuses days that the month lacks, such as 30 February.
    if (read && !ymd.ok()) read = in.refuse(kOutOfRange);
    if (!read) return fail(Error::Kind::Parse, std::string(in.why()));

    const std::int64_t days = chr::sys_days{ymd}.time_since_epoch().count();
    const std::int64_t seconds =
        days * 86400 + hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(offset_minutes) * 60;
    // In 128 bits: the earliest instants overflow 64 bits before their fraction is added.
    const __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
    // Nanoseconds in 64 bits reach from about 1677 to 2262, so a well-formed date such as one in
    // the year 9999 is still refused as out of range.
    if (total < std::numeric_limits<std::int64_t>::min() || total > std::numeric_limits<std::int64_t>::max()) {
        return fail(Error::Kind::Parse, std::string(kOutOfRange));
    }
    return NanoTime{chr::nanoseconds{static_cast<std::int64_t>(total)}};
}

// Writes UTC, with no fraction when it is zero and otherwise the shortest of three, six or nine
// digits that loses nothing.
std::string format_rfc3339_nanos(NanoTime time) {
    // The day and the time in it from the count itself: `time - floor<days>(time)`
    // would hold the day in nanoseconds, past 64 bits on the earliest day.
    constexpr std::int64_t kDay = 86'400'000'000'000;
    std::int64_t days = time.time_since_epoch().count() / kDay;
    std::int64_t in_day = time.time_since_epoch().count() % kDay;
    // Division rounds toward zero, so an instant before 1970 can leave a negative remainder. For
    // -1 ns, days goes from 0 to -1 and in_day becomes 86399999999999, the last nanosecond of
    // 1969.
    if (in_day < 0) {
        in_day += kDay;
        --days;
    }
    const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
    const chr::hh_mm_ss clock{chr::nanoseconds{in_day}};
    const auto nanos = static_cast<std::uint32_t>(clock.subseconds().count());

    // The longest result has 30 characters: 19 for date and time, ten for the fraction and one for
    // the "Z".
    char buf[40];
    char* p = buf;
    // Fills the field from right to left, which supplies leading zeros; a value wider than the
    // field would lose its high digits.
    auto put = [&p](unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        p += width;
    };
    // Four digits are enough, since the 64-bit nanosecond range stays within four-digit years.
    put(static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    *p++ = '-';
    put(static_cast<unsigned>(ymd.month()), 2);
    *p++ = '-';
    put(static_cast<unsigned>(ymd.day()), 2);
    *p++ = 'T';
    put(static_cast<unsigned>(clock.hours().count()), 2);
    *p++ = ':';
    put(static_cast<unsigned>(clock.minutes().count()), 2);
    *p++ = ':';
    put(static_cast<unsigned>(clock.seconds().count()), 2);
    if (nanos != 0) {
        *p++ = '.';
        // 500000000 is written as .500, 120000 as .000120 and 1500 as .000001500.
        if (nanos % 1'000'000 == 0)
            put(nanos / 1'000'000, 3);
        else if (nanos % 1'000 == 0)
            put(nanos / 1'000, 6);
        else
            put(nanos, 9);
    }
    *p++ = 'Z';
    return std::string(buf, p);
}

}  // namespace quorvane::base
