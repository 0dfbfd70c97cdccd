#pragma once

#include <QString>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// Local-time texts of the index ("2015-03-10T14:22:05", whole seconds, no zone) without a time-zone
// lookup per entry: the zone is read once, when the object is made, and every conversion after that
// is arithmetic. Make one per walk, so a zone changed while the program runs is seen by the next one.
//
// Times are compared as wall-clock seconds: the local date and time of an instant counted as if it
// were UTC. Equal wall-clock seconds mean equal index texts, so the hour that repeats when clocks go
// back compares right, where turning the text back into an instant would have to guess.
class IndexTimeZone
{
public:
    static constexpr qint64 kInvalid = std::numeric_limits<qint64>::min();

    IndexTimeZone();

    // Text of an instant (seconds since the epoch), as the index writes it; empty when out of range.
    QString text(qint64 utcSeconds) const;
    qint64 wallSeconds(qint64 utcSeconds) const;
    // Wall-clock seconds of an index text; kInvalid when it is not one.
    static qint64 wallSeconds(std::string_view text);
    // The index text of wall-clock seconds (the inverse of the above); empty when out of range.
    static std::string wallText(qint64 wallSeconds);
};
