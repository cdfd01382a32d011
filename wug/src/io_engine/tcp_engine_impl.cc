/*
 * Creates and destroys the engine, runs one io_context on a small pool of threads, and keeps the
 * table that owns every endpoint. Create reads the thread counts and the connection limit, then
 * starts the threads. Connect checks the remote address, registers a new endpoint under mu_ and
 * only then starts it. An endpoint calls EndpointClosing when it begins to close and Forget once
 * its last handler has returned. Shutdown joins the threads before it abandons the endpoints, so
 * no handler runs during teardown.
 */
#include "tcp_engine_impl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine_log.h"
#include "tcp_endpoint.h"
#include "wug/log.h"
#include "wug/property_keys.h"

namespace wug {
namespace io_engine {
namespace {

// More would only be a setting's typo; the clients ask for one or two.
constexpr int64_t kMaxThreads = 64;

// Per thread, so GetLastError reports the last failure on the calling thread and concurrent
// failures never overwrite each other.
thread_local std::string t_last_error;

}  // namespace

TcpEngine* TcpEngine::Create(const Property& property) {
  try {
    int64_t tx = std::max<int64_t>(0, property.GetInt(keys::kTxThreadNum, 0));
    int64_t rx = std::max<int64_t>(0, property.GetInt(keys::kRxThreadNum, 0));
    // Negative settings count as 0, so tx 0 and rx 0 still give one thread, and 40 plus 40 is cut
    // to 64.
    int64_t threads = std::clamp<int64_t>(tx + rx, 1, kMaxThreads);
    int64_t max_connections = property.GetInt(keys::kMaxConnections, 0);
    // 0 means unlimited; the upper bound keeps the cast to uint32_t below exact.
    if (max_connections < 0 || max_connections > UINT32_MAX) {
      TcpEngineImpl::SetLastError("MaxConnections out of range: " +
                                  std::to_string(max_connections));
      return nullptr;
    }
    auto engine = std::make_unique<TcpEngineImpl>(static_cast<uint32_t>(max_connections));
    engine->StartThreads(static_cast<unsigned>(threads));
    // Released only after StartThreads succeeded; if it throws, the unique_ptr deletes the engine,
    // whose destructor runs Shutdown and joins any threads already started.
    return engine.release();
  } catch (const std::exception& e) {
    TcpEngineImpl::SetLastError(std::string("cannot create the engine: ") + e.what());
  } catch (...) {
    TcpEngineImpl::SetLastError("cannot create the engine");
  }
  return nullptr;
}

void TcpEngine::Destroy(TcpEngine* engine) {
  if (engine == nullptr) return;
  auto* impl = static_cast<TcpEngineImpl*>(engine);
  // Shutdown joins every engine thread, and here that would include the caller.
  if (impl->OnEngineThread()) {
    // Joining the calling thread is impossible; leaking beats a crash.
    EngineLog(log::kError, __func__, __LINE__,
              "Destroy called from a handler on an engine thread; the engine is left running");
    return;
  }
  impl->Shutdown();
  delete impl;
}

const char* TcpEngine::GetLastError() { return t_last_error.c_str(); }

void TcpEngineImpl::SetLastError(std::string text) { t_last_error = std::move(text); }

TcpEngineImpl::TcpEngineImpl(uint32_t max_connections)
    : io_(std::make_unique<boost::asio::io_context>()),
      work_(boost::asio::make_work_guard(*io_)),
      max_connections_(max_connections) {}

TcpEngineImpl::~TcpEngineImpl() { Shutdown(); }

void TcpEngineImpl::StartThreads(unsigned count) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { RunThread(); });
}

bool TcpEngineImpl::OnEngineThread() const {
  for (const std::thread& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

void TcpEngineImpl::RunThread() {
  // Handlers are guarded where they are called; this only keeps a stray
  // exception from ending the process.
  for (;;) {
    try {
      // The work guard keeps run from returning while the engine is idle, so a return means the
      // engine stopped; after an exception the loop calls run again.
      io_->run();
      return;
    } catch (const std::exception& e) {
      EngineLog(log::kError, __func__, __LINE__, std::string("uncaught exception: ") + e.what());
    } catch (...) {
      EngineLog(log::kError, __func__, __LINE__, "uncaught exception");
    }
  }
}

Endpoint* TcpEngineImpl::Connect(const Property& property) {
  try {
    if (stopping()) {
      SetLastError("the engine is being destroyed");
      return nullptr;
    }
    std::string ip = property.GetValue(keys::kRemoteIp, std::string());
    uint16_t port = property.GetValue(keys::kRemotePort, static_cast<uint16_t>(0));
    if (ip.empty()) {
      SetLastError("RemoteIp is not set");
      return nullptr;
    }
    if (port == 0) {
      SetLastError("RemotePort is not set");
      return nullptr;
    }
    // Built before mu_ is taken, so its construction never runs under the lock.
    auto endpoint = std::make_shared<TcpEndpoint>(this, property);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A refused endpoint was never started; its only shared_ptr is dropped on return.
      if (max_connections_ != 0 && open_ >= max_connections_) {
        SetLastError("connection limit reached: " + std::to_string(max_connections_));
        return nullptr;
      }
      // Inserted and counted before Start, so the table holds the endpoint before any of its
      // handlers can call Forget.
      endpoints_.emplace(endpoint.get(), endpoint);
      ++open_;
    }
    endpoint->Start();
    return endpoint.get();
  } catch (const std::exception& e) {
    SetLastError(std::string("cannot connect: ") + e.what());
  } catch (...) {
    SetLastError("cannot connect");
  }
  return nullptr;
}

void TcpEngineImpl::EndpointClosing(TcpEndpoint*) {
  std::lock_guard<std::mutex> lock(mu_);
  // The guard keeps a repeated call from wrapping the unsigned count.
  if (open_ > 0) --open_;
}

void TcpEngineImpl::Forget(TcpEndpoint* endpoint) {
  // Declared before the lock, so it is destroyed after the lock is released and the endpoint's
  // destructor never runs with mu_ held.
  std::shared_ptr<TcpEndpoint> dropped;  // Released after the lock.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) return;
  dropped = std::move(it->second);
  endpoints_.erase(it);
}

void TcpEngineImpl::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  stopping_.store(true, std::memory_order_release);
  // Dropping the work guard and stopping the io_context makes run return on every thread, so each
  // join below completes.
  work_.reset();
  io_->stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // No engine thread runs any more: the endpoints can be taken down from
  // here without a lock on their strands.
  std::unordered_map<TcpEndpoint*, std::shared_ptr<TcpEndpoint>> endpoints;
  {
    std::lock_guard<std::mutex> lock(mu_);
    endpoints.swap(endpoints_);
    // Zeroed with the table, so the count matches an empty table from here on.
    open_ = 0;
  }
  for (auto& entry : endpoints) entry.second->Abandon();
  endpoints.clear();
  // Destroying the io_context destroys the completions that never ran, and
  // with them the last references to the endpoints.
  io_.reset();
}

}  // namespace io_engine
}  // namespace wug
