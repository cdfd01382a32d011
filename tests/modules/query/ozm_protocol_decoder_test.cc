/*
 * Feeds hand-built JSON answers to OzmProtocolDecoder's per-kind handlers and checks the records
 * passed to the cached function or spi. Each decode first caches a request in the CachaImpl
 * singleton under a fresh id, so the decoder finds the receiver and the task id there, and deletes
 * it afterwards. EndLog gathers the task ids passed to OnResponseStatus, and every answer, good or
 * bad, must report its task exactly once. Records handed to a receiver are freed by that receiver
 * with QueryApi::FreeMemory, and MemoryPool::Init is called before any decoding.
 */
#include "modules/query/ozm_protocol_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/json_nesting.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_utils.h"
#include "ozm/modules/query/query_api.h"

namespace {

using namespace ozm::modules::query;

// Keeps the task ids of ended queries in the order they were reported.
class EndLog : public QuerySpi {
 public:
  void OnResponseStatus(uint64_t task_id) override { ended.push_back(task_id); }
  std::vector<uint64_t> ended;
};

// Holds copies of what the function-form handle received, since the handle frees the decoder's
// buffer before returning.
struct Delivered {
  bool called = false;
  std::string bytes;
  uint32_t count = 0;
  uint16_t type = 0;
};

// Caches a function-form request under `id` and decodes `body` for it.
Delivered Decode(uint16_t type, const std::string& body, uint8_t auto_complete = 0,
                 uint32_t begin_time = 93000000, size_t record_size = 0) {
  MemoryPool::Init();
  // Each call takes the next id from 9800001, so no two decodes share a cache record.
  static uint64_t next_id = 9800001;
  const uint64_t id = next_id++;
  Delivered delivered;
  // Captures delivered by reference; the tests read it only after the Do* call returns.
  const QueryDataFunction handle = [&](void* data, uint32_t count, uint16_t callback_type) {
    delivered.called = true;
    delivered.count = count;
    delivered.type = callback_type;
    // count * record_size bytes are copied before the buffer is freed. With the default record
    // size of 0 nothing is copied, and only called, count and type are filled.
    delivered.bytes.assign(static_cast<const char*>(data), count * record_size);
    QueryApi::FreeMemory(data);
  };
  CachaImpl* cache = CachaImpl::GetInstance();
  EndLog ends;
  OzmProtocolDecoder decoder(&ends);
  // Types 10000–10013 are cached as K-line requests. The auto-complete flag and time form are read
  // back through GetKlneInfo, so the decoder gets the cache's values rather than the raw
  // arguments.
  if (type >= 10000 && type <= 10013) {
    ReqKline req{};
    req.auto_complete = auto_complete;
    req.begin_time = begin_time;
    req.task_id = 77;
    cache->CacheQueryReq(req, type, id, handle, nullptr);
    uint8_t ac = 0;
    uint16_t ms = 0;
    cache->GetKlneInfo(id, ac, ms);
    decoder.DoHandleKline(body.data(), static_cast<uint32_t>(body.size()), type, ac, ms, id);
  } else if (type == 10200 || type == 10203 || type == 10204) {
    ReqQueryCodeDefualt req{};
    std::memcpy(req.security_code, "600000.sh", 9);
    req.task_id = 77;
    cache->CacheQueryReq(&req, type, id, handle, nullptr);
    if (type == 10200) decoder.DoHandleCodeTable(body.data(), type, body.size(), id);
    if (type == 10203) decoder.DoHandleStockInfo(body.data(), type, body.size(), id);
    if (type == 10204) decoder.DoHandleExFactorTable(body.data(), type, body.size(), id);
  } else {
    ReqDefault req{};
    req.task_id = 77;
    cache->CacheQueryReq(req, type, id, handle, nullptr);
    if (type == 109) decoder.DoHandleOrderQueue(body.data(), type, body.size(), id);
    if (type == 100) decoder.DoHandleSnapshot(body.data(), type, body.size(), id);
    if (type == 10205) decoder.DoHandleFutureTick(body.data(), type, body.size(), id);
    if (type == 107) decoder.DoHandleTickOrder(body.data(), type, body.size(), id);
    if (type == 108) decoder.DoHandleTickExecution(body.data(), type, body.size(), id);
  }
  // Deleted after decoding; the handle and task id are only looked up while the record exists.
  cache->DelReqById(id, type);
  EXPECT_EQ(ends.ended, (std::vector<uint64_t>{77}));  // every answer ends its query once
  return delivered;
}

// Wraps quoted rows in the answer envelope with code "0" and a body carrying the security code;
// rows must already be JSON strings.
std::string Answer(const std::string& rows, const std::string& code = "600000.sh") {
  return R"({"code":"0","body":{"code":")" + code + R"(","data":[)" + rows + "]}}";
}

TEST(OzmProtocolDecoderTest, OrderQueueRowsFillTheirRecords) {
  std::string volumes;
  // Sixty volumes joined by "|" make one field of the row: "1|2|...|60".
  for (int i = 1; i <= 60; ++i) volumes += (i > 1 ? "|" : "") + std::to_string(i);
  const Delivered d = Decode(109, Answer("\"93000000,S,1050,300,4,60," + volumes + ",7,011\""), 0,
                             0, sizeof(MDOrderQueue));
  ASSERT_TRUE(d.called);
  ASSERT_EQ(d.count, 1u);
  // The data comes back under type 10202, not the request's 109.
  EXPECT_EQ(d.type, 10202);
  MDOrderQueue r;
  // Copied out of the byte string rather than read in place.
  std::memcpy(&r, d.bytes.data(), sizeof(r));
  EXPECT_EQ(std::string(r.security_code, strnlen(r.security_code, 16)), "600000");
  // The cached request has market 0, so 101 and the bare "600000" both come from the answer's code
  // "600000.sh".
  EXPECT_EQ(r.market_type, 101);
  EXPECT_EQ(int64_t{r.order_time}, 93000000);
  EXPECT_EQ(r.side, 'S');
  EXPECT_EQ(int64_t{r.order_price}, 1050);
  EXPECT_EQ(int64_t{r.order_volume}, 300);
  EXPECT_EQ(int32_t{r.num_of_orders}, 4);
  EXPECT_EQ(int32_t{r.items}, 60);
  int64_t volume[50];
  std::memcpy(volume, r.volume, sizeof(volume));
  EXPECT_EQ(volume[0], 1);
  EXPECT_EQ(volume[49], 50);  // only the first 50 are stored
  EXPECT_EQ(int32_t{r.channel_no}, 7);
  EXPECT_EQ(std::string(r.md_stream_id, strnlen(r.md_stream_id, 6)), "011");
}

TEST(OzmProtocolDecoderTest, KlineRowsSkipZeroVolumeAndScaleTimes) {
  const std::string rows = R"("20240105,10,12,9,11,100,1000","20240106,10,12,9,11,0,0",)"
                           R"("20240107,10,12,9,11,00,0")";
  // The rows are: a normal one, one with volume "0" and value "0", and one with volume "00".
  const struct {
    const char* name;
    uint16_t type;
    uint8_t auto_complete;
    uint32_t begin_time;
    uint32_t count;
    int64_t first_time;
  } cases[] = {
      {"day, ms form", 10009, 0, 93000000, 2, 20240105LL * 1000000000},
      {"day, auto complete", 10009, 1, 93000000, 3, 20240105LL * 1000000000},
      {"5 min, ms form", 10001, 1, 93000000, 3, 20240105LL * 100000},
      {"day, minute form", 10009, 1, 930, 3, 20240105},
  };
  for (const auto& c : cases) {
    const Delivered d =
        Decode(c.type, Answer(rows), c.auto_complete, c.begin_time, sizeof(MDQueryKline));
    ASSERT_TRUE(d.called) << c.name;
    EXPECT_EQ(d.count, c.count) << c.name;
    EXPECT_EQ(d.type, c.type) << c.name;
    MDQueryKline r;
    std::memcpy(&r, d.bytes.data(), sizeof(r));
    EXPECT_EQ(int64_t{r.kline_time}, c.first_time) << c.name;
    EXPECT_EQ(int64_t{r.close_price}, 11) << c.name;
    EXPECT_EQ(std::string(r.total_volume_trade), "100") << c.name;
    EXPECT_EQ(std::string(r.total_value_trade), "1000") << c.name;
  }
}

// K-line rows are read in one pass where their numbers are plain digits;
// every other form takes the number rule, with the same records.
TEST(OzmProtocolDecoderTest, KlineRowsOfEveryNumberForm) {
  const struct {
    const char* name;
    std::string row;
    int64_t open;
    int64_t close;
    std::string volume;
    std::string value;
  } cases[] = {
      {"plain", "20240105,10,12,9,11,100,1000", 10, 11, "100", "1000"},
      {"more fields than read", "20240105,10,12,9,11,100,1000,x,y", 10, 11, "100", "1000"},
      {"signs and blanks", "20240105, 10,12,9,-11,100,1000", 10, -11, "100", "1000"},
      {"empty numbers and texts", "20240105,,12,9,,,", 0, 0, "", ""},
      {"nineteen digits", "20240105,1234567890123456789,12,9,11,5,6", 1234567890123456789, 11, "5",
       "6"},
      {"amounts past their width", "20240105,10,12,9,11,1234567890123456789012345,7", 10, 11,
       "123456789012345678901234", "7"},
      // Numbers of one and of two words, and past them.
      {"nine and sixteen digits", "20240105,123456789,12,9,1234567890123456,5,6", 123456789,
       1234567890123456, "5", "6"},
      {"seventeen and eighteen digits", "20240105,12345678901234567,12,9,123456789012345678,5,6",
       12345678901234567, 123456789012345678, "5", "6"},
      {"a blank behind nine digits", "20240105,123456789 ,12,9,11,5,6", 123456789, 11, "5", "6"},
      // A row of 64 bytes, the value ending it, and one of 65.
      {"row of 64 bytes", "20240105,10,12,9,11,100,1234567890123456789012345678901234567890", 10,
       11, "100", "123456789012345678901234"},
      {"row of 65 bytes", "20240105,10,12,9,11,100,12345678901234567890123456789012345678901", 10,
       11, "100", "123456789012345678901234"},
  };
  for (const auto& c : cases) {
    const Delivered d =
        Decode(10009, Answer(R"(")" + c.row + R"(")"), 1, 930, sizeof(MDQueryKline));
    ASSERT_EQ(d.count, 1u) << c.name;
    MDQueryKline r;
    std::memcpy(&r, d.bytes.data(), sizeof(r));
    EXPECT_EQ(std::string(r.security_code), "600000") << c.name;
    EXPECT_EQ(int64_t{r.kline_time}, 20240105) << c.name;
    EXPECT_EQ(int64_t{r.open_price}, c.open) << c.name;
    EXPECT_EQ(int64_t{r.close_price}, c.close) << c.name;
    // The text fields are 24 bytes, possibly with no NUL; longer amounts keep their first 24
    // characters, as in the 25-digit and 64/65-byte rows.
    EXPECT_EQ(std::string(r.total_volume_trade, strnlen(r.total_volume_trade, 24)), c.volume)
        << c.name;
    EXPECT_EQ(std::string(r.total_value_trade, strnlen(r.total_value_trade, 24)), c.value)
        << c.name;
  }
}

// A record size of 1 is passed because only called and count are compared. Rows with too few
// fields are dropped without stopping the answer. Unreadable answers deliver nothing, though
// Decode still requires the task to end once.
TEST(OzmProtocolDecoderTest, ShortRowsEmptyAnswersAndBadAnswers) {
  const struct {
    const char* name;
    uint16_t type;
    std::string body;
    bool delivered;
    uint32_t count;
  } cases[] = {
      {"empty data", 107, Answer(""), true, 0},
      {"tick order row of 10 fields", 107,
       Answer(R"("1,2,3,4,5,B,1,011,x,9,7","1,2,3,4,5,B,1,011,x,9")"), true, 1},
      {"tick execution row of 12 fields", 108, Answer(R"("1,2,3,4,5,6,7,8,B,F,011,42")"), true, 0},
      {"kline row of 6 fields", 10009, Answer(R"("20240105,1,2,3,4,5")"), true, 0},
      {"letters in a price", 107, Answer(R"("1,2,3,abc,5,B,1,011,x,9,7")"), false, 0},
      {"not json", 107, "{oops", false, 0},
      {"body without data", 107, R"({"code":"0","body":{"code":"600000.sh"}})", false, 0},
      {"kline time overflows when scaled", 10009, Answer(R"("9223372036854775,1,2,3,4,5,6")"),
       false, 0},
      {"code without suffix", 107, Answer(R"("1,2,3,4,5,B,1,011,x,9,7")", "600000"), true, 1},
  };
  for (const auto& c : cases) {
    const Delivered d = Decode(c.type, c.body, 1, 93000000, 1);
    EXPECT_EQ(d.called, c.delivered) << c.name;
    EXPECT_EQ(d.count, c.count) << c.name;
  }
}

// Code-table rows are delivered under type 10208. A name may contain commas: with eight fields,
// "Shanghai,Pudong" is everything between the symbol and the market.
TEST(OzmProtocolDecoderTest, ReferenceDataRows) {
  const Delivered eight =
      Decode(10200, R"({"code":"0","body":{"data":["600000,PFYH,Shanghai,Pudong,101,ES,CNY,x"]}})",
             0, 0, sizeof(MDCodeTable));
  ASSERT_EQ(eight.count, 1u);
  EXPECT_EQ(eight.type, 10208);
  MDCodeTable code;
  std::memcpy(&code, eight.bytes.data(), sizeof(code));
  EXPECT_EQ(std::string(code.english_name), "Shanghai,Pudong");
  EXPECT_EQ(code.market_type, 101);
  EXPECT_EQ(std::string(code.security_type), "ES");
  EXPECT_EQ(std::string(code.currency, strnlen(code.currency, 4)), "CNY");

  const Delivered seven =
      Decode(10200, R"({"code":"0","body":{"data":["600000,PFYH,Bank,102,ES,CNY,x","1,2,3"]}})", 0,
             0, sizeof(MDCodeTable));
  ASSERT_EQ(seven.count, 1u);  // the 3-field row stops the decoding
  std::memcpy(&code, seven.bytes.data(), sizeof(code));
  EXPECT_EQ(std::string(code.english_name), "Bank");
  EXPECT_EQ(code.market_type, 102);

  // 19 fields; with six more appended the first row has 25. The copy cut at the last comma has 18
  // and stops the decoding.
  std::string row19 = "600000,PFYH,101,ES,CNY,N,1050,100,90,Y,,N,0.5,0.4,1.5,2.5,3.5,4.5,5.5";
  const Delivered stock =
      Decode(10203,
             R"({"code":"0","body":{"code":"600000.sh","data":[")" + row19 + R"(,a,b,c,d,e,f",")" +
                 row19.substr(0, row19.rfind(',')) + R"("]}})",
             0, 0, sizeof(MDStockInfo));
  ASSERT_EQ(stock.count, 1u);  // 25 fields decoded from the first 19; 18 fields stop
  MDStockInfo info;
  std::memcpy(&info, stock.bytes.data(), sizeof(info));
  EXPECT_EQ(uint64_t{info.pre_close_price}, 1050u);
  EXPECT_EQ(info.noprofit, 'Y');
  // The 11th field is empty and decodes as 0.
  EXPECT_EQ(info.weighted_voting_rights, 0);
  EXPECT_EQ(double{info.net_profit_first_quarter}, 5.5);

  // The ex-factor body is a JSON array of objects. exDate is accepted as a number or a string and
  // exFactor as a string or a number, and a missing cumFactor leaves 0.
  const Delivered ex = Decode(
      10204,
      R"({"code":"0","body":[{"innerCode":"1","securityCode":"600000","exDate":20240105,"exFactor":"1.5"},)"
      R"({"innerCode":"1","securityCode":"600000","exDate":"20240105","exFactor":2,"cumFactor":"3.25"}]})",
      0, 0, sizeof(MDExFactorTable));
  ASSERT_EQ(ex.count, 2u);
  MDExFactorTable rows[2];
  std::memcpy(rows, ex.bytes.data(), sizeof(rows));
  EXPECT_EQ(uint32_t{rows[0].ex_date}, 20240105u);
  EXPECT_EQ(uint32_t{rows[1].ex_date}, 20240105u);
  EXPECT_EQ(static_cast<double>(rows[0].ex_factor), 1.5);
  EXPECT_EQ(static_cast<double>(rows[0].cum_factor), 0.0);
  EXPECT_EQ(static_cast<double>(rows[1].cum_factor), 3.25);
}

