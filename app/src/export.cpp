/*
 * Turns stored places into rows of 39 cells and writes them as CSV, JSON Lines or an Excel
 * workbook, chosen by the path's extension. export_places walks the store, refills one ExportRow
 * per place through fill_place_row and hands it to TableFile::write, which passes it to the writer
 * for the format. TableFile keeps the output under a temporary name until commit closes the writer
 * and renames the file over the target; without a commit its destructor removes the file. header()
 * and both fill_place_row overloads share one column order, so a column change must touch all of
 * them.
 */
#include "app/src/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/json/json.hpp"
#include "platform/rt/ascii.hpp"
#include "store/json_columns.hpp"

namespace lib::exporter {
namespace {

// Below 1e15 a whole double is exact and fits int64_t, so the casts in cell_text and
// append_json_cell lose nothing: 4.0 prints as 4. NaN and infinity fail the first test.
bool small_integral(double d) {
  return std::isfinite(d) && std::fabs(d) < 1e15 && d == std::trunc(d);
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The first `max` code points of a UTF-8 text.
std::string_view cut_chars(std::string_view s, size_t max) {
  // Bytes of the form 10xxxxxx continue a code point, so only the other bytes are counted. The cut
  // falls just before code point number max + 1: "aéb" with max 2 stops at the b, index 3, and
  // keeps the three bytes of "aé".
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == max) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// A file written through one 64 KiB buffer that callers append to in place; errors carry the
// system's text.
class BufferedFile {
 public:
  // Takes ownership of the descriptor: close() or the destructor ends it.
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kSize); }
  // Closes without flushing, so text still in the buffer is lost unless close() ran first. That
  // suits an abandoned export, whose file is removed anyway.
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // The buffer the next bytes go into; `ready` writes it out once it is full enough.
  std::string& buf() { return buf_; }
  // Called after a whole row was appended, so the buffer may run past 64 KiB by part of a row
  // before it is written out.
  Result<void, std::string> ready() {
    if (buf_.size() < kSize) return {};
    return flush();
  }
  Result<void, std::string> flush() {
    auto r = write_all(buf_);
    // Cleared on failure too. After an error the file has a gap, so the caller must give up the
    // export rather than write on.
    buf_.clear();
    return r;
  }
  Result<void, std::string> close() {
    if (auto r = flush(); !r) return r;
    // The descriptor is given up before the close call, so the destructor cannot close the same
    // number again, even when closing reports an error. If the flush above failed, it is still
    // held and the destructor closes it.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  Result<void, std::string> write_all(std::string_view s) {
    size_t off = 0;
    // One write call may take only part of the bytes, so the loop goes on from the offset reached.
    while (off < s.size()) {
      ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
      if (n < 0) {
        // A signal interrupted the call before anything was written; the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
      }
      off += static_cast<size_t>(n);
    }
    return {};
  }
  int fd_ = -1;
  std::string buf_;
};

// Whether a spreadsheet would take the text as a formula (see csv_safe).
bool formula_like(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  // These four first characters mark the text whatever follows them.
  if (first == '=' || first == '@' || first == '\t' || first == '\r') return true;
  if (first == '+' || first == '-') {
    // After a sign, one character outside digits, spaces and ( ) - . / is enough: "-SUM(A1)" is
    // marked at its S. A sign alone finds nothing and is left as it is.
    return text.substr(1).find_first_not_of("0123456789 ()-./") != std::string_view::npos;
  }
  return false;
}

// A CSV field, quoted when it holds a comma, a quote or a line break, with `prefix` (the
// formula-safe apostrophe, or nothing) before the text. One pass over the text.
void append_csv_field(std::string& out, std::string_view prefix, std::string_view f) {
  // The flags are added up without branching. The count serves only to tell whether the field
  // needs quotes at all, as most plain fields can then be copied whole.
  size_t special = 0;
  for (char ch : f) special += (ch == ',') | (ch == '"') | (ch == '\r') | (ch == '\n');
  if (special == 0) {
    out += prefix;
    out += f;
    return;
  }
  out += '"';
  out += prefix;
  size_t from = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    // Each run is copied up to and including its quote, then a second quote follows. For say "hi"
    // the runs are say " and hi", which gives "say ""hi""" once the outer quotes are on.
    if (f[i] == '"') {
      out.append(f, from, i + 1 - from);
      out += '"';
      from = i + 1;
    }
  }
  // When the text ends in a quote, from equals its size and this adds nothing.
  out.append(f, from);
  out += '"';
}

