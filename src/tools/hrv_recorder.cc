// The CSV recorder of orvane::zyl::Tools.
//
// Static state without locks, as the kit promises its callers: Init, Release
// and WriteTitle run alone; writers of different files may run at once, and
// only read the tables. inited_ is atomic so that a writer racing a Release
// sees one or the other state, never a torn flag.
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "common/log_call.h"
#include "orvane/zyl/hrv_tools.h"
#include "tools/directories.h"
#include "tools/field_table.h"
#include "tools/hrv_tables.h"

namespace orvane::zyl {
namespace {

using tools::CsvSet;
using Stream = std::shared_ptr<std::ofstream>;

// Module name and error code used by the one log call in Init, made when a CSV directory cannot be
// created.
constexpr const char* kModuleName = "Tools";
constexpr uint32_t kInitErrorCode = 347404;
// Rows are gathered in memory and written in pieces of about this size.
constexpr size_t kWriteChunk = 64 * 1024;

// Three file tables, one per CSV set, each mapping a file key to its open stream; subscribe keys
// are 64-bit, query and replay keys 32-bit.
struct RecorderState {
  std::atomic<bool> inited_{false};
  std::unordered_map<uint64_t, Stream> sub_map_;
  std::unordered_map<uint32_t, Stream> query_map_;
  std::unordered_map<uint32_t, Stream> replay_map_;
};

RecorderState& State() {
  // Created on first use and never deleted, so the tables survive static destruction; only Release
  // closes the files.
  static RecorderState* state = new RecorderState();  // lives to process exit
  return *state;
}

std::ofstream* Find(CsvSet set, uint64_t key) {
  RecorderState& s = State();
  if (set == CsvSet::kSubscribe) {
    const auto it = s.sub_map_.find(key);
    return it == s.sub_map_.end() ? nullptr : it->second.get();
  }
  // Query and replay tables hold 32-bit keys, so a larger key is rejected here instead of being
  // truncated: 0x100000001 would otherwise look up key 1.
  auto& table = set == CsvSet::kQuery ? s.query_map_ : s.replay_map_;
  if (key > UINT32_MAX) return nullptr;
  const auto it = table.find(static_cast<uint32_t>(key));
  return it == table.end() ? nullptr : it->second.get();
}

// The stream of a writer, or null when the recorder is not initialised or
// the key has no file (nothing is written then, and nothing into another
// file).
std::ofstream* Target(CsvSet set, uint64_t key) {
  if (!State().inited_.load()) return nullptr;
  // Key 0 is turned away before any lookup; WriteReplayKline uses it for K-line types past the
  // day.
  if (key == 0) return nullptr;
  return Find(set, key);
}

// Writes the whole buffer and empties it, so the same string carries the next chunk of rows.
void Put(std::ofstream& out, std::string& buffer) {
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

// One row per record from `row`, then one flush (also for count 0).
template <typename Record>
void WriteRows(CsvSet set, uint64_t key, const Record* records, uint32_t count,
               ozm::tools::FieldList row) noexcept {
  try {
    std::ofstream* out = Target(set, key);
    if (out == nullptr) return;
    std::string buffer;
    // A null records pointer still reaches the final Put and flush, writing nothing.
    if (records != nullptr) {
      for (uint32_t i = 0; i < count; ++i) {
        ozm::tools::AppendRow(buffer, &records[i], row);
        buffer.push_back('\n');
        // Once the buffer passes 64 KiB it is written out, which bounds memory for large counts:
        // 1000 rows of 100 bytes go out as 656 rows when the buffer reaches 65600 bytes, and the
        // other 344 after the loop.
        if (buffer.size() >= kWriteChunk) Put(*out, buffer);
      }
    }
    Put(*out, buffer);
    out->flush();
  } catch (...) {
    // Rows lost for lack of memory; the caller goes on.
  }
}

// A factor row: the text, ", " and the length. A null text gives no row.
void AppendFactorRow(std::string& buffer, const char* text, size_t text_size, uint32_t size) {
  // The text length and the number printed after it are separate arguments: WriteFactor measures
  // the text with strlen, while WriteQueryFactor uses the recorded size for both.
  if (text == nullptr) return;
  buffer.append(text, text_size);
  buffer.append(", ");
  ozm::tools::AppendUnsigned(buffer, size);
  buffer.push_back('\n');
}

std::string TitleOf(const tools::CsvFile& file) {
  // A file's own title wins; otherwise the names of its row table are joined by ", ".
  if (file.title != nullptr) return file.title;
  std::string title;
  ozm::tools::AppendTitle(title, file.row);
  return title;
}

std::string SetDirectory(const std::string& directory, CsvSet set) {
  // For directory "/data" and the query set this gives "/data/csvfile/query"; the replay case
  // falls out of the switch, so the function returns on every path.
  switch (set) {
    case CsvSet::kSubscribe:
      return directory + "/csvfile/subscribe";
    case CsvSet::kQuery:
      return directory + "/csvfile/query";
    case CsvSet::kReplay:
      break;
  }
  return directory + "/csvfile/replay";
}

void CloseAll(std::unordered_map<uint64_t, Stream>& table) {
  for (auto& entry : table) {
    // Open streams are flushed and closed before clear() drops the table's shared pointers.
    if (entry.second && entry.second->is_open()) {
      entry.second->flush();
      entry.second->close();
    }
  }
  table.clear();
}

void CloseAll(std::unordered_map<uint32_t, Stream>& table) {
  for (auto& entry : table) {
    if (entry.second && entry.second->is_open()) {
      entry.second->flush();
      entry.second->close();
    }
  }
  table.clear();
}

}  // namespace

bool Tools::Init(std::string directory) {
  try {
    RecorderState& s = State();
    // A second Init after a successful one returns true at once and keeps the open files, even
    // when given another directory.
    if (s.inited_.load()) return true;
    for (const CsvSet set : {CsvSet::kSubscribe, CsvSet::kQuery, CsvSet::kReplay}) {
      std::error_code error;
      // The first set whose directory cannot be made is logged with the system message and ends
      // Init with false, before any file is opened.
      if (!ozm::tools::MakeDirectories(SetDirectory(directory, set), error)) {
        OZM_LOG_FOR(kModuleName, wug::log::kError, kInitErrorCode, "Init",
                    "Tools Init error message<{1}>", error.message());
        return false;
      }
    }
    // Marked only now that the directories are there: an Init that failed
    // leaves the recorder uninitialised, and the next Init tries again.
    s.inited_.store(true);
    for (size_t i = 0; i < tools::kCsvFileCount; ++i) {
      const tools::CsvFile& file = tools::kCsvFiles[i];
      // Each listed file goes under its set's directory and is opened with truncation, so a new
      // Init after a Release starts the files empty.
      const std::string path = SetDirectory(directory, file.set) + "/" + file.name;
      auto stream =
          std::make_shared<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
      // The set picks the table, and the file's key becomes its map key, replacing any stream
      // already stored under that key.
      switch (file.set) {
        case CsvSet::kSubscribe:
          s.sub_map_[file.key] = std::move(stream);
          break;
        case CsvSet::kQuery:
          s.query_map_[file.key] = std::move(stream);
          break;
        case CsvSet::kReplay:
          s.replay_map_[file.key] = std::move(stream);
          break;
      }
    }
    // Titles go in after all tables are filled, because WriteTitle looks each file up by its key.
    WriteTitle();
    return true;
  } catch (...) {
    return false;
  }
}

bool Tools::Release() {
  RecorderState& s = State();
  // Releasing an uninitialised recorder, including a second Release, does nothing and succeeds.
  if (!s.inited_.load()) return true;
  // The flag is cleared before the tables are closed, so writers that check it afterwards find no
  // target.
  s.inited_.store(false);
  CloseAll(s.sub_map_);
  CloseAll(s.query_map_);
  CloseAll(s.replay_map_);
  return true;
}

void Tools::WriteTitle() {
  try {
    if (!State().inited_.load()) return;
    for (size_t i = 0; i < tools::kCsvFileCount; ++i) {
      const tools::CsvFile& file = tools::kCsvFiles[i];
      // Looks files up with Find, without Target's key-0 test; a file whose key is missing from
      // the tables gets no title.
      std::ofstream* out = Find(file.set, file.key);
      if (out == nullptr) continue;
      std::string line = TitleOf(file);
      line.push_back('\n');
      Put(*out, line);
      // Each title is flushed on its own, so it reaches the file before any row.
      out->flush();
    }
  } catch (...) {
  }
}

void Tools::WriteKline(MDKLine* data, uint32_t count, uint32_t kline_type) {
  // Subscribe K-line files use SubKlineKey, and query and replay files use KlineKey, each mapping
  // the caller's K-line type to a file key.
  WriteRows(CsvSet::kSubscribe, tools::SubKlineKey(kline_type), data, count, tools::kKLineRow);
}
void Tools::WriteQueryKline(MDKLine* data, uint32_t count, uint32_t kline_type) {
  WriteRows(CsvSet::kQuery, tools::KlineKey(kline_type), data, count, tools::kKLineRow);
}
void Tools::WriteReplayKline(MDKLine* data, uint32_t count, uint16_t kline_type) {
  // The replay set has K-line files up to the day (key 24).
  const uint32_t key = tools::KlineKey(kline_type);
  // A key above 24 becomes 0, which Target turns away, so those rows are dropped without touching
  // another file.
  WriteRows(CsvSet::kReplay, key <= 24 ? key : 0, data, count, tools::kKLineRow);
}
void Tools::WriteReplayTickExecution(MDTickExecution* data, uint32_t count) {
  // Replay tick executions and L2 snapshots use keys 2 and 9, the same numbers as the query set's
  // files for those records, but in a separate table.
  WriteRows(CsvSet::kReplay, 2, data, count, tools::kTickExecutionRow);
}
void Tools::WriteReplaySnapshot(MDSnapshotL2* data, uint32_t count) {
  WriteRows(CsvSet::kReplay, 9, data, count, tools::kSnapshotL2Row);
}

void Tools::WriteSnapshotDerive(MDSnapshotDerive* data, uint32_t count) {
  // Subscribe snapshot files are keyed by the named data-type constants rather than by small
  // numbers.
  WriteRows(CsvSet::kSubscribe, kSnapshotDerive, data, count, tools::kSnapshotDeriveRow);
}
void Tools::WriteStockSnapshot(MDSnapshotL1* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kSnapshot, data, count, tools::kSnapshotL1Row);
}
void Tools::WriteOptionSnapshot(MDOptionSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kOptionSnapshot, data, count, tools::kOptionSnapshotRow);
}
void Tools::WriteHKTSnapshot(MDHKTSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kHKTSnapshot, data, count, tools::kHKTSnapshotRow);
}
void Tools::WriteIndexSnapshot(MDIndexSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kIndexSnapshot, data, count, tools::kIndexSnapshotRow);
}
void Tools::WriteAfterHourFixPriceSnapshot(MDAfterHourFixedPriceSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kAfterHourFixedPriceSnapshot, data, count, tools::kAfterHourRow);
}
void Tools::WriteCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kCSIIndexSnapshot, data, count, tools::kCSIIndexRow);
}
void Tools::WriteCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t count) {
  // Cn index snapshots are written with the index snapshot row table.
  WriteRows(CsvSet::kSubscribe, kCnIndexSnapshot, data, count, tools::kIndexSnapshotRow);
}
void Tools::WriteHKTRealLimit(MDHKTRealtimeLimit* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kHKTRealtimeLimit, data, count, tools::kHKTRealtimeLimitRow);
}
void Tools::WriteHKTProduStatus(MDHKTProductStatus* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kHKTProductStatus, data, count, tools::kHKTProductStatusRow);
}
void Tools::WriteHKTVCM(MDHKTVCM* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kHKTVCM, data, count, tools::kHKTVCMRow);
}
void Tools::WriteFutureSnapshot(MDFutureSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kSubscribe, kFutureSnapshot, data, count, tools::kFutureSnapshotRow);
}

