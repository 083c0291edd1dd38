// The transfer library is loaded on the first request, not with the process: it brings the
// libraries of every protocol and login it speaks (HTTP/2, SSH, LDAP, GSSAPI, ...), while
// many processes send no outbound request for a long time. Each entry point the client
// calls is defined here under its own name and forwards to the library's, looked up once;
// nothing links the library itself.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "lib/lazy_library/lazy_library.h"

// The header may keep the two variadic names as macros; the definitions below are the
// functions themselves.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace http_client {
namespace {

const lazy::Library& Transfers() {
  static const lazy::Library library("libcurl.so.4", "http client: ");
  return library;
}

}  // namespace
}  // namespace http_client

#define CURL_ENTRY(ret, name, params, args) LAZY_ENTRY(http_client::Transfers, ret, name, params, args)

CURL_ENTRY(void, curl_easy_cleanup, (CURL* curl), (curl))
CURL_ENTRY(CURL*, curl_easy_init, (void), ())
CURL_ENTRY(CURLcode, curl_easy_perform, (CURL* curl), (curl))
CURL_ENTRY(void, curl_easy_reset, (CURL* curl), (curl))
CURL_ENTRY(const char*, curl_easy_strerror, (CURLcode code), (code))
CURL_ENTRY(CURLcode, curl_global_init, (long flags), (flags))
CURL_ENTRY(curl_slist*, curl_slist_append, (curl_slist* list, const char* data), (list, data))
CURL_ENTRY(void, curl_slist_free_all, (curl_slist* list), (list))

// The option's number tells the type of its one argument: below 10000 a long, then object
// and function pointers, from 30000 a curl_off_t, from 40000 a blob's pointer.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto entry =
      reinterpret_cast<decltype(&curl_easy_setopt)>(http_client::Transfers().Entry("curl_easy_setopt"));
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = entry(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = entry(curl, option, va_arg(args, curl_off_t));
  } else {
    code = entry(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto entry =
      reinterpret_cast<decltype(&curl_easy_getinfo)>(http_client::Transfers().Entry("curl_easy_getinfo"));
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return entry(curl, info, out);
}
