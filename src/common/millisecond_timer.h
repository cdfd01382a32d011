// A periodic callback on an io context: one tick at Start, then one tick
// every interval, the interval counted from the end of the previous tick.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ozm {
namespace common {

// Always owned through a std::shared_ptr: every pending operation holds a
// reference, so the timer lives as long as one of them. The io context must
// outlive the timer (release the timer before destroying its ThreadGroup).
//
// Threads: the owner sets the interval and callbacks before Start, then may
// call Start and Stop from any thread; both only post to the timer's strand
// and return at once. Ticks and error callbacks run on a thread of the io
// context, one at a time for this timer (the strand serialises them), so a
// timer's callbacks never overlap. timer_, generation_ and stopped_ are
// touched only on the strand; idle_ is written there.
class MilliSecondTimer : public std::enable_shared_from_this<MilliSecondTimer> {
 public:
  static const std::string _module_name;

  // Called with the current local time (microsecond resolution).
  using TickCallback = std::function<void(const boost::posix_time::ptime& now)>;
  // Called with the error of a wait that ended other than by expiry; a wait
  // replaced by Start or ended by Stop reports operation_aborted.
  using ErrorCallback = std::function<void(const boost::system::error_code& error)>;

  explicit MilliSecondTimer(boost::asio::io_context& io);
  MilliSecondTimer(const MilliSecondTimer&) = delete;
  MilliSecondTimer& operator=(const MilliSecondTimer&) = delete;

  // Milliseconds, 1000 by default, read through the time-scale seam each
  // time the timer is armed.
  void set_interval(int64_t interval_ms) { interval_ms_ = interval_ms; }
  int64_t interval() const { return interval_ms_; }
  void set_tick_callback(TickCallback callback) { tick_callback_ = std::move(callback); }
  void set_error_callback(ErrorCallback callback) { error_callback_ = std::move(callback); }
  // Optional: asked on the strand after every tick. False (nothing to watch)
  // lets the timer go idle with no wait armed until Wake. The check must
  // read what it looks at under the lock its writers register under. Set
  // before Start.
  void set_busy_check(std::function<bool()> busy) { busy_check_ = std::move(busy); }
  // Optional, with a busy check: asked on the strand when the check found
  // nothing. A number of milliseconds (not scaled again) after which one
  // tick comes anyway, for a deadline that needs no registration (the
  // timer counts as idle meanwhile, so a Wake re-arms it at the interval);
  // negative: none. Set before Start.
  void set_idle_wait(std::function<int64_t()> wait_ms) { idle_wait_ = std::move(wait_ms); }

  // Ticks at once, then every interval. Starting a ticking timer gives one
  // extra immediate tick and restarts the period; the replaced wait reports
  // cancellation. False when the timer is not owned by a shared_ptr.
  bool Start();

  // Cancels the pending wait. Once the posted cancellation has run no tick
  // comes any more, not even one whose expiry was already queued, until the
  // next Start. False when the timer is not owned by a shared_ptr.
  bool Stop();

  // Re-arms an idle timer: its next tick comes one interval from now. A
  // no-op on a ticking or stopped timer. Call it after registering what the
  // busy check will see, so that the check run after it sees it. False when
  // the timer is not owned by a shared_ptr.
  bool Wake();

 private:
  // Arms the next wait, replacing a pending one: the interval, or
  // `delay_ms` already scaled. On the strand.
  void DoTimer(int64_t delay_ms = -1);
  void OnWait(uint64_t generation, const boost::system::error_code& error);
  // After a tick: arms the next wait, or goes idle. On the strand.
  void Continue();
  void Tick();
  void ReportError(const boost::system::error_code& error);

  int64_t interval_ms_ = 1000;
  TickCallback tick_callback_;
  ErrorCallback error_callback_;
  std::function<bool()> busy_check_;
  std::function<int64_t()> idle_wait_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  // Incremented at every arming and at Stop: a completion carrying an older
  // number belongs to a replaced wait, even when its expiry was already
  // queued before the cancel.
  uint64_t generation_ = 0;
  bool stopped_ = false;
  // No wait armed until Wake (the busy check found nothing). Written on
  // the strand, read by Wake from any thread.
  std::atomic<bool> idle_{false};
};

}  // namespace common

namespace wjp {
using common::MilliSecondTimer;
}  // namespace wjp
}  // namespace ozm