void append_csv_cell(std::string& out, const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) {
    // Only texts get the apostrophe. A negative number reaches the other branch and keeps its sign
    // unprefixed, so it still reads as a number.
    append_csv_field(out, formula_like(*s) ? "'" : "", *s);
  } else if (!std::holds_alternative<std::monostate>(c)) {
    append_csv_field(out, "", cell_text(c));
  }
}

void append_json_cell(std::string& out, const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) {
    json::write_string(out, *s);
  } else if (auto* b = std::get_if<bool>(&c)) {
    out += *b ? "true" : "false";
  } else if (auto* d = std::get_if<double>(&c)) {
    // Whole numbers are written as integers, so a review count held as the double 12.0 appears as
    // 12.
    if (small_integral(*d)) {
      // At most 15 digits and a sign are possible here, so 24 bytes are enough.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(*d));
      out.append(buf, r.ptr);
    } else if (!std::isfinite(*d)) {
      // JSON has no notation for NaN or infinity.
      out += "null";
    } else {
      out += json::format_double(*d);
    }
  } else {
    out += "null";
  }
}

// Shared stand-by for cells a short row lacks; cell_at returns a reference, so it needs an object
// that outlives the call.
const ExportCell kEmpty{};

const ExportCell& cell_at(const ExportRow& row, size_t i) {
  return i < row.size() ? row[i] : kEmpty;
}

}  // namespace

// One format's writer over the new file. Rows go out as they come.
class TableWriter {
 public:
  virtual ~TableWriter() = default;
  // Rows must be given in file order, and close() must succeed before the file counts as complete.
  // Destroying a writer without close() abandons its output.
  virtual Result<void, ExportError> row(const ExportRow& row) = 0;
  virtual Result<void, ExportError> close() = 0;
};

namespace {

// CSV and JSON Lines: text lines gathered in one buffer that goes to the new file whenever it
// fills, and once more at the close.
class LineWriter : public TableWriter {
 public:
  Result<void, ExportError> close() override {
    if (auto r = f_.close(); !r) return fail(ExportError::io(path_, r.error()));
    return {};
  }

 protected:
  // Takes over the descriptor through f_. The path is kept only for error messages; nothing is
  // opened by it.
  LineWriter(int fd, std::string path) : f_(fd), path_(std::move(path)) {}

  BufferedFile f_;
  std::string path_;
};

class CsvWriter final : public LineWriter {
 public:
  CsvWriter(int fd, std::string path, const std::array<std::string_view, kColumns>& head)
      : LineWriter(fd, std::move(path)) {
    std::string& out = f_.buf();
    // The UTF-8 byte order mark has to be the very first bytes of the file. Spreadsheet programs
    // use it to recognise the encoding, and without it accented letters may come out garbled.
    out += "\xEF\xBB\xBF";
    for (size_t i = 0; i < head.size(); ++i) {
      if (i) out += ',';
      // Column names get no formula prefix, only the quoting a field needs. The head stays in the
      // buffer, so a disk error on it first shows in a later row() or close().
      append_csv_field(out, "", head[i]);
    }
    out += '\n';
  }
  Result<void, ExportError> row(const ExportRow& row) override {
    std::string& out = f_.buf();
    // Writes every column even for a short row, so each line has the same number of commas.
    for (size_t i = 0; i < kColumns; ++i) {
      if (i) out += ',';
      append_csv_cell(out, cell_at(row, i));
    }
    out += '\n';
    if (auto r = f_.ready(); !r) return fail(ExportError::csv(r.error()));
    return {};
  }
};

class JsonLinesWriter final : public LineWriter {
 public:
  JsonLinesWriter(int fd, std::string path, const std::array<std::string_view, kColumns>& head)
      : LineWriter(fd, std::move(path)) {
    // Every line has the same keys: each is escaped once, with its separators.
    for (size_t i = 0; i < head.size(); ++i) {
      // The opening brace or the comma is part of the key text: the first entry becomes {"name":
      // and the second ,"place_id": with the usual header. A row then only alternates keys and
      // values.
      keys_[i] = i ? "," : "{";
      json::write_string(keys_[i], head[i]);
      keys_[i] += ':';
    }
  }
  Result<void, ExportError> row(const ExportRow& row) override {
    std::string& out = f_.buf();
    for (size_t i = 0; i < kColumns; ++i) {
      out += keys_[i];
      // A missing cell comes out as null, so its key is still present.
      append_json_cell(out, cell_at(row, i));
    }
    out += "}\n";
    if (auto r = f_.ready(); !r) return fail(ExportError::io(path_, r.error()));
    return {};
  }

