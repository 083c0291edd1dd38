// The XML parser is opened with the first workbook, like the archive library
// (zip_library.cc): only the reader of workbooks calls it.
#include <expat.h>

#include "lib/lazy_library/lazy_library.h"

namespace xlsx::native {
namespace {

const lazy::Library& Xml() {
  // A function-local static is built on the first call to Xml() and only once, even when several
  // threads arrive together.
  static const lazy::Library library("libexpat.so.1", "工作簿XML库加载失败,");
  return library;
}

}  // namespace
}  // namespace xlsx::native

// The accessor is named in full because the entries below stand outside xlsx::native. Each params
// and args list keeps its own parentheses, so the commas inside do not split the macro's
// arguments.
#define EXPAT_ENTRY(ret, name, params, args) LAZY_ENTRY(xlsx::native::Xml, ret, name, params, args)

// These entries match the expat functions that archive.cc calls, one for one. A further expat call
// there needs its own entry here, with the return and parameter types that expat.h declares.
EXPAT_ENTRY(XML_Parser, XML_ParserCreate, (const XML_Char* encoding), (encoding))
EXPAT_ENTRY(void, XML_ParserFree, (XML_Parser parser), (parser))
EXPAT_ENTRY(void, XML_SetUserData, (XML_Parser parser, void* data), (parser, data))
EXPAT_ENTRY(void, XML_SetElementHandler, (XML_Parser parser, XML_StartElementHandler start, XML_EndElementHandler end),
            (parser, start, end))
EXPAT_ENTRY(void, XML_SetCharacterDataHandler, (XML_Parser parser, XML_CharacterDataHandler handler), (parser, handler))
EXPAT_ENTRY(void, XML_SetStartDoctypeDeclHandler, (XML_Parser parser, XML_StartDoctypeDeclHandler handler),
            (parser, handler))
EXPAT_ENTRY(void*, XML_GetBuffer, (XML_Parser parser, int len), (parser, len))
EXPAT_ENTRY(enum XML_Status, XML_ParseBuffer, (XML_Parser parser, int len, int is_final), (parser, len, is_final))
EXPAT_ENTRY(enum XML_Status, XML_StopParser, (XML_Parser parser, XML_Bool resumable), (parser, resumable))
EXPAT_ENTRY(enum XML_Error, XML_GetErrorCode, (XML_Parser parser), (parser))
EXPAT_ENTRY(const XML_LChar*, XML_ErrorString, (enum XML_Error code), (code))
EXPAT_ENTRY(XML_Size, XML_GetCurrentLineNumber, (XML_Parser parser), (parser))