// Code-table rows are read where they lie: each field lands whole or cut at
// its width with the rest of the field zero, whether the last four fields
// fit in the row's last sixteen bytes or not and whatever the row's length.
TEST(OzmProtocolDecoderTest, CodeTableRowsFieldByField) {
  struct Case {
    const char* name;
    std::string row;
    std::vector<std::string> fields;  // code, symbol, name, type, currency
    uint8_t market;
  };
  const std::string long_name(140, 'n');
  // The widths seen in these cases are 16 bytes for the code, 32 for the symbol, 128 for the name,
  // 10 for the type and 4 for the currency. In "1,2,3,4,5,6,7" the name is "3" and the market is
  // 4.
  const std::vector<Case> cases = {
      {"shorter than sixteen bytes", "1,2,3,4,5,6,7", {"1", "2", "3", "5", "6"}, 4},
      {"empty fields", ",,,,,,", {"", "", "", "", ""}, 0},
      {"names with commas",
       "600000,PF,A,B,C,101,ES,CNY,x",
       {"600000", "PF", "A,B,C", "ES", "CNY"},
       101},
      {"last fields longer than sixteen bytes",
       "600000,PF,Bank,102,STOCKTYPE1,CNYX,a-last-field-of-some-length",
       {"600000", "PF", "Bank", "STOCKTYPE1", "CNYX"},
       102},
      {"every field past its width",
       "12345678901234567,SYMBOL-OF-MORE-THAN-32-BYTES-LONG," + long_name +
           ",103,SECURITYTYPE,CNYEUR,x",
       {"1234567890123456", "SYMBOL-OF-MORE-THAN-32-BYTES-LON", long_name.substr(0, 128),
        "SECURITYTY", "CNYE"},
       103},
  };
  for (const Case& c : cases) {
    const Delivered d = Decode(10200, R"({"code":"0","body":{"data":[")" + c.row + R"("]}})", 0, 0,
                               sizeof(MDCodeTable));
    ASSERT_EQ(d.count, 1u) << c.name;
    // Starts zeroed and copies at most the field's width, so the expected bytes are each field cut
    // at its width with the rest zero, matching the whole record with memcmp.
    MDCodeTable expected{};
    const auto put = [](char* field, size_t width, const std::string& text) {
      std::memcpy(field, text.data(), std::min(width, text.size()));
    };
    put(expected.security_code, sizeof(expected.security_code), c.fields[0]);
    put(expected.symbol, sizeof(expected.symbol), c.fields[1]);
    put(expected.english_name, sizeof(expected.english_name), c.fields[2]);
    expected.market_type = c.market;
    put(expected.security_type, sizeof(expected.security_type), c.fields[3]);
    put(expected.currency, sizeof(expected.currency), c.fields[4]);
    EXPECT_EQ(std::memcmp(d.bytes.data(), &expected, sizeof(expected)), 0) << c.name;
  }
  // Six fields, however long, stop the decoding as a short row.
  const Delivered six = Decode(
      10200,
      R"({"code":"0","body":{"data":["600000,PF,Bank,102,ES,CNY,x","600000,PFYH,Bank,102,ESXXXXXXXXXXXXXXXXX,CNY"]}})",
      0, 0, sizeof(MDCodeTable));
  EXPECT_EQ(six.count, 1u);
}

