// The tar and gzip library is opened with the first gzip-tar archive (an upload into the
// library or the symbol library), like the other libraries only some requests use: only
// its headers here, and the entry points the two readers call.
#include <archive.h>
#include <archive_entry.h>

#include "lib/lazy_library/lazy_library.h"

namespace media_library::archives {
namespace {

const lazy::Library& Tar() {
  static const lazy::Library library("libarchive.so.13", "压缩包库加载失败,");
  return library;
}

}  // namespace
}  // namespace media_library::archives

#define ARCHIVE_ENTRY(ret, name, params, args) LAZY_ENTRY(media_library::archives::Tar, ret, name, params, args)

ARCHIVE_ENTRY(struct archive*, archive_read_new, (void), ())
ARCHIVE_ENTRY(int, archive_read_free, (struct archive * a), (a))
ARCHIVE_ENTRY(int, archive_read_support_filter_gzip, (struct archive * a), (a))
ARCHIVE_ENTRY(int, archive_read_support_format_tar, (struct archive * a), (a))
ARCHIVE_ENTRY(int, archive_read_support_format_gnutar, (struct archive * a), (a))
ARCHIVE_ENTRY(int, archive_read_open,
              (struct archive * a, void* data, archive_open_callback* open, archive_read_callback* read,
               archive_close_callback* close),
              (a, data, open, read, close))
ARCHIVE_ENTRY(int, archive_read_open_fd, (struct archive * a, int fd, size_t block_size), (a, fd, block_size))
ARCHIVE_ENTRY(int, archive_read_next_header, (struct archive * a, struct archive_entry** header), (a, header))
ARCHIVE_ENTRY(la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size), (a, buffer, size))
ARCHIVE_ENTRY(const char*, archive_error_string, (struct archive * a), (a))
ARCHIVE_ENTRY(const char*, archive_entry_pathname, (struct archive_entry * e), (e))
ARCHIVE_ENTRY(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
