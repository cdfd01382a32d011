// Turns the JSON body of a query answer into records and hands them to the
// receiver registered with the request. Each operation takes the body (not
// NUL-terminated), the header type, the body length and the request id.
// Every answer ends its query once: records (or, in the object form, one
// status) and then QuerySpi::OnResponseStatus.
//
// Threads: the decode pool's threads call one decoder at once; it keeps no
// mutable state.
#pragma once

#include <cstdint>
#include <string>

#include "ozm/modules/query/query_records.h"

namespace ozm::modules::query {

class OzmProtocolDecoder {
 public:
  static const std::string _module_name;

  explicit OzmProtocolDecoder(QuerySpi* status_spi) : status_spi_(status_spi) {}
  virtual ~OzmProtocolDecoder() = default;

  virtual void DoHandleSnapshot(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleTickOrder(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleTickExecution(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleOrderQueue(const char* body, uint16_t type, uint32_t length, uint64_t id);
  // `auto_complete` and `time_in_ms` as the cached K-line request holds them.
  virtual void DoHandleKline(const char* body, uint32_t length, uint16_t type,
                             uint8_t auto_complete, uint16_t time_in_ms, uint64_t id);
  virtual void DoHandleCodeTable(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleStockInfo(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleExFactorTable(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleFutureTick(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleQueryFactor(const char* body, uint16_t type, uint32_t length, uint64_t id);
  virtual void DoHandleQueryThirdInfo(const char* body, uint16_t type, uint32_t length,
                                      uint64_t id);
  // The tripartite answer without its "code" and "msg", as compact JSON;
  // empty when the text is not a JSON object.
  static std::string GetThirdInfoJS(const std::string& text);

  // Ends the query: QuerySpi::OnResponseStatus with the task id.
  void EndQuery(uint64_t task_id) const;

 protected:
  QuerySpi* status_spi() const { return status_spi_; }

 private:
  QuerySpi* const status_spi_;
};

}  // namespace ozm::modules::query