TEST(OzmProtocolDecoderTest, FactorTextsAndTripartiteText) {
  MemoryPool::Init();
  CachaImpl* cache = CachaImpl::GetInstance();
  EndLog ends;
  OzmProtocolDecoder decoder(&ends);
  ReqQueryFactor factor{};
  factor.task_id = 91;
  std::vector<std::string> texts;
  // The factor handle receives the texts as a vector of strings, one per key of the answer's data
  // object, in the order the keys appear (3, 1, 2).
  cache->CacheQueryReq(
      &factor, 10206, 9900001, [&](std::vector<std::string>& got) { texts = got; }, nullptr);
  const std::string body =
      R"({"code":"0","body":{"factor_type":"t","factor_sub_type":"s","factor_name":"n","key1":"null",)"
      R"("key2":"k","data":{"3":1,"1":{"a":[1]},"2":"x"}}})";
  decoder.DoHandleQueryFactor(body.data(), 10206, body.size(), 9900001);
  cache->DelReqById(9900001, 10206);
  ASSERT_EQ(texts.size(), 3u);
  // Each text has a header with the factor names, origin_time taken from the data key and the
  // body's extra keys. key1, whose value is "null", is left out and key2 is kept. The body is that
  // key's value.
  EXPECT_EQ(
      texts[0],
      R"({"header":{"factor_type":"t","factor_sub_type":"s","factor_name":"n","origin_time":3,"key2":"k"},"body":1})");
  EXPECT_EQ(texts[1].substr(texts[1].find("\"body\"")), R"("body":{"a":[1]}})");

  class ThirdInfoSpi : public IThirdInfoSpi {
   public:
    void OnThirdInfo(ThirdInfoData* data, const uint32_t& count) override {
      this->count = count;
      third_task_id = data->task_id;
      text.assign(data->json_data, data->data_size);
      QueryApi::FreeMemory(data);
    }
    uint32_t count = 0;
    int64_t third_task_id = 0;
    std::string text;
  } spi;
  // The spi receives the request's third_task_id (-5) as task_id, and "code" and "msg" are left
  // out of its JSON text.
  cache->CacheQueryReq(ReqQueryThirdInfoDefualt{-5, 92}, 10210, 9900002, {}, &spi);
  const std::string third = R"({"code":"0","msg":"ok","rows":[1,2]})";
  decoder.DoHandleQueryThirdInfo(third.data(), 10210, third.size(), 9900002);
  cache->DelReqById(9900002, 10210);
  EXPECT_EQ(spi.count, 1u);
  EXPECT_EQ(spi.third_task_id, -5);
  EXPECT_EQ(spi.text, R"({"rows":[1,2]})");
  // data_size is 14, the text's own length, with no terminator counted.
  EXPECT_EQ(spi.text.size(), 14u);
  EXPECT_EQ(ends.ended, (std::vector<uint64_t>{91, 92}));
  EXPECT_EQ(OzmProtocolDecoder::GetThirdInfoJS(R"({"code":"0","a":1})"), R"({"a":1})");
}

