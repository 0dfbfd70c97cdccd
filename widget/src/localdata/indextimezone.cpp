/*
 * Converts between instants, wall-clock seconds and the index's "yyyy-MM-ddTHH:mm:ss" texts. Only
 * the two instant-based methods call localtime_r, after the constructor's tzset() has loaded the
 * zone. The static members work on wall-clock seconds alone: daysFromCivil and civilFromDays map
 * dates to day counts in both directions, and digits() parses the fixed-width fields.
 */
#include "indextimezone.h"

#include <cstdio>
#include <ctime>

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls last and a 400-year era holds 146097
    // days. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The date of a day counted from 1970-01-01 (the inverse of daysFromCivil).
void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d)
{
    z += 719468;
    // For negative counts the era is rounded down rather than toward zero, so doe always stays
    // between 0 and 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<qint64>(yoe) + era * 400 + (m <= 2);
}

bool localFields(qint64 utcSeconds, struct tm& fields)
{
    const time_t t = static_cast<time_t>(utcSeconds);
    // localtime_r reads the zone only the first time; tzset in the constructor keeps it current.
    return localtime_r(&t, &fields) != nullptr;
}

// Returns -1 at the first non-digit, so the caller's range checks reject the field; the caller
// must already have made sure that at+count lies inside text.
int digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

IndexTimeZone::IndexTimeZone()
{
    tzset();
}

QString IndexTimeZone::text(qint64 utcSeconds) const
{
    struct tm fields {};
    if (!localFields(utcSeconds, fields))
        return QString();
    const long year = long(fields.tm_year) + 1900;
    if (year < 0 || year > 9999)
        return QString();  // the ISO text has four year digits
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04ld-%02d-%02dT%02d:%02d:%02d", year, fields.tm_mon + 1, fields.tm_mday,
                  fields.tm_hour, fields.tm_min, fields.tm_sec);
    return QString::fromLatin1(buffer);
}

qint64 IndexTimeZone::wallSeconds(qint64 utcSeconds) const
{
    struct tm fields {};
    if (!localFields(utcSeconds, fields))
        return kInvalid;
    // tm_gmtoff is the zone's offset east of UTC at that instant, daylight time included, so 12:00
    // UTC in a zone at +2 h gives the wall seconds of 14:00.
    return utcSeconds + fields.tm_gmtoff;
}

qint64 IndexTimeZone::wallSeconds(std::string_view text)
{
    // Exactly what text() writes: yyyy-MM-ddTHH:mm:ss.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return kInvalid;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return kInvalid;
    // No zone offset enters here: the text is counted as if it were UTC, which is exactly what
    // wall-clock seconds are.
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string IndexTimeZone::wallText(qint64 wallSeconds)
{
    if (wallSeconds == kInvalid)
        return std::string();
    // Floor division: -1 gives days = -((1 + 86399) / 86400) = -1 and second = 86399, that is
    // 1969-12-31T23:59:59, where plain division would give day 0 and a negative time of day.
    const qint64 days = wallSeconds >= 0 ? wallSeconds / 86400 : -((-wallSeconds + 86399) / 86400);
    const qint64 second = wallSeconds - days * 86400;
    qint64 year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    if (year < 0 || year > 9999)
        return std::string();
    // yyyy-MM-ddTHH:mm:ss, digit by digit: this runs once per entry whenever an index is read or written.
    std::string text = "0000-00-00T00:00:00";
    // Writes the value's decimal digits from right to left into its fixed slot of the template, so
    // a value with fewer digits keeps the template's leading zeros.
    auto put = [&text](size_t at, size_t count, qint64 value) {
        for (size_t i = at + count; i > at; --i, value /= 10)
            text[i - 1] = char('0' + value % 10);
    };
    put(0, 4, year);
    put(5, 2, month);
    put(8, 2, day);
    put(11, 2, second / 3600);
    put(14, 2, second / 60 % 60);
    put(17, 2, second % 60);
    return text;
}
