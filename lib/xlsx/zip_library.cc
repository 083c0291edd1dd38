// The archive library is opened on the first workbook, not with the process: only the
// upload routes read workbooks. Each entry point the reader calls is defined here under
// its own name and forwards to the library's, looked up once; nothing links the library.
#include <zip.h>

#include "lib/lazy_library/lazy_library.h"

namespace xlsx::native {
namespace {

const lazy::Library& Archives() {
  static const lazy::Library library("libzip.so.4", "工作簿压缩库加载失败,");
  return library;
}

}  // namespace
}  // namespace xlsx::native

#define ZIP_ENTRY(ret, name, params, args) LAZY_ENTRY(xlsx::native::Archives, ret, name, params, args)

ZIP_ENTRY(zip_source_t*, zip_source_buffer_create, (const void* data, zip_uint64_t len, int freep, zip_error_t* error),
          (data, len, freep, error))
ZIP_ENTRY(void, zip_source_free, (zip_source_t * source), (source))
ZIP_ENTRY(zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error), (source, flags, error))
ZIP_ENTRY(void, zip_discard, (zip_t * archive), (archive))
ZIP_ENTRY(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
ZIP_ENTRY(zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags), (archive, name, flags))
ZIP_ENTRY(int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st),
          (archive, index, flags, st))
ZIP_ENTRY(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags), (archive, index, flags))
ZIP_ENTRY(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size), (file, buffer, size))
ZIP_ENTRY(int, zip_fclose, (zip_file_t * file), (file))
ZIP_ENTRY(zip_error_t*, zip_get_error, (zip_t * archive), (archive))
ZIP_ENTRY(zip_error_t*, zip_file_get_error, (zip_file_t * file), (file))
ZIP_ENTRY(void, zip_error_init, (zip_error_t * error), (error))
ZIP_ENTRY(void, zip_error_fini, (zip_error_t * error), (error))
ZIP_ENTRY(const char*, zip_error_strerror, (zip_error_t * error), (error))