// Counts what one object-form query gets: data calls and the codes of its
// statuses.
template <typename Spi, typename Status>
class CountingSpi : public Spi {
 public:
  // Records each status's error code and frees the status, as every receiver in these tests must.
  void OnStatus(Status* status) override {
    codes.push_back(status->error_code);
    QueryApi::FreeMemory(status);
  }
  void Data(void* data) {
    ++data_calls;
    QueryApi::FreeMemory(data);
  }
  std::vector<int32_t> codes;
  int data_calls = 0;
};

class CountingTicks : public CountingSpi<ITickExecutionSpi, RspQueryStatus> {
  void OnMDTickExecution(MDTickExecution* data, const uint32_t&) override { Data(data); }
};
class CountingExFactors : public CountingSpi<IExFactorSpi, RspQueryStatus> {
  void OnMDExFactor(MDExFactorTable* data, const uint32_t&) override { Data(data); }
};
class CountingFactors : public CountingSpi<IFactorSpi, RspFactorStatus> {
  void OnFactor(Factor* data, const uint32_t& count) override {
    // Each factor's json_data is freed before the array that holds it.
    for (uint32_t i = 0; i < count; ++i) QueryApi::FreeMemory(data[i].json_data);
    Data(data);
  }
};
class CountingThirdInfo : public CountingSpi<IThirdInfoSpi, RspThirdInfoStatus> {
  void OnThirdInfo(ThirdInfoData* data, const uint32_t&) override { Data(data); }
};