 private:
  std::array<std::string, kColumns> keys_;
};

// The workbook in libxlsxwriter's constant-memory mode: each row goes to a temporary file as
// soon as the next one starts, so memory stays flat however many leads there are (texts are
// stored in the cells themselves rather than in a shared table).
class XlsxWriter final : public TableWriter {
 public:
  static Result<std::unique_ptr<XlsxWriter>, ExportError> open(
      const std::string& path, const std::array<std::string_view, kColumns>& head) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    if (!wb) return fail(ExportError::excel("could not create the workbook"));
    // The writer owns the workbook from here on, so a return on a failed header cell frees it
    // through the destructor.
    std::unique_ptr<XlsxWriter> w(new XlsxWriter(wb));
    w->ws_ = workbook_add_worksheet(wb, nullptr);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    std::string tmp;
    for (size_t c = 0; c < head.size(); ++c) {
      // The library takes NUL-terminated text, which a string_view does not promise, hence the
      // copy.
      tmp.assign(head[c]);
      if (auto e = worksheet_write_string(w->ws_, 0, static_cast<lxw_col_t>(c), tmp.c_str(), bold))
        return fail(ExportError::excel(lxw_strerror(e)));
    }
    return w;
  }
  ~XlsxWriter() override {
    // The workbook owns every object made from it. One never closed is discarded unsaved.
    if (wb_) lxw_workbook_free(wb_);
  }
  Result<void, ExportError> row(const ExportRow& row) override {
    // Counts up before use: row 0 holds the header, so the first lead lands in row 1.
    // Constant-memory mode cannot go back to an earlier row, so the number must only grow.
    const auto row_no = ++row_;
    for (size_t c = 0; c < kColumns && c < row.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      if (auto* s = std::get_if<std::string>(&row[c])) {
        // An Excel cell holds at most 32,767 characters, and the library refuses a longer text
        // with an error that would end the export. Cutting keeps the lead, with its text
        // shortened.
        const std::string_view cut = cut_chars(*s, 32767);
        if (cut.size() == s->size()) {
          e = worksheet_write_string(ws_, row_no, col, s->c_str(), nullptr);
        } else {
          // Only a text that was cut needs a NUL-terminated copy. The member buffer is reused from
          // one such cell to the next.
          tmp_.assign(cut);
          e = worksheet_write_string(ws_, row_no, col, tmp_.c_str(), nullptr);
        }
      } else if (auto* d = std::get_if<double>(&row[c])) {
        // A NaN or infinite value leaves the cell blank, since e keeps its no-error value.
        if (std::isfinite(*d)) e = worksheet_write_number(ws_, row_no, col, *d, nullptr);
      } else if (auto* b = std::get_if<bool>(&row[c])) {
        e = worksheet_write_boolean(ws_, row_no, col, *b ? 1 : 0, nullptr);
      }
      if (e) return fail(ExportError::excel(lxw_strerror(e)));
    }
    return {};
  }
  Result<void, ExportError> close() override {
    // workbook_close frees the workbook whether or not it succeeds, so the pointer is cleared
    // first; otherwise the destructor would free it a second time.
    lxw_workbook* wb = std::exchange(wb_, nullptr);
    if (auto e = workbook_close(wb)) return fail(ExportError::excel(lxw_strerror(e)));
    return {};
  }

 private:
  explicit XlsxWriter(lxw_workbook* wb) : wb_(wb) {}
  lxw_workbook* wb_ = nullptr;
  lxw_worksheet* ws_ = nullptr;
  lxw_row_t row_ = 0;
  std::string tmp_;
};

