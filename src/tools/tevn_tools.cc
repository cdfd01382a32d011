// The global Tools of the internet client: item arrays, result holders,
// views and copies of query records, and the CSV recorder.
//
// The recorder's title flags belong to the process, not to an object; like
// the objects themselves they are plain data that the caller serialises.
#include "ozm/tevn/tevn_tools.h"

#include <boost/filesystem.hpp>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>

#include "internet/convert/utils.h"
#include "tools/directories.h"
#include "tools/field_table.h"
#include "tools/tevn_recorder.h"
#include "tools/tevn_tables.h"

namespace {

using ozm::tevn::CodeTableRecord;
using ozm::tevn::Factor;
using ozm::tevn::KLine;
using ozm::tevn::QueryData;
using ozm::tools::FieldList;

// Each enumerator indexes TitleFlags::writer, one flag per push or query file whose title is
// written once, and kTitleFlagCount sizes that array. The two factor-query flags both guard the
// one Factor.csv of the query folder, so each WriteQueryFactor overload writes its own title on
// its own first call.
enum TitleFlag {
  kPushStock,
  kPushIndex,
  kPushOption,
  kPushHKT,
  kPushAfterHour,
  kPushCSIIndex,
  kPushCnIndex,
  kPushRealLimit,
  kPushProductStatus,
  kPushVCM,
  kPushFuture,
  kPushDerive,
  kPushCodeTable,
  kPushFactor,
  kQueryStock,
  kQueryIndex,
  kQueryOption,
  kQueryHKT,
  kQueryFuture,
  kQueryFactorRecords,
  kQueryFactorTexts,
  kTitleFlagCount,
};
// Length of kPushKlinePeriods, kPushKlineNames, Tools::kline_files_ and TitleFlags::push_kline;
// the four are parallel, so entry i of each belongs to the same push K-line file.
constexpr size_t kPushKlineFiles = 8;

// Set while the writer's title is still to be written; set at load, cleared
// once, never set again (tests aside).
struct TitleFlags {
  // Indexed by TitleFlag; true means the next write to that file must put the title line first.
  bool writer[kTitleFlagCount];
  // Parallel to kPushKlinePeriods, so push_kline[2] belongs to kline_files_[2].
  bool push_kline[kPushKlineFiles];
  // A fresh object starts with every title pending.
  TitleFlags() { Reset(); }
  void Reset() {
    for (bool& f : writer) f = true;
    for (bool& f : push_kline) f = true;
  }
};
// Built on first use and never deleted, so no destructor runs at exit. Because it is per process,
// a flag cleared by one Tools object stays cleared for every other, and only the first file
// written for each flag gets a title.
TitleFlags& Flags() {
  static TitleFlags* flags = new TitleFlags();  // lives to process exit
  return *flags;
}

// Written once above the first factor row of a file; every factor row then has the "text, length"
// form.
constexpr const char kFactorTitle[] = "Receive Factor Info : data, size";
// Used only to join title names; how row values are joined is up to AppendRow.
constexpr const char kPushSeparator[] = ",";
constexpr const char kWideSeparator[] = ", ";
// Rows collect in a string and go to the stream whenever it reaches 64 KiB, which bounds memory
// for large record counts.
constexpr size_t kWriteChunk = 64 * 1024;

// The K-line periods of the push files, in file order (1 to 120 minutes),
// and their file names; the query files add day to year.
constexpr uint32_t kPushKlinePeriods[kPushKlineFiles] = {10000, 10001, 10002, 10003,
                                                         10004, 10005, 10006, 10007};
// Parallel to kPushKlinePeriods: the period at position i is written to the name at position i
// under the push folder.
constexpr const char* kPushKlineNames[kPushKlineFiles] = {
    "1MinKline.csv",  "3MinKline.csv",  "5MinKline.csv",  "10MinKline.csv",
    "15MinKline.csv", "30MinKline.csv", "60MinKline.csv", "120MinKline.csv"};
struct PeriodFile {
  uint32_t period;
  const char* name;
};
// Keys of Tools::query_kline_files_ and query_kline_titles_, 13 entries; the first eight match the
// push list and the last five exist only for queries.
constexpr PeriodFile kQueryKlineFiles[] = {
    {10000, "1MinKline.csv"},  {10001, "3MinKline.csv"},   {10002, "5MinKline.csv"},
    {10003, "10MinKline.csv"}, {10004, "15MinKline.csv"},  {10005, "30MinKline.csv"},
    {10006, "60MinKline.csv"}, {10007, "120MinKline.csv"}, {10100, "DayKline.csv"},
    {10101, "WeekKline.csv"},  {10102, "MonthKline.csv"},  {10103, "SeasonKline.csv"},
    {10104, "YearKline.csv"}};

// Steps through bytes so the address equals items + index, with the index widened to 64 bits
// before the multiply so it cannot wrap in 32 bits. The caller must keep index inside the array.
template <typename T>
T* Element(T* items, uint32_t index) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(items) +
                              static_cast<uint64_t>(index) * sizeof(T));
}