// An answer nested far deeper than any real one, for each way of decoding
// (rows, the ex-factor table, factor texts, the tripartite text), ends its
// query once with one failure status (-1) and no data; the same answers
// nested exactly to the bound still decode.
TEST(OzmProtocolDecoderTest, AnswersNestedPastTheBoundEndTheirQueryWithAFailure) {
  MemoryPool::Init();
  CachaImpl* cache = CachaImpl::GetInstance();
  const auto nested = [](size_t levels) {
    return std::string(levels, '[') + "1" + std::string(levels, ']');
  };
  // Levels inside each answer's own objects: the answer, its body, an entry.
  const size_t bound = ozm::common::kMaxJsonNesting;
  // Two runs: 100000 levels, far past the bound, and bound - 3, which with the three enclosing
  // levels reaches the bound exactly.
  for (const size_t levels : {size_t{100000}, bound - 3}) {
    SCOPED_TRACE(levels);
    const bool refused = levels > bound;
    EndLog ends;
    OzmProtocolDecoder decoder(&ends);

    CountingTicks ticks;
    ReqDefault tick_req{};
    tick_req.task_id = 81;
    cache->CacheQueryReq(tick_req, 108, 9950001, {}, &ticks);
    const std::string rows =
        R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"],)"
        R"("x":[)" +
        nested(levels) + "]}}";
    decoder.DoHandleTickExecution(rows.data(), 108, rows.size(), 9950001);
    cache->DelReqById(9950001, 108);

    CountingExFactors ex;
    ReqQueryCodeDefualt code_req{};
    std::memcpy(code_req.security_code, "600000.sh", 9);
    code_req.task_id = 82;
    cache->CacheQueryReq(&code_req, 10204, 9950002, {}, &ex);
    const std::string ex_answer =
        R"({"code":"0","body":[{"innerCode":"1","securityCode":"600000","exDate":20240105,)"
        R"("exFactor":"1.5"}],"x":[)" +
        nested(levels) + "]}";
    decoder.DoHandleExFactorTable(ex_answer.data(), 10204, ex_answer.size(), 9950002);
    cache->DelReqById(9950002, 10204);

    CountingFactors factors;
    ReqQueryFactor factor_req{};
    factor_req.task_id = 83;
    cache->CacheQueryReq(&factor_req, 10206, 9950003, {}, &factors);
    const std::string factor_answer =
        R"({"code":"0","body":{"factor_type":"t","factor_sub_type":"s","factor_name":"n",)"
        R"("data":{"1":)" +
        nested(levels) + "}}}";
    decoder.DoHandleQueryFactor(factor_answer.data(), 10206, factor_answer.size(), 9950003);
    cache->DelReqById(9950003, 10206);

    CountingThirdInfo third;
    cache->CacheQueryReq(ReqQueryThirdInfoDefualt{-5, 84}, 10210, 9950004, {}, &third);
    const std::string third_answer = R"({"code":"0","rows":[[)" + nested(levels) + "]]}";
    decoder.DoHandleQueryThirdInfo(third_answer.data(), 10210, third_answer.size(), 9950004);
    cache->DelReqById(9950004, 10210);

    // Refused or not, every query ends once, in the order decoded.
    EXPECT_EQ(ends.ended, (std::vector<uint64_t>{81, 82, 83, 84}));
    const std::vector<int32_t> failed{-1};
    const std::vector<int32_t> none;
    EXPECT_EQ(ticks.codes, refused ? failed : none);
    EXPECT_EQ(ex.codes, refused ? failed : none);
    EXPECT_EQ(factors.codes, refused ? failed : none);
    EXPECT_EQ(third.codes, refused ? failed : none);
    // At the bound each of the four receivers gets one data call; past it none does.
    EXPECT_EQ(ticks.data_calls + ex.data_calls + factors.data_calls + third.data_calls,
              refused ? 0 : 4);
  }
  // Input nested past the bound gives an empty string from GetThirdInfoJS.
  EXPECT_EQ(OzmProtocolDecoder::GetThirdInfoJS("{\"a\":" + nested(100000) + "}"), "");
}