// The mode a plain new file gets here: 0666 less the process's umask, read without changing it.
mode_t new_file_mode() {
  // The umask() call can read the mask only by setting it, which would briefly change the mode of
  // files other threads create. Where the status file or its Umask line is not available, 0644 is
  // used.
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0644;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const auto at = text.find("\nUmask:");
  if (at == std::string::npos) return 0644;
  // Skips the seven characters of "\nUmask:"; strtoul passes over the blank that follows and reads
  // octal. A mask of 0022 gives 0666 & ~0022 = 0644.
  const unsigned long mask = std::strtoul(text.c_str() + at + 7, nullptr, 8);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::string csv_safe(std::string_view text) {
  // Spreadsheets run a cell that starts like a formula; a leading apostrophe keeps it text.
  // Signed numbers and phone numbers ("+44 113 496 0000", "-12.5") stay as they are.
  if (!formula_like(text)) return std::string(text);
  std::string out = "'";
  out += text;
  return out;
}

// The position of a name is its cell index in fill_base and both fill_place_row overloads.
// Inserting a column shifts every index after it, and kColumns has to match.
const std::array<std::string_view, kColumns>& header() {
  static constexpr std::array<std::string_view, kColumns> h = {"name",         "place_id",
                                                               "url",          "address",
                                                               "phone",        "phone_intl",
                                                               "website",      "rating",
                                                               "review_count", "category",
                                                               "categories",   "lat",
                                                               "lng",          "cid",
                                                               "reviews",      "lead_score",
                                                               "lead_reasons", "email",
                                                               "emails",       "email_source",
                                                               "whatsapp",     "other_phones",
                                                               "people",       "facebook",
                                                               "instagram",    "linkedin",
                                                               "tiktok",       "youtube",
                                                               "analytics",    "meta_pixel",
                                                               "google_ads",   "booking",
                                                               "live_chat",    "mobile_friendly",
                                                               "https",        "copyright_year",
                                                               "platform",     "status",
                                                               "note"};
  return h;
}

// Empty text becomes a blank cell, so JSON Lines shows null rather than "".
ExportCell text_cell(std::string_view s) {
  if (s.empty()) return std::monostate{};
  return std::string(s);
}

ExportCell optional_text_cell(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::monostate{};
  return *s;
}

namespace {

// Cell setters that reuse the cell's text buffer: a row filled again and again allocates only
// while its texts still grow.
void set_text(ExportCell& cell, std::string_view s) {
  // Going blank drops the string and its buffer; the next text in this cell allocates again if it
  // is long. A cell that stays text keeps its buffer through assign.
  if (s.empty()) {
    cell = std::monostate{};
  } else if (auto* t = std::get_if<std::string>(&cell)) {
    t->assign(s);
  } else {
    cell = std::string(s);
  }
}

void set_text(ExportCell& cell, const std::string& s) {
  set_text(cell, std::string_view(s));
}

void set_text(ExportCell& cell, const std::optional<std::string>& s) {
  // An absent value is treated as empty text, so both give a blank cell.
  set_text(cell, s ? std::string_view(*s) : std::string_view());
}

void set_joined(ExportCell& cell, const std::vector<std::string>& items, std::string_view sep) {
  // No items, or a single empty one, means there is nothing to show. Several items are joined as
  // they are, empty ones included.
  if (items.empty() || (items.size() == 1 && items[0].empty())) {
    cell = std::monostate{};
    return;
  }
  auto* t = std::get_if<std::string>(&cell);
  if (!t) t = &cell.emplace<std::string>();
  t->clear();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) t->append(sep);
    t->append(items[i]);
  }
  if (t->empty()) cell = std::monostate{};
}

void set_number(ExportCell& cell, std::optional<double> v) {
  // Zero is a value and stays 0; only an absent number is blank.
  if (v) {
    cell = *v;
  } else {
    cell = std::monostate{};
  }
}

void set_flag(ExportCell& cell, std::optional<bool> v) {
  if (v) {
    cell = *v;
  } else {
    cell = std::monostate{};
  }
}

