#include "common/millisecond_timer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <exception>

#include "common/log_call.h"
#include "common/time_scale.h"

namespace ozm {
namespace common {

const std::string MilliSecondTimer::_module_name = "MilliSecondTimer";

MilliSecondTimer::MilliSecondTimer(boost::asio::io_context& io)
    : strand_(boost::asio::make_strand(io)), timer_(io) {}

bool MilliSecondTimer::Start() {
  std::shared_ptr<MilliSecondTimer> self = weak_from_this().lock();
  if (!self) {
    OZM_LOG(wug::log::kError, 246810, "Start failed",
            "A timer not owned by a shared_ptr cannot be started");
    return false;
  }
  boost::asio::post(strand_, [self] {
    self->stopped_ = false;
    self->idle_.store(false);
    self->Tick();
    self->Continue();
  });
  return true;
}

bool MilliSecondTimer::Wake() {
  std::shared_ptr<MilliSecondTimer> self = weak_from_this().lock();
  if (!self) return false;
  // A ticking timer needs nothing: its next check sees what the caller
  // registered. See Continue for why a wake is not lost.
  if (!idle_.load()) return true;
  boost::asio::post(strand_, [self] {
    if (self->stopped_ || !self->idle_.load()) return;
    self->idle_.store(false);
    self->DoTimer();
  });
  return true;
}

void MilliSecondTimer::Continue() {
  if (stopped_) return;
  if (busy_check_) {
    // idle_ is raised before the check: a registration the check misses
    // comes after it (the check and the registration share a lock), so the
    // Wake that follows the registration sees idle_ and re-arms.
    idle_.store(true);
    bool busy = true;
    try {
      busy = busy_check_();
    } catch (...) {
    }
    if (!busy) {
      int64_t wait_ms = -1;
      if (idle_wait_) {
        try {
          wait_ms = idle_wait_();
        } catch (...) {
        }
      }
      if (wait_ms >= 0) DoTimer(wait_ms);
      return;
    }
    idle_.store(false);
  }
  DoTimer();
}

bool MilliSecondTimer::Stop() {
  std::shared_ptr<MilliSecondTimer> self = weak_from_this().lock();
  if (!self) {
    OZM_LOG(wug::log::kError, 246811, "Stop failed",
            "A timer not owned by a shared_ptr cannot be stopped");
    return false;
  }
  boost::asio::post(strand_, [self] {
    self->stopped_ = true;
    ++self->generation_;
    self->timer_.cancel();
  });
  return true;
}

void MilliSecondTimer::DoTimer(int64_t delay_ms) {
  if (stopped_) return;
  const uint64_t generation = ++generation_;
  // Re-setting the expiry cancels a pending wait; it completes with
  // operation_aborted.
  timer_.expires_after(
      std::chrono::milliseconds(delay_ms >= 0 ? delay_ms : ScaledMillis(interval_ms_)));
  std::shared_ptr<MilliSecondTimer> self = shared_from_this();
  timer_.async_wait(boost::asio::bind_executor(
      strand_, [self, generation](const boost::system::error_code& error) {
        self->OnWait(generation, error);
      }));
}

void MilliSecondTimer::OnWait(uint64_t generation, const boost::system::error_code& error) {
  if (error) {
    ReportError(error);
    return;
  }
  if (generation != generation_) {
    // Expired just before it was replaced or stopped: treat it as cancelled.
    ReportError(boost::asio::error::operation_aborted);
    return;
  }
  Tick();
  Continue();
}

void MilliSecondTimer::Tick() {
  if (!tick_callback_) return;
  // A throwing callback must not end the ticks nor escape into the run loop.
  try {
    tick_callback_(boost::posix_time::microsec_clock::local_time());
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 246812, "Tick failed", "Timer callback threw: {1}", e.what());
  } catch (...) {
    OZM_LOG(wug::log::kError, 246813, "Tick failed", "Timer callback threw");
  }
}

void MilliSecondTimer::ReportError(const boost::system::error_code& error) {
  if (!error_callback_) return;
  try {
    error_callback_(error);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 246814, "Error callback failed", "Timer error callback threw: {1}",
            e.what());
  } catch (...) {
    OZM_LOG(wug::log::kError, 246815, "Error callback failed", "Timer error callback threw");
  }
}

}  // namespace common
}  // namespace ozm
