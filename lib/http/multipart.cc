/*
 * Splits a mapped multipart body at its delimiters and turns each part into a text value or a
 * FormFile. A file's bytes end up in one of three places: in memory within the budget, in the
 * body's own spooled file, or in a temporary file written here. On-disk contents hold a shared
 * Spool, whose last owner closes the descriptor, so a form can outlive the body it was parsed
 * from. Readers of a FormFile hide the difference between memory and disk.
 */
#include "lib/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lib/http/memory_return.h"
#include "lib/http/temp_files.h"

namespace http {

namespace multipart_detail {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parameter `name` of a header value such as `form-data; name="a"; filename="b.txt"`.
std::string HeaderParam(std::string_view value, std::string_view name) {
  // Starts at the first semicolon, so the leading token, such as form-data, is never taken for a
  // parameter.
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    size_t end = rest.find(';');
    std::string_view part = Trim(rest.substr(0, end));
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && EqualFold(Trim(part.substr(0, eq)), name)) {
      std::string_view v = Trim(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
          // A backslash is dropped and the character after it taken as it is, so a\"b reads as
          // a"b. The bound keeps a backslash standing right before the closing quote as plain
          // text.
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          out += v[i];
        }
        return out;
      }
      return std::string(v);
    }
    if (end == std::string_view::npos) break;
    // pos stands on a semicolon and end counts from the character after it, so this lands on the
    // next semicolon.
    pos += 1 + end;
  }
  return {};
}