std::optional<double> as_double(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// "Name, role; Name" for the people found on a lead's website.
void set_people(ExportCell& cell, const std::vector<store::Person>& people) {
  auto* t = std::get_if<std::string>(&cell);
  if (!t) t = &cell.emplace<std::string>();
  // The cell may still hold the previous lead's people, so it is emptied before appending.
  t->clear();
  for (size_t i = 0; i < people.size(); ++i) {
    if (i) t->append("; ");
    t->append(people[i].name);
    if (people[i].role) {
      t->append(", ");
      t->append(*people[i].role);
    }
  }
  // With no people the text is still empty and the cell turns blank.
  if (t->empty()) cell = std::monostate{};
}

void fill_base(const store::PlaceRow& row, ExportRow& r) {
  const auto& p = row.place;
  // A reused row already has this size and keeps its old cells. Every index must therefore be set
  // for each place, blank included, or a value from the previous lead would show through.
  r.resize(kColumns);
  set_text(r[0], p.name);
  set_text(r[1], p.place_id);
  set_text(r[2], p.url);
  set_text(r[3], p.address);
  set_text(r[4], p.phone);
  set_text(r[5], p.phone_intl);
  set_text(r[6], p.website);
  set_number(r[7], p.rating);
  set_number(r[8], as_double(p.review_count));
  set_text(r[9], p.category);
  set_joined(r[10], p.categories, ", ");
  set_number(r[11], p.lat);
  set_number(r[12], p.lng);
  set_text(r[13], p.cid);
  set_joined(r[14], p.reviews, " | ");
}

}  // namespace

ExportRow place_base_cells(const store::PlaceRow& row) {
  ExportRow r;
  fill_base(row, r);
  // Drops the blank cells that fill_base made room for, leaving the 15 it sets, indexes 0 to 14.
  r.resize(15);
  return r;
}

void fill_place_row(const store::PlaceRow& row, ExportRow& r) {
  // Sets cells 0 to 14; the lines below go on from 15 without a gap.
  fill_base(row, r);
  set_number(r[15], as_double(row.lead_score));
  set_joined(r[16], row.lead_reasons, "; ");
  set_text(r[17], row.email);
  set_joined(r[18], row.emails, ", ");
  set_text(r[19], row.email_source);
  set_text(r[20], row.socials.whatsapp);
  set_joined(r[21], row.phones, ", ");
  set_people(r[22], row.people);
  set_text(r[23], row.socials.facebook);
  set_text(r[24], row.socials.instagram);
  set_text(r[25], row.socials.linkedin);
  set_text(r[26], row.socials.tiktok);
  set_text(r[27], row.socials.youtube);
  // Unread sites say nothing about their tags: blank, not False.
  const bool checked = row.enriched_at.has_value();
  set_flag(r[28], checked ? std::optional<bool>(row.signals.analytics) : std::nullopt);
  set_flag(r[29], checked ? std::optional<bool>(row.signals.meta_pixel) : std::nullopt);
  set_flag(r[30], checked ? std::optional<bool>(row.signals.google_ads) : std::nullopt);
  set_text(r[31], row.signals.booking);
  set_text(r[32], row.signals.live_chat);
  const auto& h = row.health;
  // Without a health record the cell is blank, which differs from a record that says False.
  set_flag(r[33], h ? h->mobile_friendly : std::nullopt);
  set_text(r[34], h ? h->https : std::nullopt);
  set_number(r[35], h ? as_double(h->copyright_year) : std::nullopt);
  set_text(r[36], h ? h->platform : std::nullopt);
  set_text(r[37], row.status);
  set_text(r[38], row.note);
}

namespace {

std::optional<double> real_cell(const store::PlaceCells& row, store::PlaceCol c) {
  // The null test comes first, so a missing rating stays blank instead of being taken for a
  // number.
  if (row.null(c)) return std::nullopt;
  return row.real(c);
}

std::optional<double> integer_cell(const store::PlaceCells& row, store::PlaceCol c) {
  if (row.null(c)) return std::nullopt;
  return static_cast<double>(row.integer(c));
}

}  // namespace