TEST(OzmProtocolDecoderTest, SnapshotKindsReachTheirSlotsAndUnionEntries) {
  MemoryPool::Init();
  // Only type "18" is allowed, so the stock answer (dataType "1") is refused with status -94,
  // while the index (dataType "2") and future (dataType "5") answers reach their slots.
  QueryUtils::SetUnionTypesPermisson({"18"});  // index only
  CachaImpl* cache = CachaImpl::GetInstance();
  EndLog ends;
  OzmProtocolDecoder decoder(&ends);

  class SnapshotSpi : public ISnapshotSpi {
   public:
    void OnMDSnapshot(MDQuerySnapshot* data, const uint32_t&) override {
      calls.push_back("stock");
      QueryApi::FreeMemory(data);
    }
    void OnMDIndexSnapshot(MDQueryIndexSnapshot* data, const uint32_t& count) override {
      calls.push_back("index");
      index_count = count;
      index_last = data[0].last_index;
      QueryApi::FreeMemory(data);
    }
    void OnMDFutureTick(MDQueryFutureSnapshot* data, uint32_t& count) override {
      calls.push_back("future");
      future_pre_settle = data[0].pre_settle_price;
      future_last = data[0].last_price;
      QueryApi::FreeMemory(data);
    }
    void OnStatus(RspQueryStatus* status) override {
      calls.push_back("status " + std::to_string(status->error_code));
      QueryApi::FreeMemory(status);
    }
    std::vector<std::string> calls;
    uint32_t index_count = 0;
    int64_t index_last = 0;
    int64_t future_pre_settle = -1;
    int64_t future_last = 0;
  } spi;

  // Caches a market-101 request whose task id is the id itself, decodes one answer for it and
  // deletes it, so the ended ids are 1, 2, 3.
  const auto decode = [&](uint64_t id, const std::string& answer) {
    ReqDefault req{};
    req.market = 101;
    req.task_id = id;
    cache->CacheQueryReq(req, 100, id, {}, &spi);
    decoder.DoHandleSnapshot(answer.data(), 100, answer.size(), id);
    cache->DelReqById(id, 100);
  };
  decode(
      1,
      R"({"code":"0","body":{"code":"000001.sh","dataType":"2","data":["93000000,T,1,2,3,4,5,6,7,8"]}})");
  std::string stock_row = "93000000,T";
  for (int i = 2; i < 27; ++i) stock_row += ",1";
  decode(2, R"({"code":"0","body":{"code":"600000.sh","dataType":"1","data":[")" + stock_row +
                R"("]}})");
  // Fields 3 and 4 are both INT64_MAX: pre_settle_price comes back as 0 and last_price is kept as
  // it came.
  std::string future_row = "93000000,20240105,9223372036854775807,9223372036854775807";
  for (int i = 4; i < 32; ++i) future_row += ",1";
  decode(3, R"({"code":"0","body":{"code":"IF2401.cffex","dataType":"5","data":[")" + future_row +
                R"("]}})");
  EXPECT_EQ(spi.calls, (std::vector<std::string>{"index", "status -94", "future"}));
  EXPECT_EQ(spi.index_count, 1u);
  EXPECT_EQ(spi.index_last, 5);
  EXPECT_EQ(spi.future_pre_settle, 0);    // max to 0
  EXPECT_EQ(spi.future_last, INT64_MAX);  // kept as it comes
  EXPECT_EQ(ends.ended, (std::vector<uint64_t>{1, 2, 3}));

  // The function form gets 523-byte entries led by the kind number.
  QueryUtils::SetUnionTypesPermisson({"17", "18"});
  const Delivered d = Decode(100,
                             R"({"code":"0","body":{"code":"600000.sh","dataType":"1","data":[")" +
                                 stock_row + R"(",")" + stock_row + R"("]}})",
                             0, 0, sizeof(SnapshotQueryUnion));
  ASSERT_EQ(d.count, 2u);
  EXPECT_EQ(d.type, 10203);
  EXPECT_EQ(d.bytes[523], 1);
  EXPECT_EQ(d.bytes[524], 0);
  EXPECT_EQ(std::string(d.bytes.data() + 2, 6), "600000");
  // Cleared so that the union permissions set here do not reach later tests.
  QueryUtils::SetUnionTypesPermisson({});
}