// A byte copy of record `index` of the holder's records; zeroed without any.
template <typename Record>
Record CopyRecord(const QueryData* data, uint32_t index) {
  // Zeroed first so that a null holder or a null block returns an all-zero record rather than
  // indeterminate bytes.
  Record record;
  std::memset(&record, 0, sizeof(record));
  if (data == nullptr) return record;
  const void* block = data->data;
  if (block == nullptr) return record;
  // Offset computed in 64 bits, e.g. index 3 reads bytes 3*sizeof(Record) to 4*sizeof(Record)-1.
  // No count is checked, so the index must lie inside the block.
  std::memcpy(&record,
              static_cast<const char*>(block) + static_cast<uint64_t>(index) * sizeof(Record),
              sizeof(Record));
  return record;
}

// Clears the buffer after writing so the same string can go on collecting the next chunk.
void Put(std::ofstream& out, std::string& buffer) {
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

// The title when still pending, one row per record, one flush; nothing at
// all before a successful Init (no stream yet).
template <typename Record>
void WriteRecords(const std::shared_ptr<std::ofstream>& file, bool& title_pending,
                  const FieldList& row, const char* title_separator, const Record* records,
                  uint32_t count) noexcept {
  // Building the string can throw when memory runs out; the catch keeps the noexcept promise, and
  // the rows of this call are dropped.
  try {
    if (!file) return;
    std::string buffer;
    // The title is added to the buffer on the first call even when there are no records, so a
    // first call with count 0 writes only the title line.
    if (title_pending) {
      ozm::tools::AppendTitle(buffer, row, title_separator);
      buffer.push_back('\n');
      title_pending = false;
    }
    // A null records pointer is treated like count 0.
    for (uint32_t i = 0; records != nullptr && i < count; ++i) {
      ozm::tools::AppendRow(buffer, &records[i], row);
      buffer.push_back('\n');
      // Early write keeps the buffer near kWriteChunk; the last partial chunk goes out after the
      // loop.
      if (buffer.size() >= kWriteChunk) Put(*file, buffer);
    }
    Put(*file, buffer);
    // Flushed after every call so the file on disk holds each batch as soon as the call returns.
    file->flush();
  } catch (...) {
    // Rows lost for lack of memory.
  }
}

// The text is copied byte for byte with no quoting, then ", " and the decimal length: "abc" with
// length 3 gives "abc, 3".
void AppendFactorRow(std::string& buffer, const char* text, size_t text_size, uint64_t length) {
  buffer.append(text, text_size);
  buffer.append(", ");
  ozm::tools::AppendUnsigned(buffer, length);
  buffer.push_back('\n');
}

// Clearing the flag here means the title is never written twice for the same flag in this process.
void AppendFactorTitle(std::string& buffer, bool& title_pending) {
  if (!title_pending) return;
  buffer.append(kFactorTitle);
  buffer.push_back('\n');
  title_pending = false;
}

// out and binary are always added, so '\n' is written unchanged; the caller chooses trunc for push
// files and app for query files.
std::shared_ptr<std::ofstream> Open(const std::string& path, std::ios::openmode mode) {
  return std::make_shared<std::ofstream>(path, mode | std::ios::out | std::ios::binary);
}

// The name as a quoted path prints it: in double quotes, with '"' and '&'
// preceded by '&'.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Creates the folder and its parents; the system_error it throws is caught in Init, which then
// returns false.
void MakeFolder(const std::string& path) {
  std::error_code error;
  if (!ozm::tools::MakeDirectories(path, error)) {
    throw std::system_error(error, "cannot make directory \"" + path + "\"");
  }
}

// Removes the dated folders of days before `today` under `root`: only real
// folders (a link is never followed or removed) named exactly YYYY-MM-DD.
void RemoveEarlierDays(const std::string& root, const std::string& today) {
  namespace fs = boost::filesystem;
  // Runs only after the day's query folder has been made, so root exists when the iterator opens
  // it.
  for (fs::directory_iterator it(root), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    // A plain string compare orders YYYY-MM-DD names by date, provided today has the same form;
    // today's folder and later names are kept.
    if (!ozm::tevn::tools::IsDateName(name) || !(name < today)) continue;
    // symlink_status looks at the entry itself, so a link to a folder fails this test and is
    // skipped.
    if (!fs::is_directory(it->symlink_status())) continue;
    std::cout << "Tools Init | Remove dir: " << Quoted(name) << std::endl;
    // Deletes the whole dated folder with all its CSV files.
    fs::remove_all(it->path());
  }
}

}  // namespace