void fill_place_row(const store::PlaceCells& row, JsonRecords& records, ExportRow& r) {
  using C = store::PlaceCol;
  namespace jc = store::json_columns;
  // The four JSON columns are decoded into the caller's records, which are reused from row to row.
  // The references below point into them, so the next call overwrites what they show.
  jc::read_socials(row.text(C::socials), records.socials);
  jc::read_health(row.text(C::health), records.health);
  jc::read_people(row.text(C::people), records.people);
  jc::read_signals(row.text(C::signals), records.signals);
  const store::Socials& so = records.socials;
  const store::Signals& si = records.signals;
  const auto& h = records.health;

  // The list columns are stored joined with the separators the cells use, so a list cell is
  // the column's text as it stands.
  r.resize(kColumns);
  set_text(r[0], row.text(C::name));
  set_text(r[1], row.text(C::place_id));
  set_text(r[2], row.text(C::url));
  set_text(r[3], row.text(C::address));
  set_text(r[4], row.text(C::phone));
  set_text(r[5], row.text(C::phone_intl));
  set_text(r[6], row.text(C::website));
  set_number(r[7], real_cell(row, C::rating));
  set_number(r[8], integer_cell(row, C::review_count));
  set_text(r[9], row.text(C::category));
  set_text(r[10], row.text(C::categories));
  set_number(r[11], real_cell(row, C::lat));
  set_number(r[12], real_cell(row, C::lng));
  set_text(r[13], row.text(C::cid));
  set_text(r[14], row.text(C::reviews));
  set_number(r[15], integer_cell(row, C::lead_score));
  set_text(r[16], row.text(C::lead_reasons));
  set_text(r[17], row.text(C::email));
  set_text(r[18], row.text(C::emails));
  set_text(r[19], row.text(C::email_source));
  set_text(r[20], so.whatsapp);
  set_text(r[21], row.text(C::phones));
  set_people(r[22], records.people);
  set_text(r[23], so.facebook);
  set_text(r[24], so.instagram);
  set_text(r[25], so.linkedin);
  set_text(r[26], so.tiktok);
  set_text(r[27], so.youtube);
  // Same rule as in the PlaceRow overload: the three tag flags count only once the site has been
  // read. The two overloads must stay in step, or the same lead would export differently.
  const bool checked = !row.null(C::enriched_at);
  set_flag(r[28], checked ? std::optional<bool>(si.analytics) : std::nullopt);
  set_flag(r[29], checked ? std::optional<bool>(si.meta_pixel) : std::nullopt);
  set_flag(r[30], checked ? std::optional<bool>(si.google_ads) : std::nullopt);
  set_text(r[31], si.booking);
  set_text(r[32], si.live_chat);
  set_flag(r[33], h ? h->mobile_friendly : std::nullopt);
  set_text(r[34], h ? h->https : std::nullopt);
  set_number(r[35], h ? as_double(h->copyright_year) : std::nullopt);
  set_text(r[36], h ? h->platform : std::nullopt);
  set_text(r[37], row.text(C::status));
  set_text(r[38], row.text(C::note));
}

std::vector<ExportRow> place_rows(const std::vector<store::PlaceRow>& rows) {
  std::vector<ExportRow> out(rows.size());
  // Each row is filled in its own slot, so the order of the input is kept.
  for (size_t i = 0; i < rows.size(); ++i) fill_place_row(rows[i], out[i]);
  return out;
}

std::string cell_text(const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return *s;
  // CSV spells flags True and False, while JSON Lines writes true and false through
  // append_json_cell.
  if (auto* b = std::get_if<bool>(&c)) return *b ? "True" : "False";
  if (auto* d = std::get_if<double>(&c)) {
    if (std::isnan(*d)) return {};
    if (small_integral(*d)) return std::to_string(static_cast<int64_t>(*d));
    // Fixed notation never uses an exponent, so 1e-7 becomes 0.0000001. The longest double in this
    // form takes well under 512 characters.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    return std::string(buf, res.ptr);
  }
  return {};
}

Format format_for(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string name = p.filename().string();
  size_t dot = name.rfind('.');
  // A name without a dot, or one whose only dot comes first, such as ".xlsx", has no extension and
  // is written as CSV.
  if (dot == std::string::npos || dot == 0) return Format::Csv;
  // Only the part after the last dot counts, in any letter case: "leads.v2.XLSX" gives xlsx.
  const std::string ext = ascii::lower(std::string_view(name).substr(dot + 1));
  if (ext == "xlsx") return Format::Xlsx;
  if (ext == "jsonl") return Format::JsonLines;
  return Format::Csv;
}