void Tools::WriteFactor(Factor* factor) {
  try {
    // Pushed factors go to subscribe key 998 as at most one row per call; a null factor or a null
    // text still flushes the stream.
    std::ofstream* out = Target(CsvSet::kSubscribe, 998);
    if (out == nullptr) return;
    std::string buffer;
    if (factor != nullptr && factor->json_data != nullptr) {
      // A pushed factor's text runs to its NUL, whatever its recorded size.
      const char* text = factor->json_data;
      AppendFactorRow(buffer, text, std::strlen(text), factor->data_size);
    }
    Put(*out, buffer);
    out->flush();
  } catch (...) {
  }
}

void Tools::WriteQueryTickOrder(MDTickOrder* data, uint32_t count) {
  // Each query writer names a fixed file key and the row table for its record type.
  WriteRows(CsvSet::kQuery, 1, data, count, tools::kTickOrderRow);
}
void Tools::WriteQueryTickExecution(MDTickExecution* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 2, data, count, tools::kTickExecutionRow);
}
void Tools::WriteQueryOrderQueue(MDOrderQueue* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 3, data, count, tools::kOrderQueueRow);
}
void Tools::WriteQueryCodeTable(MDCodeTable* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 4, data, count, tools::kCodeTableRow);
}
void Tools::WriteQuerySecurInfo(MDCodeTableRecord* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 5, data, count, tools::kCodeTableRecordRow);
}
void Tools::WriteQueryExFactor(MDExFactorTable* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 6, data, count, tools::kExFactorRow);
}

