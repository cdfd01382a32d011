// The CSV dumps of ozm::wjp::Tools.
//
// The push and query files are opened once per process, at the first call of
// their writer, under a mutex (first calls may race); afterwards the streams,
// the record counters and the title flag are used without a lock, so calls
// of one writer must not overlap, as the kit's header says. The replay writer
// opens its own streams on every call.
#include "tools/ozm_csv.h"

#include <time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ozm/wjp/ozm_tools.h"
#include "tools/directories.h"
#include "tools/field_table.h"
#include "tools/ozm_tables.h"

namespace ozm::wjp {
namespace {

// Each path ends in a slash, so file names are joined by plain concatenation. The paths are
// relative to the process's working directory.
constexpr const char kPushDir[] = "./data/push_data/";
constexpr const char kQueryDir[] = "./data/tcp_query_data/";
constexpr const char kReplayDir[] = "./data/tcp_replay_data/";

// Push files, in this order: the eight K-line files, derived snapshots,
// factors.
constexpr size_t kPushKlineFiles = 8;
// Indices into kPushNames, files and counters. The K-line files take indices 0 to 7, matching the
// first eight entries of kKlineTypes.
constexpr size_t kPushDeriveFile = 8;
constexpr size_t kPushFactorFile = 9;
constexpr const char* kPushNames[] = {
    "1kline.csv",  "3kline.csv",  "5kline.csv",   "10kline.csv",         "15kline.csv",
    "30kline.csv", "60kline.csv", "120kline.csv", "snapshot_derive.csv", "factor.csv"};
// Ten push files; this count sizes the stream and counter arrays of PushFiles.
constexpr size_t kPushFileCount = sizeof(kPushNames) / sizeof(kPushNames[0]);

// Colocation K-line type numbers in the order of the K-line files (1, 3, 5,
// 10, 15, 30, 60, 120 minutes) and, for replay, one day.
constexpr uint16_t kKlineTypes[] = {10000, 10007, 10001, 10008, 10006, 10002, 10003, 10004, 10009};

// Query files and the type texts that choose them.
struct NamedFile {
  // Compared exactly with the caller's type string.
  const char* type;
  const char* name;
};
// The order here fixes the index of each stream in QueryFiles. WriteQueryData matches a type
// against these texts.
constexpr NamedFile kQueryFiles[] = {
    {"klines", "tcp_query_kline.csv"},
    {"tick_orders", "tcp_query_order_tick.csv"},
    {"snapshots", "tcp_query_stock.csv"},
    {"index_snapshots", "tcp_query_index.csv"},
    {"hk_snapshots", "tcp_query_HK.csv"},
    {"opt_snapshots", "tcp_query_option.csv"},
    {"future_ticks", "tcp_query_future.csv"},
    {"tick_execs", "tcp_query_tick_execution.csv"},
    {"order_queues", "tcp_query_orderqueue.csv"},
    {"stock_infos", "tcp_query_stockinfo.csv"},
    {"code_tables", "tcp_query_codetable.csv"},
    {"ex_factor_tables", "tcp_query_exFactor_table.csv"},
    {"factors", "tcp_query_factor.csv"},
};
constexpr size_t kQueryFileCount = sizeof(kQueryFiles) / sizeof(kQueryFiles[0]);

// Replay files: the nine K-line files (in the order of kKlineTypes), then
// those chosen by type.
constexpr const char* kReplayKlineNames[] = {
    "tcp_replay_1kline.csv",  "tcp_replay_3kline.csv",   "tcp_replay_5kline.csv",
    "tcp_replay_10kline.csv", "tcp_replay_15kline.csv",  "tcp_replay_30kline.csv",
    "tcp_replay_60kline.csv", "tcp_replay_120kline.csv", "tcp_replay_daykline.csv"};
// In the replay stream array these follow the nine K-line files, so "ticks" is stream 9 and
// "OptionSnapshot" is stream 13.
constexpr NamedFile kReplayTypeFiles[] = {
    {"ticks", "tcp_replay_tick_execution.csv"},
    {"snapshots", "tcp_replay_stock_snapshot.csv"},
    {"IndexSnapshot", "tcp_replay_index_snapshot.csv"},
    {"HKSnapshot", "tcp_replay_hk_snapshot.csv"},
    {"OptionSnapshot", "tcp_replay_option_snapshot.csv"},
};

// The line form and record size of each ConvertVec type text.
struct LineForm {
  const char* type;
  const ozm::tools::FieldList* line;
  // The stride between records in the caller's buffer. It must equal the size of the type the
  // caller actually passed, or rows are read from the wrong offsets.
  size_t record_size;
};
// ConvertLines uses the first entry whose type matches. Several texts share one form, for example
// "ticks" and "tick_execs", or "HKSnapshot" and "hk_snapshots".
const LineForm kLineForms[] = {
    {"klines", &tools::kQueryKlineLine, sizeof(MDQueryKline)},
    {"klines_replay", &tools::kReplayKlineLine, sizeof(KLine)},
    {"tick_orders", &tools::kTickOrderLine, sizeof(MDTickOrder)},
    {"snapshots", &tools::kSnapshotLine, sizeof(MDQuerySnapshot)},
    {"index_snapshots", &tools::kIndexSnapshotLine, sizeof(MDQueryIndexSnapshot)},
    {"IndexSnapshot", &tools::kIndexSnapshotLine, sizeof(MDQueryIndexSnapshot)},
    {"hk_snapshots", &tools::kHKSnapshotLine, sizeof(MDQueryHKTSnapshot)},
    {"HKSnapshot", &tools::kHKSnapshotLine, sizeof(MDQueryHKTSnapshot)},
    {"opt_snapshots", &tools::kOptionSnapshotLine, sizeof(MDQueryOptionSnapshot)},
    {"OptionSnapshot", &tools::kOptionSnapshotLine, sizeof(MDQueryOptionSnapshot)},
    {"future_ticks", &tools::kFutureLine, sizeof(MDQueryFutureSnapshot)},
    {"tick_execs", &tools::kTickExecutionLine, sizeof(MDTickExecution)},
    {"ticks", &tools::kTickExecutionLine, sizeof(MDTickExecution)},
    {"order_queues", &tools::kOrderQueueLine, sizeof(MDOrderQueue)},
    {"stock_infos", &tools::kStockInfoLine, sizeof(MDStockInfo)},
    {"code_tables", &tools::kCodeTableLine, sizeof(MDCodeTable)},
    {"ex_factor_tables", &tools::kExFactorLine, sizeof(MDExFactorTable)},
};

struct PushFiles {
  std::mutex open_mutex;
  // Stops a later caller from reopening, and so truncating, files that already hold rows.
  bool opened = false;  // guarded by open_mutex
  std::array<std::ofstream, kPushFileCount> files;
  // Per-file row numbers. Opening sets them to 1, so the first row of each file is numbered 1, and
  // FormatRows advances them.
  std::array<uint64_t, kPushFileCount> counters{};
  // exchange(false) lets exactly one caller write the titles, even when first calls race.
  std::atomic<bool> titles_pending{true};
};

struct QueryFiles {
  std::mutex open_mutex;
  bool opened = false;  // guarded by open_mutex
  std::array<std::ofstream, kQueryFileCount> files;
};

// Both live until the process exits.
PushFiles& Push() {
  // Allocated once and never deleted, so no destructor closes these streams; the writers flush
  // after each write.
  static PushFiles* files = new PushFiles();
  return *files;
}
QueryFiles& Query() {
  static QueryFiles* files = new QueryFiles();
  return *files;
}

// Makes the directory with its parents; a failure reaches the caller.
void PrepareDirectory(const char* dir) {
  std::error_code error;
  // MakeDirectories reports failure through error, and the thrown system_error carries that code
  // and the directory name.
  if (!ozm::tools::MakeDirectories(dir, error)) {
    throw std::system_error(error, std::string("cannot make directory ") + dir);
  }
}

// Searches only the first files entries of kKlineTypes. The push writer passes 8, so the ninth
// type gets -1 there; the replay writer passes 9.
int KlineFileIndex(uint16_t kline_type, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    if (kKlineTypes[i] == kline_type) return static_cast<int>(i);
  }
  return -1;
}

// The K-line title has 15 names: those of the 14 values and "IOPV".
std::string PushTitle(const ozm::tools::FieldList& row, const char* extra) {
  // Each name is quoted and followed by a comma, the last one included, then a newline: names a
  // and b give "a","b", and a newline.
  std::string title;
  for (size_t i = 0; i < row.count; ++i) {
    title.push_back('"');
    title.append(row.fields[i].name);
    title.append("\",");
  }
  if (extra != nullptr) {
    title.push_back('"');
    title.append(extra);
    title.append("\",");
  }
  title.push_back('\n');
  return title;
}

// Runs under open_mutex. trunc empties files from any earlier run, and the counters restart at 1.
void OpenPushFilesOnce() {
  PushFiles& push = Push();
  std::lock_guard<std::mutex> lock(push.open_mutex);
  if (push.opened) return;
  for (size_t i = 0; i < kPushFileCount; ++i) {
    push.files[i].open(std::string(kPushDir) + kPushNames[i],
                       std::ios::out | std::ios::trunc | std::ios::binary);
    push.counters[i] = 1;
  }
  push.opened = true;
}

// Works like OpenPushFilesOnce but without counters; each file is truncated once per process.
void OpenQueryFilesOnce() {
  QueryFiles& query = Query();
  std::lock_guard<std::mutex> lock(query.open_mutex);
  if (query.opened) return;
  for (size_t i = 0; i < kQueryFileCount; ++i) {
    query.files[i].open(std::string(kQueryDir) + kQueryFiles[i].name,
                        std::ios::out | std::ios::trunc | std::ios::binary);
  }
  query.opened = true;
}

// Writes the string's bytes as they are, embedded zero bytes included.
void Write(std::ofstream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

uint64_t RealTimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Seconds are scaled to nanoseconds and the fraction is added: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Declared here so the Tools members below can call them before their definitions in later
// anonymous-namespace blocks.
std::vector<std::string> ConvertLines(const std::string& type, const void* data, uint32_t count);
void FormatRows(const std::string& type, std::ofstream& out, uint32_t count, const void* data,
                uint64_t& counter, uint64_t value);

}  // namespace

void Tools::WritePushData(const std::string& type, const void* data, uint32_t count,
                          uint16_t kline_type) {
  // Read before any directory or file work, so the timestamp marks the start of the call.
  const uint64_t timestamp = RealTimeNanoseconds();
  // Runs outside the try block, so a directory failure throws to the caller; inside the try, only
  // bad_alloc is caught.
  PrepareDirectory(kPushDir);
  OpenPushFilesOnce();
  PushFiles& push = Push();
  try {
    // Titles go to the eight K-line files and the derived-snapshot file; the factor file gets
    // none.
    if (push.titles_pending.exchange(false)) {
      const std::string kline_title = PushTitle(tools::kPushKlineRow, tools::kPushKlineExtraTitle);
      for (size_t i = 0; i < kPushKlineFiles; ++i) {
        Write(push.files[i], kline_title);
        push.files[i].flush();
      }
      Write(push.files[kPushDeriveFile], PushTitle(tools::kPushDeriveRow, nullptr));
      push.files[kPushDeriveFile].flush();
    }
    size_t file = kPushFileCount;
    // K-line and derived rows carry this call's timestamp in their second extra column, the same
    // value for every row of the call.
    uint64_t value = timestamp;
    if (type == "factor") {
      file = kPushFactorFile;
      value = 1;
    } else if (type == "kline") {
      const int index = KlineFileIndex(kline_type, kPushKlineFiles);
      // A kline_type outside the first eight of kKlineTypes writes nothing.
      if (index < 0) return;
      file = static_cast<size_t>(index);
    } else if (type == "snapshot_derive") {
      file = kPushDeriveFile;
    } else {
      return;
    }
    // The chosen file's counter advances once per K-line or derived row.
    FormatData(type, push.files[file], count, data, push.counters[file], value);
    push.files[file].flush();
  } catch (const std::bad_alloc&) {
    // Rows lost for lack of memory.
  }
}

void Tools::WriteQueryData(const std::string& type, const void* data, uint32_t count) {
  PrepareDirectory(kQueryDir);
  OpenQueryFilesOnce();
  try {
    // The lines are built before the file is chosen, so an unknown type is still converted and
    // then written nowhere.
    const std::vector<std::string> lines = ConvertVec(type, data, count);
    for (size_t i = 0; i < kQueryFileCount; ++i) {
      // Only the first entry whose type matches is written; its loop returns right after.
      if (type != kQueryFiles[i].type) continue;
      std::ofstream& out = Query().files[i];
      FormatQueryData(out, lines);
      out.flush();
      return;
    }
  } catch (const std::bad_alloc&) {
  }
}

void Tools::WriteReplayData(const std::string& type, const void* data, uint32_t count,
                            uint16_t kline_type) {
  // Unlike the push and query writers, this one reopens its streams on every call and never
  // truncates them, so each run appends to earlier data.
  PrepareDirectory(kReplayDir);
  try {
    constexpr size_t kKlineCount = sizeof(kReplayKlineNames) / sizeof(kReplayKlineNames[0]);
    constexpr size_t kTypeCount = sizeof(kReplayTypeFiles) / sizeof(kReplayTypeFiles[0]);
    // All fourteen are opened for appending (missing ones created) and closed
    // when the call ends.
    std::array<std::ofstream, kKlineCount + kTypeCount> files;
    // Opening for appending creates missing files even when nothing is written to them.
    for (size_t i = 0; i < kKlineCount; ++i) {
      files[i].open(std::string(kReplayDir) + kReplayKlineNames[i],
                    std::ios::out | std::ios::app | std::ios::binary);
    }
    for (size_t i = 0; i < kTypeCount; ++i) {
      files[kKlineCount + i].open(std::string(kReplayDir) + kReplayTypeFiles[i].name,
                                  std::ios::out | std::ios::app | std::ios::binary);
    }
    const std::vector<std::string> lines = ConvertVec(type, data, count);
    // The K-line type takes precedence over the type text.
    int chosen = KlineFileIndex(kline_type, kKlineCount);
    // The type text is searched only when kline_type matched none of the nine K-line types. A
    // matching kline_type with type "ticks" therefore writes to a K-line file, with rows still in
    // the "ticks" form.
    for (size_t i = 0; chosen < 0 && i < kTypeCount; ++i) {
      if (type == kReplayTypeFiles[i].type) chosen = static_cast<int>(kKlineCount + i);
    }
    // An unmatched type leaves all fourteen files opened or created and empty of new rows.
    if (chosen < 0) return;
    std::ofstream& out = files[static_cast<size_t>(chosen)];
    FormatQueryData(out, lines);
    out.flush();
    // The other streams close when the array goes out of scope at the end of the call.
    out.close();
  } catch (const std::bad_alloc&) {
  }
}

// Only bad_alloc becomes an empty vector; any other exception propagates.
std::vector<std::string> Tools::ConvertVec(const std::string& type, const void* data,
                                           uint32_t count) {
  try {
    return ConvertLines(type, data, count);
  } catch (const std::bad_alloc&) {
    return {};  // out of memory: no lines, and no exception leaves the kit
  }
}

namespace {

std::vector<std::string> ConvertLines(const std::string& type, const void* data, uint32_t count) {
  std::vector<std::string> lines;
  // Null data gives no lines, whatever count says.
  if (data == nullptr) return lines;
  if (type == "factors") {
    const auto* factors = static_cast<const Factor*>(data);
    for (uint32_t i = 0; i < count; ++i) {
      // Exactly the recorded length of each text; a record without a text
      // has no line.
      const char* text = factors[i].data;  // copied out: the record is packed
      // Exactly data_len bytes are copied, so a text may contain zero bytes or lack a terminator.
      const size_t size = factors[i].data_len;
      if (text == nullptr) continue;
      lines.emplace_back(text, size);
    }
    return lines;
  }
  for (const LineForm& form : kLineForms) {
    if (type != form.type) continue;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // One line per record for a matched type.
    lines.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      std::string line;
      // The offset is formed in 64 bits: record 3 of a 100-byte type starts at byte 300.
      ozm::tools::AppendRow(line, bytes + static_cast<uint64_t>(i) * form.record_size, *form.line);
      lines.push_back(std::move(line));
    }
    // Only the first matching form is used. A type with no form gives an empty vector.
    break;
  }
  return lines;
}

}  // namespace