Result<std::unique_ptr<TableFile>, ExportError> TableFile::create(
    const std::string& path, const std::array<std::string_view, kColumns>& head) {
  std::filesystem::path p{path};
  auto parent = p.parent_path();
  // A bare file name has no parent part and refers to the current directory, so there is nothing
  // to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ExportError::io(parent.string(), ec));
  }
  // The table goes into a new file beside the target, which replaces the target only once it
  // is complete: a failed export leaves an earlier file of that name as it was.
  std::unique_ptr<TableFile> t(new TableFile());
  t->path_ = path;
  t->format_ = format_for(path);
  // Staying in the target's directory keeps both names on one file system, which rename needs. For
  // "out/leads.csv" the pattern is "out/.leads.csv.XXXXXX".
  t->tmp_ = (parent / ("." + p.filename().string() + ".XXXXXX")).string();
  // Replaces the six X in tmp_ itself with a unique ending, so tmp_ then holds the real name for
  // the later rename or unlink.
  int fd = ::mkostemp(t->tmp_.data(), O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, before another call can change it. Clearing tmp_ keeps the
    // destructor from unlinking a file that was never made.
    const int err = errno;
    t->tmp_.clear();
    return fail(t->cannot_write(err));
  }
  (void)::fchmod(fd, new_file_mode());
  switch (t->format_) {
    case Format::Xlsx: {
      ::close(fd);
      // The library opens the file by name, so the descriptor is not needed for a workbook. If
      // this fails, t goes out of scope and removes the temporary file.
      auto w = XlsxWriter::open(t->tmp_, head);
      if (!w) return fail(std::move(w.error()));
      t->writer_ = std::move(*w);
      break;
    }
    case Format::JsonLines:
      // The writer gets the target path, not the temporary one, so an error names the file the
      // user asked for.
      t->writer_ = std::make_unique<JsonLinesWriter>(fd, path, head);
      break;
    case Format::Csv:
      t->writer_ = std::make_unique<CsvWriter>(fd, path, head);
      break;
  }
  return t;
}

TableFile::~TableFile() {
  // The writer lets go of the file before it is unlinked. tmp_ is non-empty only while an
  // uncommitted file exists, so a committed table is left in place.
  writer_.reset();
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Result<void, ExportError> TableFile::write(const ExportRow& row) {
  return writer_->row(row);
}

Result<void, ExportError> TableFile::commit() {
  // Closing comes before the rename because the last buffered lines, or the whole assembled
  // workbook, reach the file only here. After a commit the writer is gone, so write() must not be
  // called again.
  if (auto r = writer_->close(); !r) return r;
  writer_.reset();
  // The rename replaces an earlier file in one step. When it fails, tmp_ is still set and the
  // destructor removes the new file.
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail(cannot_write(errno));
  tmp_.clear();
  return {};
}

ExportError TableFile::cannot_write(int err) const {
  // For a workbook the library's own message, as when it fails to create the file itself.
  if (format_ == Format::Xlsx)
    return ExportError::excel(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
  return ExportError::io(path_, errno_text(err));
}

Result<int64_t, std::string> export_places(store::Store& store, int64_t project_id,
                                           const store::PlaceFilter& filter,
                                           const std::string& path) {
  auto file = TableFile::create(path, header());
  if (!file) return fail(file.error().display());
  // One row and one set of decoded records serve the whole walk, which keeps the allocations few.
  ExportRow cells;
  JsonRecords records;
  // Starts out as success, so a filter that matches no place still commits a table with just its
  // header and returns 0.
  Result<void, ExportError> written;
  int64_t rows = 0;
  auto total = store.each_place_cells(project_id, filter, 0, 0, [&](const store::PlaceCells& r) {
    fill_place_row(r, records, cells);
    written = (*file)->write(cells);
    ++rows;
    // Returning false asks the store to stop the walk after a failed write; the error itself waits
    // in written until the walk returns.
    return written.has_value();
  });
  // Both early returns come before commit(), so a store or write error leaves the target as it
  // was.
  if (!total) return fail(total.error().display());
  if (!written) return fail(written.error().display());
  if (auto w = (*file)->commit(); !w) return fail(w.error().display());
  return rows;
}

Result<void, ExportError> write_table(const std::string& path,
                                      const std::array<std::string_view, kColumns>& head,
                                      const std::vector<ExportRow>& rows) {
  auto file = TableFile::create(path, head);
  if (!file) return fail(std::move(file.error()));
  for (const auto& row : rows) {
    // The first failing row ends the table; file is destroyed on return and takes the temporary
    // file with it.
    if (auto r = (*file)->write(row); !r) return r;
  }
  return (*file)->commit();
}

}  // namespace lib::exporter
