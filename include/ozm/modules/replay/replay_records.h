// The records a replay task's data handler receives, one array per packet,
// in one block of the replay pool that the handler returns with
// ReplayApi::FreeMemory. Packed, little-endian; every integer is int64 unless
// a width is given; fields that no row field feeds stay 0.
#pragma once

#include <cstdint>

namespace ozm::modules::replay {

// Data types handed to the data handler with each array.
enum ReplayDataType : uint16_t {
  kReplayStockSnapshot = 10203,   // MDReplaySnapshot
  kReplayIndexSnapshot = 10204,   // MDReplayIndexSnapshot
  kReplayHKTSnapshot = 10205,     // MDReplayHKTSnapshot
  kReplayOptionSnapshot = 10206,  // MDReplayOptionSnapshot
  kReplayTickExecution = 10201,   // MDReplayTickExecution
  // K-lines: the frame's type, 10000 to 10004 and 10006 to 10009 (MDReplayKline).
};

#pragma pack(push, 1)

struct MDReplaySnapshot {
  char security_code[16];
  int32_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t bid_price[10];
  int64_t bid_volume[10];
  int64_t offer_price[10];
  int64_t offer_volume[10];
  int64_t num_trades;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t total_bid_volume;
  int64_t total_offer_volume;
  int64_t weighted_avg_bid_price;
  int64_t weighted_avg_offer_price;
  int64_t IOPV;
  int64_t yield_to_maturity;
  int64_t high_limited;
  int64_t low_limited;
  int64_t price_earning_ratio1;
  int64_t price_earning_ratio2;
  int64_t change1;
  int64_t change2;
};
static_assert(sizeof(MDReplaySnapshot) == 524, "MDReplaySnapshot is 524 bytes");

struct MDReplayIndexSnapshot {
  char security_code[16];
  int32_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_index;
  int64_t open_index;
  int64_t high_index;
  int64_t low_index;
  int64_t last_index;
  int64_t close_index;
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDReplayIndexSnapshot) == 100, "MDReplayIndexSnapshot is 100 bytes");

struct MDReplayHKTSnapshot {
  char security_code[16];
  int32_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t nominal_price;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDReplayHKTSnapshot) == 252, "MDReplayHKTSnapshot is 252 bytes");

struct MDReplayOptionSnapshot {
  char security_code[16];
  int32_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t total_long_position;
  int64_t pre_settle_price;
  int64_t pre_close_price;
  int64_t auction_price;
  int64_t auction_volume;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t high_limited;
  int64_t low_limited;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t settle_price;
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDReplayOptionSnapshot) == 316, "MDReplayOptionSnapshot is 316 bytes");

// The layout of the colocation MDTickExecution.
struct MDReplayTickExecution {
  int32_t market_type;
  char security_code[16];
  int64_t exec_time;
  int32_t channel_no;
  int64_t appl_seq_num;
  int64_t exec_price;
  int64_t exec_volume;
  int64_t value_trade;
  int64_t bid_appl_seq_num;
  int64_t offer_appl_seq_num;
  char side;
  char exec_type;
  char md_stream_id[6];
  int64_t biz_index;
  uint8_t variety_category;  // always 0
};
static_assert(sizeof(MDReplayTickExecution) == 97, "MDReplayTickExecution is 97 bytes");

struct MDReplayKline {
  char security_code[32];
  int32_t market_type;
  int64_t orig_time;  // always 0
  int64_t kline_time;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t close_price;
  int64_t total_volume_trade;  // always 0
  int64_t volume_trade;
  int64_t total_value_trade;  // always 0
  int64_t value_trade;
};
static_assert(sizeof(MDReplayKline) == 116, "MDReplayKline is 116 bytes");

#pragma pack(pop)

}  // namespace ozm::modules::replay
