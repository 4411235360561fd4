#include "runner/Clock.h"

#include <atomic>

namespace Sprocklet {

namespace {

std::atomic<Clock::Source> g_source{nullptr};

// Wall-clock fields of the instant in the given breakdown, counted without a
// zone; 0 when the instant cannot be broken down.
CDateTime Fields(time_t instant, bool local) {
    struct tm fields;
    if (!(local ? localtime_r(&instant, &fields) : gmtime_r(&instant, &fields))) return CDateTime();
    return CDateTime(CDateTime::MakeTime(fields));
}

}  // namespace

time_t Clock::Now() {
    Source source = g_source.load();
    return source ? source() : time(nullptr);
}

CDateTime Clock::NowGmt() { return Fields(Now(), false); }

CDateTime Clock::NowLocal() { return Fields(Now(), true); }

CDateTime Clock::ToGmt(time_t instant) { return Fields(instant, false); }

CDateTime Clock::ToLocal(time_t instant) { return Fields(instant, true); }

CTime Clock::TimeOfDay() {
    time_t instant = Now();
    struct tm local;
    if (!localtime_r(&instant, &local)) return CTime();
    return CTime((static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec);
}

Clock::Source Clock::SetSource(Source source) { return g_source.exchange(source); }

}  // namespace Sprocklet