// Only the last element of a file name, and none for "." or "..": a client cannot point
// the name elsewhere.
std::string PlainFileName(const std::string& sent) {
  std::string name = std::filesystem::path(sent).filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

// Finds `needle` from `from` on a window at a time, letting the view go of the pages the
// scan has passed: a large spooled body is read through, not held resident.
size_t Find(const Body::View& view, std::string_view needle, size_t from) {
  constexpr size_t kWindow = size_t{8} << 20;
  const std::string_view data = view.data();
  while (from < data.size()) {
    const size_t end = std::min(data.size(), from + kWindow + needle.size());
    if (const void* at = ::memmem(data.data() + from, end - from, needle.data(), needle.size())) {
      return static_cast<size_t>(static_cast<const char*>(at) - data.data());
    }
    if (end == data.size()) return std::string_view::npos;
    // Steps back by one byte less than the needle, so a match lying across the window's edge is
    // still found. With a needle of 4 bytes and a window ending at 100, the search resumes at 97,
    // the first start that did not fit.
    from = end - needle.size() + 1;
    // Only bytes before the new start are released, since the overlap is still to be searched.
    view.Release(from);
  }
  return std::string_view::npos;
}

// An open file holding uploads; a temporary file of the form's own is removed with it.
struct Spool {
  int fd = -1;
  std::string path;  // empty for the body's own file, which the body removes
  ~Spool() {
    if (fd >= 0) ::close(fd);
    RemoveTempFile(path);
  }
};

std::shared_ptr<const Spool> WriteTemp(std::string_view data) {
  TempFile file = CreateTempFile("upload");
  // The Spool takes the descriptor and path before the first write, so a failed write closes and
  // removes the file as the exception unwinds.
  auto spool = std::make_shared<Spool>();
  spool->fd = file.fd;
  spool->path = std::move(file.path);
  while (!data.empty()) {
    ssize_t n = ::write(spool->fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write a temporary file for an upload");
    }
    // write() may take fewer bytes than offered; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return spool;
}

// The body's own temporary file, open for as long as one of its uploads is used.
std::shared_ptr<const Spool> BodyFile(const Body& body) {
  auto spool = std::make_shared<Spool>();
  // A duplicate descriptor keeps the file readable after the body has closed its own and removed
  // the name. Both share one file position, which is why uploads are read with pread and explicit
  // offsets.
  spool->fd = ::fcntl(body.fd(), F_DUPFD_CLOEXEC, 0);
  if (spool->fd < 0) throw std::runtime_error("cannot open the request body for an upload");
  return spool;
}

}  // namespace multipart_detail

std::string MultipartBoundary(std::string_view content_type) {
  size_t semi = content_type.find(';');
  if (!EqualFold(multipart_detail::Trim(content_type.substr(0, semi)), "multipart/form-data")) return {};
  return multipart_detail::HeaderParam(content_type, "boundary");
}

std::string FormFile::ReadAll() const {
  if (in_memory()) return content_;
  std::string out(size_, '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(file_->fd, out.data() + done, out.size() - done, static_cast<off_t>(offset_ + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size_ bytes were read, which is an error here and not a
    // short result.
    if (n <= 0) throw std::runtime_error("cannot read an uploaded file");
    done += static_cast<size_t>(n);
  }
  return out;
}

void FormFile::SaveTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (in_memory()) {
    out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
  } else {
    // Copies through a 1 MiB buffer, so saving a large upload does not need its whole size in
    // memory.
    std::string piece(size_t{1} << 20, '\0');
    for (size_t done = 0; done < size_ && out;) {
      const ssize_t n = ::pread(file_->fd, piece.data(), std::min(piece.size(), size_ - done), static_cast<off_t>(offset_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("cannot read an uploaded file");
      out.write(piece.data(), n);
      done += static_cast<size_t>(n);
    }
  }
  // A failed open leaves the stream in a failed state as well, so it is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

FormFile::Stretch FormFile::OnDisk() const { return in_memory() ? Stretch{} : Stretch{file_->fd, offset_}; }

MultipartForm::~MultipartForm() {
  // Capacities are summed before the files are cleared, and the trim comes after, when their
  // memory is really free.
  size_t in_memory = 0;
  for (auto& [name, f] : files) in_memory += f.content_.capacity();
  files.clear();
  GaveBack(in_memory);
}

// A missing field and an empty one both give empty text.
std::string MultipartForm::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// The pointer leads into the form's own map, so it must not be used after the form is gone.
const FormFile* MultipartForm::File(std::string_view name) const {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

MultipartForm MultipartForm::Parse(const Body& body, std::string_view boundary, size_t max_memory) {
  using multipart_detail::Trim;
  if (boundary.empty()) throw std::invalid_argument("no multipart boundary");
  Body::View view = body.Map();
  std::string_view data = view.data();
  const std::string delimiter = "--" + std::string(boundary);

  // Anything before the first delimiter is skipped.
  size_t pos = multipart_detail::Find(view, delimiter, 0);
  if (pos == std::string_view::npos) throw std::invalid_argument("multipart: NextPart: EOF");
  pos += delimiter.size();

  MultipartForm form;
  size_t memory_used = 0;
  std::shared_ptr<const multipart_detail::Spool> body_file;
  // Each turn starts with pos just past a delimiter. For boundary B, "--B--" ends the form and
  // "--B" with a line break opens another part.
  for (;;) {
    if (data.substr(pos, 2) == "--") return form;  // closing delimiter
    if (data.substr(pos, 2) != "\r\n") throw std::invalid_argument("multipart: malformed delimiter line");
    pos += 2;
    size_t header_end = multipart_detail::Find(view, "\r\n\r\n", pos);
    if (header_end == std::string_view::npos) throw std::invalid_argument("multipart: unexpected end of part headers");

    Headers header;
    // The block stops before the blank line, so its last header has no line break and ends the
    // loop through the npos check.
    std::string_view lines = data.substr(pos, header_end - pos);
    while (!lines.empty()) {
      size_t eol = lines.find("\r\n");
      std::string_view line = lines.substr(0, eol);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) throw std::invalid_argument("multipart: malformed part header");
      header.Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
      if (eol == std::string_view::npos) break;
      lines.remove_prefix(eol + 2);
    }
    size_t content_begin = header_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the content. If content
    // begins at 54 and the match is at 60, the part has 6 bytes, and for "--B" pos moves on to 60
    // + 2 + 3 = 65.
    size_t next = multipart_detail::Find(view, "\r\n" + delimiter, content_begin);
    if (next == std::string_view::npos) throw std::invalid_argument("multipart: unexpected EOF");
    std::string_view content = data.substr(content_begin, next - content_begin);
    pos = next + 2 + delimiter.size();

    std::string disposition = header.Get("Content-Disposition");
    std::string name = multipart_detail::HeaderParam(disposition, "name");
    if (disposition.find("filename") == std::string::npos) {
      form.values.emplace(name, std::string(content));
      continue;
    }
    FormFile file;
    file.field = name;
    file.filename = multipart_detail::PlainFileName(multipart_detail::HeaderParam(disposition, "filename"));
    file.header = std::move(header);
    file.size_ = content.size();
    // The budget is tested file by file, so a small file may still fit after a larger one did not.
    // With a budget of 10, files of 6, 5 and 4 bytes go to memory, disk and memory.
    if (memory_used + content.size() <= max_memory) {
      file.content_ = std::string(content);
      memory_used += content.size();
    } else if (body.spilled()) {
      // Duplicated at the first need, then shared by every later part of this body that stays on
      // disk.
      if (!body_file) body_file = multipart_detail::BodyFile(body);
      file.file_ = body_file;
      // The position in the mapped view serves as the offset in the spooled file, so nothing is
      // copied.
      file.offset_ = content_begin;
    } else {
      file.file_ = multipart_detail::WriteTemp(content);
    }
    form.files.emplace(name, std::move(file));
  }
}

}  // namespace http
