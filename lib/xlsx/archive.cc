/*
 * Opens a workbook held in memory as a zip archive and feeds the XML of one member at a time
 * through expat to a handler. ParseXml opens a Member, reads it block by block into the parser's
 * buffer, and the C callbacks pass each event through Guarded to the XmlHandler. Members share the
 * archive's inflated_left_ budget, so the limit covers the whole workbook. An exception from a
 * handler waits in ParseState until expat has returned, then leaves from ParseXml.
 */
#include "lib/xlsx/archive.h"

#include <expat.h>
#include <zip.h>

#include <exception>
#include <string>
#include <utility>

namespace xlsx::detail {

// Archive declares bytes_ before handle_, so the zip is closed while the buffer it reads still
// exists. zip_discard closes it without writing anything back.
struct Archive::Handle {
  zip_t* zip = nullptr;
  ~Handle() {
    if (zip) zip_discard(zip);
  }
};

namespace {

std::string ErrorText(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "unknown archive error";
}

}  // namespace

Archive::Archive(std::string bytes, const Limits& limits)
    : bytes_(std::make_unique<std::string>(std::move(bytes))), handle_(std::make_unique<Handle>()),
      inflated_left_(limits.inflated_bytes) {
  if (bytes_->size() > limits.upload_bytes) throw PartError{"", "the workbook is larger than the upload limit"};
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership with bytes_: libzip reads the buffer in place and does not free it.
  zip_source_t* source = zip_source_buffer_create(bytes_->data(), bytes_->size(), 0, &error);
  if (source == nullptr) {
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw PartError{"", "not a zip archive: " + text};
  }
  // No ZIP_CHECKCONS: common writers (libxlsxwriter's among them) give their local headers
  // a zip64 extra field the central directory does not repeat, which that check refuses.
  // Each member is still read through its local header with its CRC checked, and the
  // inflated bytes are counted against the limit as they come.
  handle_->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (handle_->zip == nullptr) {
    // A failed open leaves the source with the caller, a successful one gives it to the archive,
    // so it is freed on this path only.
    zip_source_free(source);
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw PartError{"", "not a zip archive: " + text};
  }
  zip_error_fini(&error);
  zip_int64_t entries = zip_get_num_entries(handle_->zip, 0);
  // Ruling out negative counts first keeps the cast below from turning one into a huge size_t.
  if (entries <= 0) throw PartError{"", "not a zip archive: it holds no members"};
  if (static_cast<size_t>(entries) > limits.entries) {
    throw PartError{"", "the archive holds more members than the limit"};
  }
}

Archive::~Archive() = default;

bool Archive::Has(const std::string& part) const {
  return zip_name_locate(handle_->zip, part.c_str(), ZIP_FL_NOCASE) >= 0;
}

Archive::Member Archive::Open(const std::string& part) {
  zip_int64_t index = zip_name_locate(handle_->zip, part.c_str(), ZIP_FL_NOCASE);
  if (index < 0) throw PartError{part, "missing from the archive"};
  zip_stat_t st;
  if (zip_stat_index(handle_->zip, index, 0, &st) != 0) throw PartError{part, ErrorText(zip_get_error(handle_->zip))};
  // A stat field has a meaning only when its bit in valid is set, so the bit is tested first.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    throw PartError{part, "the member is encrypted"};
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
    throw PartError{part, "the member's compression is not stored or deflated"};
  }
  zip_file_t* file = zip_fopen_index(handle_->zip, index, 0);
  if (file == nullptr) throw PartError{part, ErrorText(zip_get_error(handle_->zip))};
  return Member(*this, part, file);
}

Archive::Member::Member(Archive& archive, std::string part, void* file)
    : archive_(archive), part_(std::move(part)), file_(file) {}

Archive::Member::Member(Member&& other) noexcept
    : archive_(other.archive_), part_(std::move(other.part_)), file_(std::exchange(other.file_, nullptr)) {}

Archive::Member::~Member() {
  if (file_) zip_fclose(static_cast<zip_file_t*>(file_));
}

