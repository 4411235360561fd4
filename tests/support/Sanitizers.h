// Whether this build runs under a sanitizer, for the few tests whose figures
// it changes: the peak memory of a process (the sanitizers keep shadow
// memory and freed blocks aside) and the time a start of a program takes
// (under the thread sanitizer every program is started by forking an
// instrumented process, many times as slow as the ordinary start).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif

namespace kvtest {

#ifdef KV_TEST_TSAN
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#ifdef KV_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace kvtest
