// Clock: where the runner reads wall-clock time. Everything the runner
// decides by the calendar (schedules) asks this class, so the current instant
// comes from one replaceable source: the system's real-time clock by default,
// a fixed or stepped instant in tests.
//
// The local breakdowns follow the process's time zone (TZ and the zone
// database) at the moment of the call.
//
// Thread safety: every function may be called on any thread; SetSource
// swaps the source atomically (callers of Now may still see the old one for
// the call in progress).
#pragma once

#include <ctime>

#include "Framework/Time.h"

namespace Sprocklet {

class Clock {
public:
    // A source answers the current instant in seconds since 1970 (UTC).
    using Source = time_t (*)();

    // The current instant from the source.
    static time_t Now();
    // The current instant as UTC wall-clock fields (as CDateTime::NowGmt).
    static CDateTime NowGmt();
    // The current instant as local wall-clock fields, counted as if they
    // were UTC, so it compares with dates read from a definition (as
    // CDateTime::NowLocal).
    static CDateTime NowLocal();
    // The local time of day in seconds since midnight (as CTime::Now).
    static CTime TimeOfDay();

    // An instant as UTC or as local wall-clock fields (see NowGmt and
    // NowLocal); 0 when it cannot be broken down. For deciding from one
    // reading of the clock.
    static CDateTime ToGmt(time_t instant);
    static CDateTime ToLocal(time_t instant);

    // Replaces the source; null restores the system clock. Returns the
    // source in use before (null for the system clock).
    static Source SetSource(Source source);
};

}  // namespace Sprocklet