TEST(OzmProtocolDecoderTest, FutureTicksByLevel) {
  std::string row = "93000000,20240105,100,9223372036854775807";
  for (int i = 4; i < 32; ++i) row += ",1";
  const std::string answer =
      R"({"code":"0","body":{"code":"IF2401.cffex","dataType":"1","data":[")" + row + R"(",")" +
      row + R"("]}})";
  // With "21" allowed, level-1 future ticks are delivered under type 10206. Market 4 and the bare
  // "IF2401" come from the answer's code "IF2401.cffex", since Decode's request has market 0.
  QueryUtils::SetUnionTypesPermisson({"21"});
  const Delivered level1 = Decode(10205, answer, 0, 0, sizeof(MDQueryFutureSnapshot));
  ASSERT_EQ(level1.count, 2u);
  EXPECT_EQ(level1.type, 10206);
  MDQueryFutureSnapshot r;
  std::memcpy(&r, level1.bytes.data(), sizeof(r));
  EXPECT_EQ(r.market_type, 4);
  EXPECT_EQ(std::string(r.security_code), "IF2401");
  EXPECT_EQ(int64_t{r.pre_settle_price}, 0);
  EXPECT_EQ(int64_t{r.last_price}, 100);
  QueryUtils::SetUnionTypesPermisson({});
  // With no union type allowed, nothing is delivered, though the query still ends once.
  const Delivered refused = Decode(10205, answer, 0, 0, sizeof(MDQueryFutureSnapshot));
  EXPECT_FALSE(refused.called);  // and still ended (checked in Decode)
}

}  // namespace
