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
#include <system_error>

#include "platform/json/json.hpp"

namespace lib::exporter {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

ExportCell number_cell(std::optional<double> v) {
  if (!v) return std::monostate{};
  return *v;
}

bool small_integral(double d) {
  return std::isfinite(d) && std::fabs(d) < 1e15 && d == std::trunc(d);
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The first `max` code points of a UTF-8 text.
std::string_view cut_chars(std::string_view s, size_t max) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == max) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// A file written through one 8 KiB buffer; errors carry the system's text.
class BufferedFile {
 public:
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kSize); }
  Result<void, std::string> write(std::string_view s) {
    if (buf_.size() + s.size() > kSize) {
      if (auto r = flush(); !r) return r;
      if (s.size() >= kSize) return write_all(s);
    }
    buf_.append(s);
    return {};
  }
  Result<void, std::string> flush() {
    auto r = write_all(buf_);
    buf_.clear();
    return r;
  }
  Result<void, std::string> close() {
    if (auto r = flush(); !r) return r;
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
  }

 private:
  static constexpr size_t kSize = 8192;
  Result<void, std::string> write_all(std::string_view s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
      if (n < 0) {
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

// The CSV text of a cell: a text cell in its formula-safe form, anything else as it is.
std::string csv_cell_text(const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return csv_safe(*s);
  return cell_text(c);
}

void append_csv_field(std::string& out, std::string_view f) {
  if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += f;
    return;
  }
  out += '"';
  for (char ch : f) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

const ExportCell kEmpty{};

const ExportCell& cell_at(const ExportRow& row, size_t i) {
  return i < row.size() ? row[i] : kEmpty;
}

Result<void, ExportError> write_csv(int fd, const std::string& path,
                                    const std::array<std::string_view, kColumns>& head,
                                    const std::vector<ExportRow>& rows) {
  BufferedFile f(fd);
  std::string line = "\xEF\xBB\xBF";
  for (size_t i = 0; i < head.size(); ++i) {
    if (i) line += ',';
    append_csv_field(line, head[i]);
  }
  line += '\n';
  if (auto r = f.write(line); !r) return fail(ExportError::csv(r.error()));
  for (const auto& row : rows) {
    line.clear();
    for (size_t i = 0; i < head.size(); ++i) {
      if (i) line += ',';
      append_csv_field(line, csv_cell_text(cell_at(row, i)));
    }
    line += '\n';
    if (auto r = f.write(line); !r) return fail(ExportError::csv(r.error()));
  }
  if (auto r = f.close(); !r) return fail(ExportError::io(path, r.error()));
  return {};
}

void append_json_cell(std::string& out, const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) {
    json::write_string(out, *s);
  } else if (auto* b = std::get_if<bool>(&c)) {
    out += *b ? "true" : "false";
  } else if (auto* d = std::get_if<double>(&c)) {
    if (small_integral(*d)) {
      out += std::to_string(static_cast<int64_t>(*d));
    } else if (!std::isfinite(*d)) {
      out += "null";
    } else {
      out += json::format_double(*d);
    }
  } else {
    out += "null";
  }
}

Result<void, ExportError> write_jsonl(int fd, const std::string& path,
                                      const std::array<std::string_view, kColumns>& head,
                                      const std::vector<ExportRow>& rows) {
  BufferedFile f(fd);
  std::string line;
  for (const auto& row : rows) {
    line.clear();
    line += '{';
    for (size_t i = 0; i < head.size(); ++i) {
      if (i) line += ',';
      json::write_string(line, head[i]);
      line += ':';
      append_json_cell(line, cell_at(row, i));
    }
    line += "}\n";
    if (auto r = f.write(line); !r) return fail(ExportError::io(path, r.error()));
  }
  if (auto r = f.close(); !r) return fail(ExportError::io(path, r.error()));
  return {};
}

Result<void, ExportError> write_xlsx(const std::string& path,
                                     const std::array<std::string_view, kColumns>& head,
                                     const std::vector<ExportRow>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return fail(ExportError::excel("could not create the workbook"));
  // The workbook owns every object made from it. A refused cell discards it unsaved: the file
  // is only ever written whole, at the save.
  auto refuse = [&](lxw_error e) -> Result<void, ExportError> {
    lxw_workbook_free(wb);
    return fail(ExportError::excel(lxw_strerror(e)));
  };
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  std::string tmp;
  for (size_t c = 0; c < head.size(); ++c) {
    tmp.assign(head[c]);
    if (auto e = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), tmp.c_str(), bold))
      return refuse(e);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto row_no = static_cast<lxw_row_t>(r + 1);
    const auto& row = rows[r];
    for (size_t c = 0; c < head.size() && c < row.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      if (auto* s = std::get_if<std::string>(&row[c])) {
        tmp.assign(cut_chars(*s, 32767));
        e = worksheet_write_string(ws, row_no, col, tmp.c_str(), nullptr);
      } else if (auto* d = std::get_if<double>(&row[c])) {
        if (std::isfinite(*d)) e = worksheet_write_number(ws, row_no, col, *d, nullptr);
      } else if (auto* b = std::get_if<bool>(&row[c])) {
        e = worksheet_write_boolean(ws, row_no, col, *b ? 1 : 0, nullptr);
      }
      if (e) return refuse(e);
    }
  }
  if (auto e = workbook_close(wb)) return fail(ExportError::excel(lxw_strerror(e)));
  return {};
}