// Null data writes nothing and leaves counter unchanged.
void Tools::FormatData(const std::string& type, std::ofstream& out, uint32_t count,
                       const void* data, uint64_t& counter, uint64_t value) {
  if (data == nullptr) return;
  try {
    FormatRows(type, out, count, data, counter, value);
  } catch (const std::bad_alloc&) {
  }
}

namespace {

// All rows are gathered in buffer and written with one call. A bad_alloc while building leaves the
// file untouched, though counter may already have advanced.
void FormatRows(const std::string& type, std::ofstream& out, uint32_t count, const void* data,
                uint64_t& counter, uint64_t value) {
  std::string buffer;
  if (type == "factor") {
    const auto* factors = static_cast<const Factor*>(data);
    for (uint32_t i = 0; i < count; ++i) {
      if (factors[i].data == nullptr) continue;  // no text, no line
      buffer.append(factors[i].data, factors[i].data_len);
      buffer.push_back('\n');
    }
  } else {
    const ozm::tools::FieldList* row = nullptr;
    size_t size = 0;
    if (type == "kline") {
      row = &tools::kPushKlineRow;
      size = sizeof(KLine);
    } else if (type == "snapshot_derive") {
      row = &tools::kPushDeriveRow;
      size = sizeof(MDSnapshotDerive);
    } else {
      return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < count; ++i) {
      // Slot 0 gets the running row number and slot 1 the value. With counter at 1 and three
      // records, the rows carry 1, 2 and 3, and counter ends at 4.
      const uint64_t extras[2] = {counter++, value};
      ozm::tools::AppendRow(buffer, bytes + static_cast<uint64_t>(i) * size, *row, ',', extras);
      buffer.push_back('\n');
    }
  }
  Write(out, buffer);
}

}  // namespace

// Each line is followed by a newline; an empty vector writes nothing.
void Tools::FormatQueryData(std::ofstream& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    Write(out, line);
    out.put('\n');
  }
}

namespace tools {

void ResetCsvFilesForTest() {
  PushFiles& push = Push();
  {
    std::lock_guard<std::mutex> lock(push.open_mutex);
    for (std::ofstream& f : push.files) {
      if (f.is_open()) f.close();
      // clear() resets the stream's error flags, so the next open starts clean.
      f.clear();
    }
    push.opened = false;
    // After reopening, the next push write writes the titles again.
    push.titles_pending.store(true);
  }
  QueryFiles& query = Query();
  std::lock_guard<std::mutex> lock(query.open_mutex);
  for (std::ofstream& f : query.files) {
    if (f.is_open()) f.close();
    f.clear();
  }
  query.opened = false;
}

}  // namespace tools
}  // namespace ozm::wjp
