// Linked into the test executables of the ThreadSanitizer build only.
//
// std::timed_mutex's try_lock_for and try_lock_until wait with pthread_mutex_clocklock,
// which this compiler's ThreadSanitizer does not intercept: it would never see those locks
// taken, report their unlock as the unlock of an unlocked mutex, and miss the order they
// give, so data guarded by them would look raced. This definition takes the place of the
// C library's and waits with pthread_mutex_timedlock, which the sanitizer sees, until the
// same moment expressed on the real-time clock.
#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

timespec on_realtime_clock(clockid_t clock, const timespec& deadline) {
  if (clock == CLOCK_REALTIME) return deadline;
  timespec now_clock{}, now_real{};
  ::clock_gettime(clock, &now_clock);
  ::clock_gettime(CLOCK_REALTIME, &now_real);
  long long left = (static_cast<long long>(deadline.tv_sec) - now_clock.tv_sec) * kNanosPerSecond +
                   (deadline.tv_nsec - now_clock.tv_nsec);
  if (left < 0) left = 0;
  const long long at = static_cast<long long>(now_real.tv_sec) * kNanosPerSecond + now_real.tv_nsec + left;
  return timespec{static_cast<time_t>(at / kNanosPerSecond), static_cast<long>(at % kNanosPerSecond)};
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) {
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
  const timespec real = on_realtime_clock(clock, *deadline);
  return ::pthread_mutex_timedlock(mutex, &real);
}