// The mode a plain new file gets here: 0666 less the process's umask, read without changing it.
mode_t new_file_mode() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0644;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const auto at = text.find("\nUmask:");
  if (at == std::string::npos) return 0644;
  const unsigned long mask = std::strtoul(text.c_str() + at + 7, nullptr, 8);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::string csv_safe(std::string_view text) {
  // Spreadsheets run a cell that starts like a formula; a leading apostrophe keeps it text.
  // Signed numbers and phone numbers ("+44 113 496 0000", "-12.5") stay as they are.
  bool formula = false;
  if (!text.empty()) {
    const char first = text.front();
    if (first == '=' || first == '@' || first == '\t' || first == '\r') {
      formula = true;
    } else if (first == '+' || first == '-') {
      formula = text.substr(1).find_first_not_of("0123456789 ()-./") != std::string_view::npos;
    }
  }
  if (!formula) return std::string(text);
  std::string out = "'";
  out += text;
  return out;
}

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

ExportCell text_cell(std::string_view s) {
  if (s.empty()) return std::monostate{};
  return std::string(s);
}

ExportCell optional_text_cell(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::monostate{};
  return *s;
}

ExportRow place_base_cells(const store::PlaceRow& row) {
  const auto& p = row.place;
  ExportRow r;
  r.reserve(kColumns);
  r.push_back(text_cell(p.name));
  r.push_back(text_cell(p.place_id));
  r.push_back(text_cell(p.url));
  r.push_back(text_cell(p.address));
  r.push_back(text_cell(p.phone));
  r.push_back(text_cell(p.phone_intl));
  r.push_back(text_cell(p.website));
  r.push_back(number_cell(p.rating));
  r.push_back(p.review_count ? ExportCell(static_cast<double>(*p.review_count)) : ExportCell{});
  r.push_back(text_cell(p.category));
  r.push_back(text_cell(join(p.categories, ", ")));
  r.push_back(number_cell(p.lat));
  r.push_back(number_cell(p.lng));
  r.push_back(text_cell(p.cid));
  r.push_back(text_cell(join(p.reviews, " | ")));
  return r;
}