void Tools::WriteQueryThirdInfo(ThirdInfoData* data, uint32_t count) {
  try {
    std::ofstream* out = Target(CsvSet::kQuery, 7);
    if (out == nullptr) return;
    std::string buffer;
    for (uint32_t i = 0; data != nullptr && i < count; ++i) {
      const ThirdInfoData& record = data[i];
      // A record whose text is missing (or whose length is negative) has no
      // row; the records after it still get theirs.
      if (record.data_size < 0 || (record.json_data == nullptr && record.data_size != 0)) continue;
      // Each row is the head fields, a comma, then data_size bytes of the text; a record with size
      // 0 ends in the comma.
      ozm::tools::AppendRow(buffer, &record, tools::kThirdInfoHeadRow);
      buffer.push_back(',');
      if (record.data_size > 0) {
        buffer.append(record.json_data, static_cast<size_t>(record.data_size));
      }
      buffer.push_back('\n');
      if (buffer.size() >= kWriteChunk) Put(*out, buffer);
    }
    Put(*out, buffer);
    out->flush();
  } catch (...) {
  }
}

void Tools::WriteQueryStockSnapshot(MDSnapshotL1* data, uint32_t count) {
  // Two overloads share this name: L1 snapshots go to query key 8, and L2 snapshots to key 9.
  WriteRows(CsvSet::kQuery, 8, data, count, tools::kSnapshotL1Row);
}
void Tools::WriteQueryStockSnapshot(MDSnapshotL2* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 9, data, count, tools::kSnapshotL2Row);
}
void Tools::WriteQueryIndexSnapshot(MDIndexSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 10, data, count, tools::kIndexSnapshotRow);
}
void Tools::WriteQueryOptionSnapshot(MDOptionSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 11, data, count, tools::kOptionSnapshotRow);
}
void Tools::WriteQueryHKTSnapshot(MDHKTSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 12, data, count, tools::kHKTSnapshotRow);
}
void Tools::WriteQueryFutureSnapshot(MDFutureSnapshot* data, uint32_t count) {
  WriteRows(CsvSet::kQuery, 13, data, count, tools::kFutureSnapshotRow);
}

void Tools::WriteQueryFactor(Factor* data, uint32_t count) {
  try {
    // Query factors go to key 15, with one row for each record that has a text.
    std::ofstream* out = Target(CsvSet::kQuery, 15);
    if (out == nullptr) return;
    std::string buffer;
    for (uint32_t i = 0; data != nullptr && i < count; ++i) {
      // Exactly the recorded length of each text; a null text gives no row.
      AppendFactorRow(buffer, data[i].json_data, data[i].data_size, data[i].data_size);
      if (buffer.size() >= kWriteChunk) Put(*out, buffer);
    }
    Put(*out, buffer);
    out->flush();
  } catch (...) {
  }
}

}  // namespace orvane::zyl