size_t Archive::Member::Read(char* into, size_t capacity) {
  auto* file = static_cast<zip_file_t*>(file_);
  zip_int64_t n = zip_fread(file, into, capacity);
  if (n < 0) throw PartError{part_, ErrorText(zip_file_get_error(file))};
  // With 10 bytes left, a read of 10 passes and leaves 0, while a read of 11 throws. Parsing the
  // same part twice counts it twice.
  if (static_cast<size_t>(n) > archive_.inflated_left_) throw PartError{part_, "the workbook inflates past its limit"};
  archive_.inflated_left_ -= static_cast<size_t>(n);
  return static_cast<size_t>(n);
}

namespace {

// The parser is created without namespace handling, so names arrive with their prefix: "x:row"
// gives "row". The view points into the name passed in.
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct ParseState {
  XML_Parser parser;
  XmlHandler* handler;
  std::exception_ptr failure;
};

// An exception must not unwind through expat's C frames, so it is stored and the parser told to
// stop. Expat may still deliver a callback after that, such as the end of an empty element; the
// early return hides it from the handler and keeps the first failure.
template <typename F>
void Guarded(void* data, F&& f) {
  auto* s = static_cast<ParseState*>(data);
  if (s->failure) return;
  try {
    f(*s);
  } catch (...) {
    s->failure = std::current_exception();
    XML_StopParser(s->parser, XML_FALSE);
  }
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Guarded(data, [&](ParseState& s) { s.handler->Start(LocalName(name), attributes); });
}

void OnEnd(void* data, const XML_Char* name) {
  Guarded(data, [&](ParseState& s) { s.handler->End(LocalName(name)); });
}

void OnText(void* data, const XML_Char* text, int size) {
  Guarded(data, [&](ParseState& s) { s.handler->Text(std::string_view(text, static_cast<size_t>(size))); });
}

// Expat calls this before it reads the internal subset, so the parse ends before any entity is
// declared there. ParseXml fills in the empty part name.
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Guarded(data, [](ParseState&) { throw PartError{"", "a document type declaration is not allowed"}; });
}

}  // namespace

void ParseXml(Archive& archive, const std::string& part, XmlHandler& handler) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) throw PartError{part, "no memory for the XML parser"};
  struct Freer {
    XML_Parser p;
    ~Freer() { XML_ParserFree(p); }
  } freer{parser};
  ParseState state{parser, &handler, nullptr};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);

  auto check = [&](XML_Status status) {
    // The stored exception comes first, because a stopped parser also returns an error status that
    // would only say the parse was aborted. Catching by reference lets the part name be added in
    // place; other exception types pass through unchanged.
    if (state.failure) {
      try {
        std::rethrow_exception(state.failure);
      } catch (PartError& e) {
        if (e.part.empty()) e.part = part;
        throw;
      }
    }
    if (status != XML_STATUS_OK) {
      throw PartError{part, std::string("broken XML at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                                XML_ErrorString(XML_GetErrorCode(parser))};
    }
  };
  // The inflated bytes go straight into the parser's own buffer.
  constexpr int kBlock = 64 * 1024;
  Archive::Member member = archive.Open(part);
  for (;;) {
    void* buffer = XML_GetBuffer(parser, kBlock);
    if (buffer == nullptr) throw PartError{part, "no memory for the XML parser"};
    const size_t n = member.Read(static_cast<char*>(buffer), kBlock);
    // The empty read is passed on as the final block, which makes expat report a document that
    // ends with elements still open.
    check(XML_ParseBuffer(parser, static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE));
    if (n == 0) return;
  }
}

// The first match in the list wins. The value is the parser's memory, valid only during the Start
// call.
const char* Attribute(const char** attributes, std::string_view local_name) {
  for (size_t i = 0; attributes[i]; i += 2) {
    if (LocalName(attributes[i]) == local_name) return attributes[i + 1];
  }
  return nullptr;
}

}  // namespace xlsx::detail