namespace ozm::tevn::tools {

// Sets every process-wide title flag pending again so a test can see titles written once more.
void ResetTitleFlagsForTest() { Flags().Reset(); }

// Checks form only: ten characters, '-' at positions 4 and 7, digits elsewhere. Digit ranges are
// not checked, so "0000-99-99" also passes.
bool IsDateName(const std::string& name) {
  if (name.size() != 10) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace ozm::tevn::tools

// Value-initialised, so its data pointer starts null and CopyRecord returns zeroed records until
// the block is set.
ozm::tevn::QueryData* Tools::CreateQueryData() { return new QueryData{}; }

// Allocated with new[], so it must be released with DestroySubscribeItem (delete[]); a count of 0
// still gives a pointer to pass back.
ozm::tevn::SubscribeItem* Tools::CreateSubscribeItem(uint32_t count) {
  return new ozm::tevn::SubscribeItem[count];
}
void Tools::DestroySubscribeItem(ozm::tevn::SubscribeItem* items) { delete[] items; }
ozm::tevn::SubFactorItem* Tools::CreateSubFactorItem(uint32_t count) {
  return new ozm::tevn::SubFactorItem[count];
}
void Tools::DestroySubFactorItem(ozm::tevn::SubFactorItem* items) { delete[] items; }
ozm::tevn::SubCodeTableItem* Tools::CreateReqCodeListItem(uint32_t count) {
  return new ozm::tevn::SubCodeTableItem[count];
}
void Tools::DestroyReqCodeListItem(ozm::tevn::SubCodeTableItem* items) { delete[] items; }

// These views only cast the pointer; nothing is copied, and the block must really hold records of
// that type.
KLine* Tools::GetKlineArray(void* block) { return static_cast<KLine*>(block); }
ozm::tevn::MDSnapshot* Tools::GetyStockSnapshotArray(void* block) {
  return static_cast<ozm::tevn::MDSnapshot*>(block);
}
ozm::tevn::MDIndexSnapshot* Tools::GetIndexSnapshotArray(void* block) {
  return static_cast<ozm::tevn::MDIndexSnapshot*>(block);
}
ozm::tevn::MDOptionSnapshot* Tools::GetOptionSnapshotArray(void* block) {
  return static_cast<ozm::tevn::MDOptionSnapshot*>(block);
}
ozm::tevn::MDHKTSnapshot* Tools::GetHKTSnapshotArray(void* block) {
  return static_cast<ozm::tevn::MDHKTSnapshot*>(block);
}
ozm::tevn::MDFutureSnapshot* Tools::GetFutureSnapshotArray(void* block) {
  return static_cast<ozm::tevn::MDFutureSnapshot*>(block);
}

// Each Get...Index returns a copy, so the record stays valid after the holder's block is released.
KLine Tools::GetKlineByIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<KLine>(data, index);
}
ozm::tevn::MDSnapshot Tools::GetStockSnapshotIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<ozm::tevn::MDSnapshot>(data, index);
}
ozm::tevn::MDIndexSnapshot Tools::GetIndexSnapshotIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<ozm::tevn::MDIndexSnapshot>(data, index);
}
ozm::tevn::MDOptionSnapshot Tools::GetOptionSnapshotIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<ozm::tevn::MDOptionSnapshot>(data, index);
}
ozm::tevn::MDHKTSnapshot Tools::GetHKTSnapshotIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<ozm::tevn::MDHKTSnapshot>(data, index);
}
ozm::tevn::MDFutureSnapshot Tools::GetFutureSnapshotIndex(const QueryData* data, uint32_t index) {
  return CopyRecord<ozm::tevn::MDFutureSnapshot>(data, index);
}
// Reads straight from a caller's array rather than from a QueryData holder, and returns a zeroed
// record for a null array.
CodeTableRecord Tools::GetCodeTableListIndex(const CodeTableRecord* array, uint32_t index) {
  CodeTableRecord record;
  std::memset(&record, 0, sizeof(record));
  if (array != nullptr) std::memcpy(&record, Element(array, index), sizeof(record));
  return record;
}
// Returns a reference into the caller's array, so assigning through it changes values[index].
int64_t& Tools::GetInt64DataByIndex(int64_t* values, uint32_t index) {
  return *Element(values, index);
}

