#pragma once
// Lead export: every lead that matches a filter, one row of 39 typed cells each, written as an
// xlsx workbook, JSON Lines or CSV, chosen by the extension of the path.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/records.hpp"
#include "platform/rt/result.hpp"
#include "store/records_rows.hpp"
#include "store/store.hpp"

namespace lib::exporter {

// Empty (monostate), text, number or flag.
using ExportCell = std::variant<std::monostate, std::string, double, bool>;
using ExportRow = std::vector<ExportCell>;

inline constexpr size_t kColumns = 39;
const std::array<std::string_view, kColumns>& header();

ExportCell text_cell(std::string_view s);
ExportCell optional_text_cell(const std::optional<std::string>& s);

// The first 15 cells: the scraped place's own fields.
ExportRow place_base_cells(const store::PlaceRow& row);
// The 39 cells of a lead into `out`, whose texts are reused from the row it held before.
void fill_place_row(const store::PlaceRow& row, ExportRow& out);
std::vector<ExportRow> place_rows(const std::vector<store::PlaceRow>& rows);

// The records of a lead's JSON columns, kept from row to row so their storage is reused.
struct JsonRecords {
  store::Socials socials;
  std::optional<store::Health> health;
  std::vector<store::Person> people;
  store::Signals signals;
};
// The same 39 cells straight from a lead's row in the statement: the cells fill_place_row gives
// the PlaceRow read from that row.
void fill_place_row(const store::PlaceCells& row, JsonRecords& records, ExportRow& out);

// The field text of a cell.
std::string cell_text(const ExportCell& c);
// A text as a CSV cell holds it: a text a spreadsheet would take as a formula (it begins with
// "=", "@", a tab or a carriage return, or with "+" or "-" followed by anything but digits,
// blanks and "()-./") gets a leading apostrophe.
std::string csv_safe(std::string_view text);

// "xlsx" and "jsonl" (any ASCII case) pick those formats; anything else is CSV.
enum class Format { Xlsx, JsonLines, Csv };
Format format_for(std::string_view path);

class TableWriter;

// An export file being written: rows go out one by one as they are given, into a new file beside
// the target that replaces the target at `commit`. Dropped before that, the new file goes again
// and an earlier file of that name stays as it was.
class TableFile {
 public:
  static Result<std::unique_ptr<TableFile>, ExportError> create(
      const std::string& path, const std::array<std::string_view, kColumns>& head);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  Result<void, ExportError> write(const ExportRow& row);
  Result<void, ExportError> commit();

 private:
  TableFile() = default;
  ExportError cannot_write(int err) const;

  std::string path_;
  std::string tmp_;
  Format format_ = Format::Csv;
  std::unique_ptr<TableWriter> writer_;
};

Result<void, ExportError> write_table(const std::string& path,
                                      const std::array<std::string_view, kColumns>& head,
                                      const std::vector<ExportRow>& rows);

// Writes every lead of the project that matches `filter` to `path`, in the filter's order, as
// the rows come from the statement, so a large project is never held in memory. Answers the
// number of rows written, or the text the export command answers.
Result<int64_t, std::string> export_places(store::Store& store, int64_t project_id,
                                           const store::PlaceFilter& filter,
                                           const std::string& path);

}  // namespace lib::exporter
