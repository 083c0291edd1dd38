#include "lib/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          out += v[i];
        }
        return out;
      }
      return std::string(v);
    }
    if (end == std::string_view::npos) break;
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

std::string WriteTemp(std::string_view data) {
  TempFile file = CreateTempFile("upload");
  while (!data.empty()) {
    ssize_t n = ::write(file.fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(file.fd);
      RemoveTempFile(file.path);
      throw std::runtime_error("cannot write a temporary file for an upload");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(file.fd);
  return file.path;
}

}  // namespace multipart_detail

std::string MultipartBoundary(std::string_view content_type) {
  size_t semi = content_type.find(';');
  if (!EqualFold(multipart_detail::Trim(content_type.substr(0, semi)), "multipart/form-data")) return {};
  return multipart_detail::HeaderParam(content_type, "boundary");
}

std::string FormFile::ReadAll() const {
  if (in_memory()) return content_;
  std::ifstream in(temp_path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void FormFile::SaveTo(const std::string& path) const {
  if (in_memory()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return;
  }
  std::filesystem::copy_file(temp_path_, path, std::filesystem::copy_options::overwrite_existing);
}

MultipartForm::~MultipartForm() {
  size_t in_memory = 0;
  for (auto& [name, f] : files) {
    RemoveTempFile(f.temp_path_);
    in_memory += f.content_.capacity();
  }
  files.clear();
  GaveBack(in_memory);
}

std::string MultipartForm::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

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

  size_t pos = data.find(delimiter);
  if (pos == std::string_view::npos) throw std::invalid_argument("multipart: NextPart: EOF");
  pos += delimiter.size();

  MultipartForm form;
  size_t memory_used = 0;
  for (;;) {
    if (data.substr(pos, 2) == "--") return form;  // closing delimiter
    if (data.substr(pos, 2) != "\r\n") throw std::invalid_argument("multipart: malformed delimiter line");
    pos += 2;
    size_t header_end = data.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos) throw std::invalid_argument("multipart: unexpected end of part headers");

    Headers header;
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
    size_t next = data.find("\r\n" + delimiter, content_begin);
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
    if (memory_used + content.size() <= max_memory) {
      file.content_ = std::string(content);
      memory_used += content.size();
    } else {
      file.temp_path_ = multipart_detail::WriteTemp(content);
    }
    form.files.emplace(name, std::move(file));
  }
}

}  // namespace http
