// The code-table handler on its own: a request whose send is refused (the
// link is down) ends at once with a status naming every requested piece.
#include "internet/push/codelist_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internet/core/indicator_collect.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"

namespace {

namespace tevn = ::ozm::tevn;

// Collects what the code-table handler hands back; every delivered block goes back through
// FreeMemory, so the pool count at the end of the test returns to its start.
class StatusSpi : public tevn::ICodeTableSpi {
 public:
  void OnMDCodeTable(tevn::CodeTableRecord* data, uint32_t) override {
    ++records;
    tevn::ITEVNapi::FreeMemory(data);
  }
  // Copies the head out with memcpy rather than reading through the pointer, then walks head.count
  // items that follow it in the same block: item i starts 24 + 36 × i bytes in, so the second item
  // is at 60.
  void OnStatus(tevn::RspCodeListStatus* status) override {
    ++statuses;
    tevn::RspCodeListStatus head;
    std::memcpy(&head, status, sizeof(head));
    code = head.error_code;
    text.assign(head.msg, head.msg_len);
    for (uint32_t i = 0; i < head.count; ++i) {
      tevn::SubCodeTableItem item;
      std::memcpy(&item, reinterpret_cast<char*>(status) + 24 + 36 * i, sizeof(item));
      // strnlen caps the code at 32 bytes, so a code filling its field with no zero still yields a
      // bounded string.
      entries.push_back(std::string(item.security_code, strnlen(item.security_code, 32)) + "|" +
                        std::to_string(item.market));
    }
    tevn::ITEVNapi::FreeMemory(status);
  }
  int records = 0;
  int statuses = 0;
  int code = 0;
  std::string text;
  std::vector<std::string> entries;
};

TEST(CodeTablelistHandleTest, RefusedAsynchronousSendGivesTheBrokenConnectionStatus) {
  ASSERT_TRUE(tevn::MemoryPool::Init());
  const uint64_t before = tevn::MemoryPool::Stats().outstanding;
  {
    auto session = std::make_shared<tevn::Session>();  // never connected: every send refused
    tevn::CodeTablelistHandle handle;
    // Init returns 0 although the session never connected; the refusal only shows once a request
    // is sent.
    ASSERT_EQ(handle.Init(session, std::make_shared<tevn::IndicatorCollect>(session)), 0);
    StatusSpi spi;
    // The asynchronous form fails at once with -87 and also reports exactly one status through the
    // callback, naming each piece of the request text split at the commas.
    EXPECT_EQ(handle.GetCodeTableList(&spi, "600000|101,000001|102", 7), -87);
    EXPECT_EQ(spi.statuses, 1);
    EXPECT_EQ(spi.records, 0);
    EXPECT_EQ(spi.code, -87);
    EXPECT_EQ(spi.text, "The connection is break");
    EXPECT_EQ(spi.entries, (std::vector<std::string>{"600000|101", "000001|102"}));
    // Nothing stays outstanding: the next request is taken (and refused the same way).
    EXPECT_EQ(handle.GetCodeTableList(&spi, "600000|101", 8), -87);
    EXPECT_EQ(spi.statuses, 2);
    tevn::CodeTableRecordList list{};
    // The synchronous form gives the same -87 and leaves the caller's records pointer null, so
    // there is nothing for the caller to free.
    EXPECT_EQ(handle.GetCodeTableList(list, "600000|101", 9), -87);
    // Copying to a const void* makes the comparison with nullptr a plain pointer check.
    const void* records = list.records;
    EXPECT_EQ(records, nullptr);
    handle.Release();
  }
  // Every status block handed to the callback was freed, so nothing is left outstanding.
  EXPECT_EQ(tevn::MemoryPool::Stats().outstanding, before);
  tevn::MemoryPool::Release();
}

}  // namespace
