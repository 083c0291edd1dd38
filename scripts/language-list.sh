#!/bin/sh
# Writes the language list of "/core/auth/i18n" (core/login/languages.json) from ICU's
# locales with their English names: {"code": BCP 47 tag, "name": "English name (tag)"}.
# Run again after an ICU upgrade and commit the file; the build embeds it.
set -eu
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/list.cc" <<'CC'
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <string>

static std::string Escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

int main() {
  const int32_t n = uloc_countAvailable();
  std::printf("[");
  for (int32_t i = 0; i < n; ++i) {
    const char* locale = uloc_getAvailable(i);
    UErrorCode err = U_ZERO_ERROR;
    char tag[128];
    uloc_toLanguageTag(locale, tag, sizeof tag, true, &err);
    UChar name16[256];
    err = U_ZERO_ERROR;
    const int32_t len = uloc_getDisplayName(locale, "en", name16, 256, &err);
    char name[1024];
    int32_t name_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(name, sizeof name, &name_len, name16, len, &err);
    if (U_FAILURE(err)) return 1;
    std::printf("%s\n{\"code\":\"%s\",\"name\":\"%s (%s)\"}", i ? "," : "", tag,
                Escape(std::string(name, name_len)).c_str(), tag);
  }
  std::printf("\n]\n");
}
CC
g++ -std=c++17 -o "$tmp/list" "$tmp/list.cc" $(pkg-config --cflags --libs icu-uc)
"$tmp/list" > core/login/languages.json