// The date is read once here, so every query file of this object goes into that day's folder even
// if the process runs past midnight.
bool Tools::Init(std::string dir) {
  try {
    date_ = ozm::tevn::Utils::get_string_local_date();
    const std::string push_dir = dir + "/csvfile/subscribe";
    const std::string query_root = dir + "/csvfile/query";
    const std::string query_dir = query_root + "/" + date_;
    // The inner try gives folder errors the same message as the outer one, and returns false
    // before any stream is opened, so every writer then does nothing.
    try {
      MakeFolder(push_dir);
      MakeFolder(query_dir);
      // Done after the day's folder exists, so the dated folders left are today's and any later
      // names.
      RemoveEarlierDays(query_root, date_);
    } catch (const std::exception& e) {
      std::cout << "Tools Init | Tools Init error message : " << e.what() << std::endl;
      return false;
    }
    // Push files start empty on each Init.
    const auto trunc = std::ios::trunc;
    stock_snapshot_ = Open(push_dir + "/StockSnapshot.csv", trunc);
    index_snapshot_ = Open(push_dir + "/IndexSnapshot.csv", trunc);
    option_snapshot_ = Open(push_dir + "/OptionSnapshot.csv", trunc);
    hkt_snapshot_ = Open(push_dir + "/HKTSnapshot.csv", trunc);
    after_hour_snapshot_ = Open(push_dir + "/AfterHourFixPriceSnapshot.csv", trunc);
    csi_index_snapshot_ = Open(push_dir + "/CSIIndexSnapshot.csv", trunc);
    cn_index_snapshot_ = Open(push_dir + "/CnIndexSnapshot.csv", trunc);
    hkt_real_limit_ = Open(push_dir + "/HKTRealLimit.csv", trunc);
    hkt_product_status_ = Open(push_dir + "/HKTProduStatus.csv", trunc);
    hkt_vcm_ = Open(push_dir + "/HKTVCM.csv", trunc);
    future_snapshot_ = Open(push_dir + "/FutureSnapshot.csv", trunc);
    snapshot_derive_ = Open(push_dir + "/SnapshotDerive.csv", trunc);
    factor_ = Open(push_dir + "/Factor.csv", trunc);
    code_table_list_ = Open(push_dir + "/CodeTableList.csv", trunc);
    for (size_t i = 0; i < kPushKlineFiles; ++i) {
      kline_files_[i] = Open(push_dir + "/" + kPushKlineNames[i], trunc);
    }
    // Query files keep earlier content of the same day; a new process sets its flags pending
    // again, so a later run on that day appends a second title line.
    const auto app = std::ios::app;
    query_stock_snapshot_ = Open(query_dir + "/StockSnapshot.csv", app);
    query_index_snapshot_ = Open(query_dir + "/IndexSnapshot.csv", app);
    query_option_snapshot_ = Open(query_dir + "/OptionSnapshot.csv", app);
    query_hkt_snapshot_ = Open(query_dir + "/HKTSnapshot.csv", app);
    query_future_snapshot_ = Open(query_dir + "/FutureSnapshot.csv", app);
    query_factor_ = Open(query_dir + "/Factor.csv", app);
    for (const PeriodFile& f : kQueryKlineFiles) {
      query_kline_files_[f.period] = Open(query_dir + "/" + f.name, app);
      // These title flags belong to the object and are set again on every Init, unlike the
      // process-wide flags in Flags().
      query_kline_titles_[f.period] = true;
    }
    return true;
  } catch (const std::exception& e) {
    std::cout << "Tools Init | Tools Init error message : " << e.what() << std::endl;
    return false;
  }
}