std::vector<ExportRow> place_rows(const std::vector<store::PlaceRow>& rows) {
  std::vector<ExportRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ExportRow r = place_base_cells(row);
    r.push_back(row.lead_score ? ExportCell(static_cast<double>(*row.lead_score)) : ExportCell{});
    r.push_back(text_cell(join(row.lead_reasons, "; ")));
    r.push_back(text_cell(row.email));
    r.push_back(text_cell(join(row.emails, ", ")));
    r.push_back(text_cell(row.email_source));
    r.push_back(optional_text_cell(row.socials.whatsapp));
    r.push_back(text_cell(join(row.phones, ", ")));
    std::string people;
    for (size_t i = 0; i < row.people.size(); ++i) {
      if (i) people += "; ";
      people += row.people[i].name;
      if (row.people[i].role) {
        people += ", ";
        people += *row.people[i].role;
      }
    }
    r.push_back(text_cell(people));
    r.push_back(optional_text_cell(row.socials.facebook));
    r.push_back(optional_text_cell(row.socials.instagram));
    r.push_back(optional_text_cell(row.socials.linkedin));
    r.push_back(optional_text_cell(row.socials.tiktok));
    r.push_back(optional_text_cell(row.socials.youtube));
    // Unread sites say nothing about their tags: blank, not False.
    const bool checked = row.enriched_at.has_value();
    r.push_back(checked ? ExportCell(row.signals.analytics) : ExportCell{});
    r.push_back(checked ? ExportCell(row.signals.meta_pixel) : ExportCell{});
    r.push_back(checked ? ExportCell(row.signals.google_ads) : ExportCell{});
    r.push_back(optional_text_cell(row.signals.booking));
    r.push_back(optional_text_cell(row.signals.live_chat));
    const auto& h = row.health;
    r.push_back(h && h->mobile_friendly ? ExportCell(*h->mobile_friendly) : ExportCell{});
    r.push_back(h ? optional_text_cell(h->https) : ExportCell{});
    r.push_back(h && h->copyright_year ? ExportCell(static_cast<double>(*h->copyright_year))
                                       : ExportCell{});
    r.push_back(h ? optional_text_cell(h->platform) : ExportCell{});
    r.push_back(text_cell(row.status));
    r.push_back(text_cell(row.note));
    out.push_back(std::move(r));
  }
  return out;
}

std::string cell_text(const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return *s;
  if (auto* b = std::get_if<bool>(&c)) return *b ? "True" : "False";
  if (auto* d = std::get_if<double>(&c)) {
    if (std::isnan(*d)) return {};
    if (small_integral(*d)) return std::to_string(static_cast<int64_t>(*d));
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
  if (dot == std::string::npos || dot == 0) return Format::Csv;
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (ext == "xlsx") return Format::Xlsx;
  if (ext == "jsonl") return Format::JsonLines;
  return Format::Csv;
}

Result<void, ExportError> write_table(const std::string& path,
                                      const std::array<std::string_view, kColumns>& head,
                                      const std::vector<ExportRow>& rows) {
  std::filesystem::path p{path};
  auto parent = p.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ExportError::io(parent.string(), ec));
  }
  // The table goes into a new file beside the target, which replaces the target only once it
  // is complete: a failed export leaves an earlier file of that name as it was.
  const Format format = format_for(path);
  const std::string name = p.filename().string();
  std::string tmp = (parent / ("." + name + ".XXXXXX")).string();
  // For a workbook the library's own message, as when it fails to create the file itself.
  auto cannot_write = [&](int err) -> ExportError {
    if (format == Format::Xlsx)
      return ExportError::excel(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
    return ExportError::io(path, errno_text(err));
  };
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(cannot_write(errno));
  (void)::fchmod(fd, new_file_mode());

  Result<void, ExportError> written;
  switch (format) {
    case Format::Xlsx:
      ::close(fd);
      written = write_xlsx(tmp, head, rows);
      break;
    case Format::JsonLines:
      written = write_jsonl(fd, path, head, rows);
      break;
    case Format::Csv:
      written = write_csv(fd, path, head, rows);
      break;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(cannot_write(err));
  }
  return {};
}

}  // namespace lib::exporter
