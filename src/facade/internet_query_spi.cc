/*
 * Holds the per-query adapters that carry the internet client's answers to the application's query
 * callbacks. Each callback turns the internet answer into a pooled public block. It returns the
 * internet input to the client's pool and only then calls the application through CallApp, which
 * stops and logs any exception. Every callback ends with Finish(), on every path, including null
 * or failed input. Status answers of all kinds are built by NewStatus: one block holding the
 * status header, any code-table items behind it, and the message text after those.
 */
#include "facade/internet_query_spi.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/internet_convert.h"
#include "facade/internet_records.h"

namespace orvane::zyl {
namespace {

namespace tevn = ::ozm::tevn;

// Log code carried by Site when a public block cannot be had.
constexpr uint32_t kAllocCode = 345402;
// Log code CallApp uses when an application callback throws.
constexpr uint32_t kCallbackThrewCode = 345403;
// Module name for CallApp's log lines.
const std::string kModule = "InternetQuerySpi";

// Names this adapter and the calling function for the line logged on a failed block request.
constexpr AllocSite Site(const char* function) {
  return AllocSite{"InternetQuerySpi", function, kAllocCode, "InternetQuerySpi NewMemory"};
}

// The application's callback; an exception it throws stops here.
template <typename Body>
void CallApp(const char* function, Body&& body) noexcept {
  // A std::exception adds its what() text to the line, while any other exception is logged without
  // text.
  try {
    body();
  } catch (const std::exception& e) {
    OZM_LOG_FOR(kModule, wug::log::kError, kCallbackThrewCode, function,
                "callback ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(kModule, wug::log::kError, kCallbackThrewCode, function,
                "callback ended by an exception");
  }
}

// The public status text holds at most what its signed 16-bit length can say.
constexpr uint16_t kMaxStatusText = std::numeric_limits<int16_t>::max();

// Null text counts as 0 bytes, whatever the length says. A 40000-byte text is cut to 32767.
uint16_t StatusTextLength(uint16_t length, const char* text) {
  if (text == nullptr) return 0;
  return std::min(length, kMaxStatusText);
}

// A zero-filled public status block with `items` 36-byte entries at byte 261
// and the text behind them; error_code, msg_len and error_msg set. Null
// (logged) without a block.
RspQueryStatus* NewStatus(const char* function, int32_t internet_code, const char* text,
                          uint16_t text_length, uint64_t items) {
  // The block is laid out as header, then items, then text, then one spare byte. For example, 2
  // items of 36 bytes and a 10-byte text after the 261-byte header give 261 + 72 + 10 + 1 = 344
  // bytes.
  const uint16_t length = StatusTextLength(text_length, text);
  const uint64_t items_size = items * sizeof(SubCodeTableItem);
  const uint64_t size = uint64_t{sizeof(RspQueryStatus)} + items_size + length + 1;
  auto* block = static_cast<char*>(NewBlock(size, Site(function)));
  if (block == nullptr) return nullptr;
  auto* status = reinterpret_cast<RspQueryStatus*>(block);
  char* text_at = block + sizeof(RspQueryStatus) + items_size;
  if (length != 0) std::memcpy(text_at, text, length);
  // The internet code is mapped to the public one, as the query results are.
  status->error_code = TranslateTevnResult(internet_code);
  status->msg_len = static_cast<int16_t>(length);
  status->error_msg = text_at;
  return status;
}

// Copies a text field over its whole width and refuses to compile when the two sides' widths
// differ.
template <size_t N, size_t M>
void CopyField(char (&dst)[N], const char (&src)[M]) {
  static_assert(N == M, "text fields of the two sides differ in width");
  std::memcpy(dst, src, N);
}

}  // namespace

// ---- K-lines ---------------------------------------------------------------

void InternetKlineSpi::OnMDKLine(tevn::KLine* data, uint32_t count, uint16_t period) {
  if (data != nullptr) {
    // The internet period becomes the public K-line type, and a period the table lacks gives 0.
    const uint32_t kline_type = InternetConvert::KlineTypeConvert(period, true);
    DeliverConverted<MDKLine>(
        data, count, Site("OnMDKLine"),
        [](const tevn::KLine* in, MDKLine* out, uint32_t n) {
          return InternetConvert::KlineConvert(in, out, n);
        },
        [&](MDKLine* block) {
          CallApp("OnMDKLine", [&] { spi_->OnMDKLine(block, count, kline_type); });
        });
  }
  // Finish runs on every path, null data included.
  Finish();
}

void InternetKlineSpi::OnStatus(tevn::RspQueryStatus* status) {
  if (status != nullptr) {
    RspQueryStatus* out =
        NewStatus("OnStatus", status->error_code, status->error_msg, status->msg_len, 0);
    if (out != nullptr) {
      // A K-line status carries the internet period in data_type, so it goes through the same
      // table and is narrowed to 16 bits.
      out->data_type =
          static_cast<uint16_t>(InternetConvert::KlineTypeConvert(status->data_type, true));
      CopyField(out->security_code, status->security_code);
    }
    // The fields are copied out first, then the input is returned, then the application is called.
    ReleaseInternetBlock(status);
    if (out != nullptr) CallApp("OnStatus", [&] { spi_->OnStatus(out); });
  }
  Finish();
}

// ---- Snapshots -------------------------------------------------------------

#define ZYL_SNAPSHOT_SLOT(Slot, InType, OutType, AppCall)                                 \
  void InternetSnapshotSpi::Slot(tevn::InType* data, uint32_t count) {                    \
    if (data != nullptr) {                                                                \
      DeliverConverted<OutType>(                                                          \
          data, count, Site(#Slot),                                                       \
          [](const tevn::InType* in, OutType* out, uint32_t n) {                          \
            return InternetConvert::SnapshotConvert(in, out, n);                          \
          },                                                                              \
          [&](OutType* block) { CallApp(#Slot, [&] { spi_->AppCall(block, count); }); }); \
    }                                                                                     \
    Finish();                                                                             \
  }

// Each snapshot slot picks its SnapshotConvert overload by the lambda's parameter types. The plain
// snapshot reaches the application as MDSnapshotL1.
ZYL_SNAPSHOT_SLOT(OnMDSnapshot, MDSnapshot, MDSnapshotL1, OnMDSnapshotL1)
ZYL_SNAPSHOT_SLOT(OnMDIndexSnapshot, MDIndexSnapshot, MDIndexSnapshot, OnMDIndexSnapshot)
ZYL_SNAPSHOT_SLOT(OnMDHKTSnapshot, MDHKTSnapshot, MDHKTSnapshot, OnMDHKTSnapshot)
ZYL_SNAPSHOT_SLOT(OnMDOptionSnapshot, MDOptionSnapshot, MDOptionSnapshot, OnMDOptionSnapshot)
ZYL_SNAPSHOT_SLOT(OnMDFutureSnapshot, MDFutureSnapshot, MDFutureSnapshot, OnMDFutureSnapshot)

#undef ZYL_SNAPSHOT_SLOT

// Snapshot and ex-factor statuses: the market's low byte and the code.
template <typename App>
void DeliverQueryStatus(App* spi, tevn::RspQueryStatus* status) {
  // Shared by the snapshot and ex-factor adapters, whose callers have already dropped a null
  // status.
  RspQueryStatus* out =
      NewStatus("OnStatus", status->error_code, status->error_msg, status->msg_len, 0);
  if (out != nullptr) {
    // Only the low byte is kept. A market of 258 becomes 2.
    out->market = static_cast<uint8_t>(status->market & 0xFF);
    CopyField(out->security_code, status->security_code);
  }
  ReleaseInternetBlock(status);
  if (out != nullptr) CallApp("OnStatus", [&] { spi->OnStatus(out); });
}

void InternetSnapshotSpi::OnStatus(tevn::RspQueryStatus* status) {
  if (status != nullptr) DeliverQueryStatus(spi_, status);
  Finish();
}

// ---- Factors ---------------------------------------------------------------

void InternetFactorSpi::OnFactor(tevn::Factor* data, uint32_t count) {
  if (data != nullptr) {
    // Each internet text is a block of its own, returned before the array.
    auto release_texts = [&] {
      // The text of each internet Factor is a pool block of its own, so each one goes back
      // separately.
      for (uint32_t i = 0; i < count; ++i) ReleaseInternetBlock(data[i].data);
    };
    // The product is taken in 64 bits so a large count cannot wrap.
    const uint64_t size = uint64_t{sizeof(Factor)} * count;
    auto* block = static_cast<Factor*>(NewBlock(size, Site("OnFactor")));
    bool converted = false;
    if (block != nullptr) {
      converted = InternetConvert::FactorConvert(data, block, count);
      // A failed conversion has already returned its text blocks, so only the array goes back
      // here.
      if (!converted) MemoryPool::DeleteMemory(block);
    }
    // The texts and the array are returned whether or not the conversion worked, once
    // FactorConvert is done reading them.
    release_texts();
    ReleaseInternetBlock(data);
    if (converted) CallApp("OnFactor", [&] { spi_->OnFactor(block, count); });
  }
  Finish();
}

void InternetFactorSpi::OnStatus(tevn::RspFactorStatus* status) {
  if (status != nullptr) {
    // The block is built as the common status and handed on as RspFactorStatus, with the three
    // factor fields copied in.
    RspQueryStatus* out =
        NewStatus("OnStatus", status->error_code, status->error_msg, status->msg_len, 0);
    if (out != nullptr) {
      CopyField(out->factor_type, status->factor_type);
      CopyField(out->factor_sub_type, status->factor_sub_type);
      CopyField(out->factor_name, status->factor_name);
    }
    ReleaseInternetBlock(status);
    if (out != nullptr) {
      CallApp("OnStatus", [&] { spi_->OnStatus(static_cast<RspFactorStatus*>(out)); });
    }
  }
  Finish();
}

// ---- Ex-factor tables ------------------------------------------------------

void InternetExFactorSpi::OnMDExFactor(tevn::MDExFactorTable* data, uint32_t count) {
  if (data != nullptr) {
    // Extended-precision values become doubles in a block of count records.
    DeliverConverted<MDExFactorTable>(
        data, count, Site("OnMDExFactor"),
        [](const tevn::MDExFactorTable* in, MDExFactorTable* out, uint32_t n) {
          return InternetConvert::ExFactorConvert(in, out, n);
        },
        [&](MDExFactorTable* block) {
          CallApp("OnMDExFactor", [&] { spi_->OnMDExFactor(block, count); });
        });
  }
  Finish();
}

void InternetExFactorSpi::OnStatus(tevn::RspQueryStatus* status) {
  if (status != nullptr) DeliverQueryStatus(spi_, status);
  Finish();
}

// ---- Securities information ------------------------------------------------

void InternetCodeTableSpi::OnMDCodeTable(tevn::CodeTableRecord* data, uint32_t count) {
  if (data != nullptr) {
    // The two record layouts have one size, so the records are byte-copied. The application
    // receives them through OnMDSecuritiesInfo.
    DeliverConverted<MDCodeTableRecord>(
        data, count, Site("OnMDCodeTable"),
        [](const tevn::CodeTableRecord* in, MDCodeTableRecord* out, uint32_t n) {
          static_assert(sizeof(tevn::CodeTableRecord) == sizeof(MDCodeTableRecord));
          if (n != 0) std::memcpy(out, in, sizeof(MDCodeTableRecord) * uint64_t{n});
          return true;
        },
        [&](MDCodeTableRecord* block) {
          CallApp("OnMDCodeTable", [&] { spi_->OnMDSecuritiesInfo(block, count); });
        });
  }
  Finish();
}

void InternetCodeTableSpi::OnStatus(tevn::RspCodeListStatus* status) {
  if (status != nullptr) {
    // Items are counted only when their pointer is set, so a null array with a nonzero count gives
    // none.
    const uint32_t items = status->items != nullptr ? status->count : 0;
    RspQueryStatus* out =
        NewStatus("OnStatus", status->error_code, status->msg, status->msg_len, items);
    if (out != nullptr) {
      // The items sit right after the header, where NewStatus left room for them ahead of the
      // text.
      auto* at = reinterpret_cast<SubCodeTableItem*>(reinterpret_cast<char*>(out) +
                                                     sizeof(RspQueryStatus));
      static_assert(sizeof(tevn::SubCodeTableItem) == sizeof(SubCodeTableItem));
      if (items != 0) std::memcpy(at, status->items, sizeof(SubCodeTableItem) * uint64_t{items});
      out->item_count = items;
      out->items = at;
    }
    ReleaseInternetBlock(status);
    if (out != nullptr) CallApp("OnStatus", [&] { spi_->OnStatus(out); });
  }
  Finish();
}

// ---- Tripartite information ------------------------------------------------

void InternetThirdInfoSpi::OnThirdInfo(tevn::ThirdInfoData* data, uint32_t count) {
  // Only the first element is converted, and the application is told of one record. Otherwise the
  // input is still returned.
  if (data != nullptr && count != 0) {
    const uint64_t length = data->data != nullptr ? data->data_len : 0;
    ThirdInfoData* out = nullptr;
    // A length beyond 32 bits is logged as an allocation failure without a request to the pool.
    if (length <= std::numeric_limits<uint32_t>::max()) {
      auto* block =
          static_cast<char*>(NewBlock(sizeof(ThirdInfoData) + length + 1, Site("OnThirdInfo")));
      if (block != nullptr) {
        out = reinterpret_cast<ThirdInfoData*>(block);
        char* text = block + sizeof(ThirdInfoData);
        if (length != 0) std::memcpy(text, data->data, length);
        out->task_id = data->task_id;
        out->data_size = static_cast<int64_t>(length);
        out->json_data = text;
      }
    } else {
      LogNewMemoryFailed(Site("OnThirdInfo"), length);
    }
    ReleaseInternetBlock(data);
    if (out != nullptr) CallApp("OnThirdInfo", [&] { spi_->OnThirdInfo(out, 1); });
  } else {
    ReleaseInternetBlock(data);
  }
  Finish();
}

void InternetThirdInfoSpi::OnStatus(tevn::RspThirdInfoStatus* status) {
  if (status != nullptr) {
    RspQueryStatus* out =
        NewStatus("OnStatus", status->error_code, status->error_msg, status->msg_len, 0);
    // The task id lets the application match the status to its query.
    if (out != nullptr) out->task_id = status->task_id;
    ReleaseInternetBlock(status);
    if (out != nullptr) {
      CallApp("OnStatus", [&] { spi_->OnStatus(static_cast<RspThirdInfoStatus*>(out)); });
    }
  }
  Finish();
}

// ---- Reduced code table ----------------------------------------------------
// The internet client refuses every such query, so this only has to be safe.

void InternetQueryReducedCodeTableSpi::OnMDReducedCodeTable(tevn::MDReducedCodeTable* data,
                                                            uint32_t count) {
  if (data != nullptr) {
    DeliverConverted<MDCodeTable>(
        data, count, Site("OnMDReducedCodeTable"),
        [](const tevn::MDReducedCodeTable* in, MDCodeTable* out, uint32_t n) {
          for (uint32_t i = 0; i < n; ++i) {
            // Each field is copied by name. english_name is copied over the source's width.
            CopyField(out[i].security_code, in[i].security_code);
            CopyField(out[i].symbol, in[i].symbol);
            std::memcpy(out[i].english_name, in[i].english_name, sizeof(in[i].english_name));
            out[i].market_type = in[i].market_type;
            CopyField(out[i].security_type, in[i].security_type);
            CopyField(out[i].currency, in[i].currency);
          }
          return true;
        },
        [&](MDCodeTable* block) {
          CallApp("OnMDReducedCodeTable", [&] { spi_->OnMDCodeTable(block, count); });
        });
  }
  Finish();
}

void InternetQueryReducedCodeTableSpi::OnStatus(tevn::RspQueryStatus* status) {
  if (status != nullptr) {
    // Only the code and the message are carried. This status has no other fields.
    RspQueryStatus* out =
        NewStatus("OnStatus", status->error_code, status->error_msg, status->msg_len, 0);
    ReleaseInternetBlock(status);
    if (out != nullptr) CallApp("OnStatus", [&] { spi_->OnStatus(out); });
  }
  Finish();
}

}  // namespace orvane::zyl