// Push writers join the title with ","; the query writers below use ", " for the same field
// tables.
void Tools::WriteStockSnapshot(ozm::tevn::MDSnapshot* records, uint32_t count) {
  WriteRecords(stock_snapshot_, Flags().writer[kPushStock], ozm::tevn::tools::kSnapshotRow,
               kPushSeparator, records, count);
}
void Tools::WriteIndexSnapshot(ozm::tevn::MDIndexSnapshot* records, uint32_t count) {
  WriteRecords(index_snapshot_, Flags().writer[kPushIndex], ozm::tevn::tools::kIndexSnapshotRow,
               kPushSeparator, records, count);
}
void Tools::WriteOptionSnapshot(ozm::tevn::MDOptionSnapshot* records, uint32_t count) {
  WriteRecords(option_snapshot_, Flags().writer[kPushOption], ozm::tevn::tools::kOptionSnapshotRow,
               kPushSeparator, records, count);
}
void Tools::WriteHKTSnapshot(ozm::tevn::MDHKTSnapshot* records, uint32_t count) {
  WriteRecords(hkt_snapshot_, Flags().writer[kPushHKT], ozm::tevn::tools::kHKTSnapshotRow,
               kPushSeparator, records, count);
}
void Tools::WriteAfterHourFixPriceSnapshot(ozm::tevn::MDAfterHourFixedPriceSnapshot* records,
                                           uint32_t count) {
  WriteRecords(after_hour_snapshot_, Flags().writer[kPushAfterHour],
               ozm::tevn::tools::kAfterHourRow, kPushSeparator, records, count);
}
void Tools::WriteCSIIndexSnapshot(ozm::tevn::MDCSIIndexSnapshot* records, uint32_t count) {
  WriteRecords(csi_index_snapshot_, Flags().writer[kPushCSIIndex], ozm::tevn::tools::kCSIIndexRow,
               kPushSeparator, records, count);
}
void Tools::WriteCnIndexSnapshot(ozm::tevn::MDCnIndexSnapshot* records, uint32_t count) {
  WriteRecords(cn_index_snapshot_, Flags().writer[kPushCnIndex],
               ozm::tevn::tools::kCnIndexSnapshotRow, kPushSeparator, records, count);
}
void Tools::WriteHKTRealLimit(ozm::tevn::MDHKTRealtimeLimit* records, uint32_t count) {
  WriteRecords(hkt_real_limit_, Flags().writer[kPushRealLimit],
               ozm::tevn::tools::kHKTRealtimeLimitRow, kPushSeparator, records, count);
}
void Tools::WriteHKTProduStatus(ozm::tevn::MDHKTProductStatus* records, uint32_t count) {
  WriteRecords(hkt_product_status_, Flags().writer[kPushProductStatus],
               ozm::tevn::tools::kHKTProductStatusRow, kPushSeparator, records, count);
}
void Tools::WriteHKTVCM(ozm::tevn::MDHKTVCM* records, uint32_t count) {
  WriteRecords(hkt_vcm_, Flags().writer[kPushVCM], ozm::tevn::tools::kHKTVCMRow, kPushSeparator,
               records, count);
}
void Tools::WriteFutureSnapshot(ozm::tevn::MDFutureSnapshot* records, uint32_t count) {
  // This push title, like the code-table one, is joined with ", ".
  WriteRecords(future_snapshot_, Flags().writer[kPushFuture], ozm::tevn::tools::kFutureSnapshotRow,
               kWideSeparator, records, count);
}
void Tools::WriteSnapshotDerive(ozm::tevn::MDSnapshotDerive* records, uint32_t count) {
  WriteRecords(snapshot_derive_, Flags().writer[kPushDerive], ozm::tevn::tools::kSnapshotDeriveRow,
               kPushSeparator, records, count);
}
void Tools::WriteCodeTableList(CodeTableRecord* records, uint32_t count) {
  WriteRecords(code_table_list_, Flags().writer[kPushCodeTable],
               ozm::tevn::tools::kCodeTableRecordRow, kWideSeparator, records, count);
}

