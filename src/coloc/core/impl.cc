// The core's process-wide services: the instance, event and log delivery,
// task identifiers, and what components and tests read of it.
#include "coloc/core/impl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "coloc/core/wjp_log_manager.h"
#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_keyed_id.h"

namespace ozm {
namespace wjp {
namespace {

// Serialise the deliveries to IOZMSpi::OnLog (and the daily log file) and to
// IOZMSpi::OnEvent. Never held together, never held while taking another
// lock of the core.
std::mutex& LogDeliveryMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

std::mutex& EventDeliveryMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// Set while this thread is inside the application's OnLog or OnEvent: a
// delivery of the same kind it causes would wait for its own mutex.
thread_local bool t_in_log_delivery = false;
thread_local bool t_in_event_delivery = false;

class DeliveryMark {
 public:
  explicit DeliveryMark(bool& mark) : mark_(mark) { mark_ = true; }
  ~DeliveryMark() { mark_ = false; }
  DeliveryMark(const DeliveryMark&) = delete;
  DeliveryMark& operator=(const DeliveryMark&) = delete;

 private:
  bool& mark_;
};

std::atomic<int64_t> g_last_task_id{0};

// MMDDhhmmss of the local time; the year is not part of it.
int64_t LocalTimeKey() {
  return common::TimeKeyedIdSequence::TimeKey(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

}  // namespace

const std::string Impl::_module_name = "Impl";

Impl& Impl::GetRef() {
  static Impl instance;
  return instance;
}

std::string Impl::GetToken() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return token_;
}

void Impl::SignalChannelEvent() { channel_event_.Signal(); }

void Impl::OnEvent(uint32_t level, uint32_t code, const std::string& text) {
  if (t_in_event_delivery || common::ExitStarted()) return;
  std::lock_guard<std::mutex> lock(EventDeliveryMutex());
  IOZMSpi* spi = spi_.load();
  if (spi == nullptr) return;
  DeliveryMark mark(t_in_event_delivery);
  // The interface hands out writable text: the application gets a copy.
  std::string copy = text;
  try {
    spi->OnEvent(level, code, copy.data(), static_cast<uint32_t>(copy.size()));
  } catch (...) {
    // The application's failure must not unwind a library thread.
  }
}

int64_t Impl::TaskIdAfter(int64_t last, int64_t key) {
  return common::TimeKeyedIdSequence::IdAfter(last, key);
}

int64_t Impl::GetTaskID() {
  const int64_t key = LocalTimeKey();
  int64_t last = g_last_task_id.load();
  int64_t next = TaskIdAfter(last, key);
  while (!g_last_task_id.compare_exchange_weak(last, next)) next = TaskIdAfter(last, key);
  return next;
}

void Impl::Log(uint32_t level, uint32_t code, const std::string& module,
               const std::string& function, uint32_t line, const std::string& title,
               const std::string& text) {
  if (t_in_log_delivery) {
    // Produced inside the application's own OnLog (or the log file's
    // write): taking the delivery mutex again would never return.
    wug::log::Logger::ConsoleLog(level, code, module, function, line, title, text);
    return;
  }
  std::string joined = title + " | " + text;
  std::lock_guard<std::mutex> lock(LogDeliveryMutex());
  IOZMSpi* spi = spi_.load();
  if (spi == nullptr) return;
  DeliveryMark mark(t_in_log_delivery);
  if (write_log_.load()) WJPLogManager::GetInstance().WriteLog(static_cast<int>(level), joined);
  // Once the process exits, the application's object may be gone: the line
  // stays in the file only.
  if (common::ExitStarted()) return;
  const int32_t spi_level = static_cast<int32_t>(level);
  try {
    // The file line above is written first: the application may write into
    // its (writable) text.
    spi->OnLog(spi_level, joined.data(), static_cast<uint32_t>(joined.size()));
  } catch (...) {
    // As for events: the logging thread goes on.
  }
}

void Impl::DeliverIndicator(const std::string& text) {
  IOZMSpi* spi = spi_.load();
  if (spi == nullptr || common::ExitStarted()) return;
  std::string copy = text;
  try {
    spi->OnIndicator(copy.data(), static_cast<uint32_t>(copy.size()));
  } catch (...) {
  }
}

void Impl::ForgetApplication() {
  spi_.store(nullptr);
  // A delivery that read the old object holds its mutex until it returns;
  // once both have been taken once, none is left in flight.
  { std::lock_guard<std::mutex> lock(LogDeliveryMutex()); }
  { std::lock_guard<std::mutex> lock(EventDeliveryMutex()); }
  wug::log::Logger* self = this;
  wug::log::g_logger->compare_exchange_strong(self, nullptr);
}

namespace {

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

}  // namespace

void Impl::WipeSecrets() {
  // No component runs any more, so nobody reads the configuration copy.
  OPENSSL_cleanse(cfg_.password, sizeof(cfg_.password));
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    Wipe(token_);
    Wipe(service_info_);
  }
  std::lock_guard<std::mutex> lock(components_mutex_);
  OPENSSL_cleanse(replay_settings_.password, sizeof(replay_settings_.password));
  OPENSSL_cleanse(replay_settings_.token, sizeof(replay_settings_.token));
  Wipe(query_settings_.password);
}

ServiceComponents Impl::GetComponents() const {
  std::lock_guard<std::mutex> lock(components_mutex_);
  return components_;
}

LogonResponse Impl::GetLogonResponse() const {
  std::lock_guard<std::mutex> lock(authority_mutex_);
  return logon_response_;
}

FactorMap Impl::GetFactorMap() const {
  std::lock_guard<std::mutex> lock(authority_mutex_);
  return factor_map_;
}

ozm::modules::query::QueryService Impl::GetQuerySettingsForTesting() const {
  std::lock_guard<std::mutex> lock(components_mutex_);
  return query_settings_;
}

ozm::modules::replay::ReplayService Impl::GetReplaySettingsForTesting() const {
  std::lock_guard<std::mutex> lock(components_mutex_);
  return replay_settings_;
}

void Impl::SetComponentFactoriesForTesting(const ComponentFactories& factories) {
  std::lock_guard<std::mutex> lock(components_mutex_);
  factories_ = factories;
}

int Impl::MonitorInit() { return monitor_hook_.Init(cfg_.enable_monitor != 0); }

int Impl::MonitorRelease() { return monitor_hook_.Release(cfg_.enable_monitor != 0); }

}  // namespace wjp
}  // namespace ozm
