// A small HTTP client over libcurl for the tests that talk to a server on loopback (the
// server frame, the route table, the domains' handlers, the running program): one
// request, its status, headers (names in lower case) and body. Tests that include it
// link CURL::libcurl.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http_test {

struct Reply {
  long status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string error;  // curl's complaint when the request failed

  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

struct Options {
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};
  bool has_body = false;
  long timeout_ms = 30000;  // wide: a loaded machine answers late, never wrongly
  bool follow = false;
  bool path_as_is = false;  // send ".." segments as written
};

// "?query=" with the option's JSON text percent-encoded, as the list routes read it.
inline std::string QueryParam(const std::string& option) {
  std::string out = "?query=";
  for (unsigned char ch : option) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// A multipart/form-data body of text fields and, when `file` is not empty, the file part
// "file" under `file_name`; sent with the content type kMultipartType.
inline constexpr const char* kMultipartType = "multipart/form-data; boundary=b0undary";
inline std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& file, const std::string& file_name = "upload.xlsx") {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!file.empty()) {
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n";
  }
  return body + "--b0undary--\r\n";
}

namespace detail {
inline size_t OnBody(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}
inline size_t OnHeader(char* p, size_t size, size_t n, void* out) {
  std::string line(p, size * n);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    static_cast<std::multimap<std::string, std::string>*>(out)->emplace(name, value);
  }
  return size * n;
}
}  // namespace detail

// Sends one request on `handle` (so that a test can reuse a connection), or a new one.
inline Reply Fetch(const std::string& method, const std::string& url, const Options& o = {}, CURL* handle = nullptr) {
  CURL* h = handle ? handle : curl_easy_init();
  Reply r;
  curl_slist* list = nullptr;
  for (const auto& hd : o.headers) list = curl_slist_append(list, hd.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, detail::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, detail::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // tests run threads: no alarm signals for the timeout
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, o.path_as_is ? 1L : 0L);
  if (o.has_body || !o.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) r.error = curl_easy_strerror(rc);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  if (!handle) curl_easy_cleanup(h);
  return r;
}

}  // namespace http_test