// Finds the period in kPushKlinePeriods. For example 10002 is at position 2, so the rows go to
// kline_files_[2], "5MinKline.csv". A period not in the list, such as 10100, writes nothing.
void Tools::WriteKLine(KLine* records, uint32_t count, uint32_t period) {
  for (size_t i = 0; i < kPushKlineFiles; ++i) {
    if (kPushKlinePeriods[i] != period) continue;
    WriteKLine(Flags().push_kline[i], records, kline_files_[i], count);
    return;
  }
}

// The stream pointer is taken by value, so the copy keeps the stream alive for the whole write.
void Tools::WriteKLine(bool& title_pending, KLine* records, std::shared_ptr<std::ofstream> file,
                       uint32_t count) {
  WriteRecords(file, title_pending, ozm::tevn::tools::kKLineRow, kPushSeparator, records, count);
}

// The title flag stays pending until a factor with text arrives.
void Tools::WriteFactor(Factor* factor) {
  try {
    if (!factor_ || factor == nullptr) return;
    const char* text = factor->data;
    if (text == nullptr) return;  // no text: nothing at all
    std::string buffer;
    AppendFactorTitle(buffer, Flags().writer[kPushFactor]);
    // The row text runs to the first NUL found by strlen, while the second column prints the
    // record's length field, so the two can differ.
    AppendFactorRow(buffer, text, std::strlen(text), factor->length);
    Put(*factor_, buffer);
    factor_->flush();
  } catch (...) {
  }
}

// Same field tables as the push files, joined with ", " in the title.
void Tools::WriteQueryStockSnapshot(ozm::tevn::MDSnapshot* records, uint32_t count) {
  WriteRecords(query_stock_snapshot_, Flags().writer[kQueryStock], ozm::tevn::tools::kSnapshotRow,
               kWideSeparator, records, count);
}
void Tools::WriteQueryIndexSnapshot(ozm::tevn::MDIndexSnapshot* records, uint32_t count) {
  WriteRecords(query_index_snapshot_, Flags().writer[kQueryIndex],
               ozm::tevn::tools::kIndexSnapshotRow, kWideSeparator, records, count);
}
void Tools::WriteQueryOptionSnapshot(ozm::tevn::MDOptionSnapshot* records, uint32_t count) {
  WriteRecords(query_option_snapshot_, Flags().writer[kQueryOption],
               ozm::tevn::tools::kOptionSnapshotRow, kWideSeparator, records, count);
}
void Tools::WriteQueryHKTSnapshot(ozm::tevn::MDHKTSnapshot* records, uint32_t count) {
  WriteRecords(query_hkt_snapshot_, Flags().writer[kQueryHKT], ozm::tevn::tools::kHKTSnapshotRow,
               kWideSeparator, records, count);
}
void Tools::WriteQueryFutureSnapshot(ozm::tevn::MDFutureSnapshot* records, uint32_t count) {
  WriteRecords(query_future_snapshot_, Flags().writer[kQueryFuture],
               ozm::tevn::tools::kFutureSnapshotRow, kWideSeparator, records, count);
}

// Looked up by period in the map filled by Init; before Init the map is empty and nothing is
// written.
void Tools::WriteQueryKline(KLine* records, uint32_t count, uint32_t period) {
  const auto file = query_kline_files_.find(period);
  if (file == query_kline_files_.end()) return;  // not one of the 13 periods
  // operator[] finds the flag Init stored under the same key, so the title is written once per
  // object and period.
  WriteRecords(file->second, query_kline_titles_[period], ozm::tevn::tools::kKLineRow,
               kWideSeparator, records, count);
}

// Shares query_factor_ with the string overload but uses its own title flag.
void Tools::WriteQueryFactor(Factor* factors, uint32_t count) {
  try {
    if (!query_factor_) return;
    std::string buffer;
    AppendFactorTitle(buffer, Flags().writer[kQueryFactorRecords]);
    for (uint32_t i = 0; factors != nullptr && i < count; ++i) {
      // Exactly the recorded length of each text; a null text gives no row.
      const char* text = factors[i].data;
      // Exactly length bytes are copied, so the text need not end in NUL; the same value fills the
      // length column.
      const uint32_t length = factors[i].length;
      if (text == nullptr) continue;
      AppendFactorRow(buffer, text, length, length);
      if (buffer.size() >= kWriteChunk) Put(*query_factor_, buffer);
    }
    Put(*query_factor_, buffer);
    query_factor_->flush();
  } catch (...) {
  }
}

// Each row prints the string and its size, e.g. "ab" gives "ab, 2"; an empty vector on the first
// call writes only the title.
void Tools::WriteQueryFactor(const std::vector<std::string>& texts) {
  try {
    if (!query_factor_) return;
    std::string buffer;
    AppendFactorTitle(buffer, Flags().writer[kQueryFactorTexts]);
    for (const std::string& text : texts) {
      AppendFactorRow(buffer, text.data(), text.size(), text.size());
      if (buffer.size() >= kWriteChunk) Put(*query_factor_, buffer);
    }
    Put(*query_factor_, buffer);
    query_factor_->flush();
  } catch (...) {
  }
}

// Taken by value and walked type, then sub-type, then name; an exception while building the text
// drops the whole line.
void Tools::ShowFactorInfo(FactorMap factors) {
  try {
    std::string text;
    for (const auto& [type, sub_types] : factors) {
      for (const auto& [sub_type, names] : sub_types) {
        for (const std::string& name : names) {
          // Each entry adds "type->sub->name| ", so A, B, C gives "A->B->C| ".
          text.append(type).append("->").append(sub_type).append("->").append(name).append("| ");
        }
      }
    }
    // Drops only the trailing space, so the text ends with "|", e.g. "A->B->C|".
    if (!text.empty()) text.pop_back();
    std::cout << " factor_type:  " << text << std::endl;
  } catch (...) {
  }
}
