// The strict check that a file is well-formed XML, made before the tree is built.
//
// The tree builder is lenient: it takes a bare '&' or '<' in a value, undefined entities, text
// or a second element after the root, control characters and bytes that are not UTF-8. A
// description with such flaws has no clear meaning, so every file first goes through a
// conforming parser that only checks; the tree is built only from a file it accepts, in the
// encoding it read the file in.
//
// Declarations in the document type that would change what the values are, and which the tree
// builder does not apply, are refused as well: entity declarations (which also rules out any
// expansion into something large) and attribute defaults or non-text attribute types. Nothing
// that the file refers to outside itself is ever read.

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "dd/DDDocument.h"

namespace XMLReadDD::detail {

namespace {

struct Check {
  XML_Parser parser = nullptr;
  std::optional<std::string> declaredEncoding;
  std::optional<std::string> externalDocumentType;  // its system identifier
  std::size_t documentTypeEnd = 0;                  // byte after the declaration's '>'
  std::optional<std::string> problem;               // set by a handler that stopped the parser
  bool declarationRefused = false;                  // the problem is a declaration refused
  std::size_t line = 0;
  std::size_t column = 0;

  void refuse(std::string what, bool declaration = false) {
    if (problem) return;
    problem = std::move(what);
    declarationRefused = declaration;
    line = XML_GetCurrentLineNumber(parser);
    column = XML_GetCurrentColumnNumber(parser) + 1;
    XML_StopParser(parser, XML_FALSE);
  }
};

Check& checkOf(void* userData) {
  return *static_cast<Check*>(userData);
}

void XMLCALL onXmlDeclaration(void* userData, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding != nullptr) checkOf(userData).declaredEncoding = encoding;
}

void XMLCALL onDocumentTypeStart(void* userData, const XML_Char*, const XML_Char* systemId,
                                 const XML_Char*, int) {
  if (systemId != nullptr) checkOf(userData).externalDocumentType = systemId;
}

void XMLCALL onDocumentTypeEnd(void* userData) {
  Check& check = checkOf(userData);
  check.documentTypeEnd = static_cast<std::size_t>(XML_GetCurrentByteIndex(check.parser) +
                                                   XML_GetCurrentByteCount(check.parser));
}

void XMLCALL onEntityDeclaration(void* userData, const XML_Char* name, int isParameterEntity,
                                 const XML_Char*, int, const XML_Char*, const XML_Char*,
                                 const XML_Char*, const XML_Char*) {
  checkOf(userData).refuse("the document type declares the entity '" +
                               std::string(isParameterEntity ? "%" : "&") + name +
                               ";'; entity declarations are not accepted",
                           true);
}

void XMLCALL onAttributeDeclaration(void* userData, const XML_Char* element,
                                    const XML_Char* attribute, const XML_Char* type,
                                    const XML_Char* byDefault, int) {
  if (byDefault == nullptr && std::strcmp(type, "CDATA") == 0) return;
  checkOf(userData).refuse(
      "the document type gives attribute '" + std::string(attribute) + "' of '" + element + "' " +
      (byDefault != nullptr ? "a default value" : "the type " + std::string(type)) +
      "; a device description may not change its attributes that way",
      true);
}

void XMLCALL onSkippedEntity(void* userData, const XML_Char* name, int isParameterEntity) {
  checkOf(userData).refuse("undefined entity '" + std::string(isParameterEntity ? "%" : "&") +
                           name + ";'");
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// The encoding the checking parser read the file in, for the tree builder: a 16-bit byte order
// mark or the 16-bit form of '<' decides, else the declaration, also after a UTF-8 byte order
// mark (the checking parser knows no other 8-bit encodings than UTF-8, US-ASCII and
// ISO-8859-1).
pugi::xml_encoding encodingOf(std::string_view bytes, const std::optional<std::string>& declared) {
  if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, std::string_view("<\0", 2))) {
    return pugi::encoding_utf16_le;
  }
  if (startsWith(bytes, "\xFE\xFF") || startsWith(bytes, std::string_view("\0<", 2))) {
    return pugi::encoding_utf16_be;
  }
  if (declared && equalsIgnoringCase(*declared, "ISO-8859-1")) return pugi::encoding_latin1;
  return pugi::encoding_utf8;
}

// The first reference at or after `at` to an entity that is neither predefined nor a character
// reference, in an 8-bit file: the parser points at the reference in text, at the element when
// the reference stands in an attribute value.
std::string undefinedReferenceFrom(std::string_view bytes, std::size_t at) {
  for (std::size_t i = at; i < bytes.size() && i - at < 65536; ++i) {
    if (bytes[i] != '&') continue;
    const std::size_t end = bytes.find(';', i);
    if (end == std::string_view::npos || end - i > 64) continue;
    const std::string_view name = bytes.substr(i + 1, end - i - 1);
    if (name.empty() || name[0] == '#' || name == "amp" || name == "lt" || name == "gt" ||
        name == "quot" || name == "apos") {
      continue;
    }
    return std::string(name);
  }
  return {};
}

// The name that starts at `at` in an 8-bit file, for a clearer message; empty when none does.
std::string nameAt(std::string_view bytes, std::size_t at) {
  std::size_t end = at;
  while (end < bytes.size() && end - at < 64) {
    const char c = bytes[end];
    if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("=;<>/\"'&", c) != nullptr) {
      break;
    }
    ++end;
  }
  return std::string(bytes.substr(at, end - at));
}

// The parser's own words, with the offending name where it can be seen in the file.
std::string describe(XML_Error error, std::string_view bytes, XML_Index at) {
  std::string what = XML_ErrorString(error);
  const bool eightBit = encodingOf(bytes, std::nullopt) == pugi::encoding_utf8;  // or Latin-1
  const std::size_t offset = at < 0 ? bytes.size() : static_cast<std::size_t>(at);
  if (eightBit && offset < bytes.size()) {
    if (error == XML_ERROR_DUPLICATE_ATTRIBUTE) {
      const std::string name = nameAt(bytes, offset);
      if (!name.empty()) what += " '" + name + "'";
    } else if (error == XML_ERROR_UNDEFINED_ENTITY) {
      const std::string name = undefinedReferenceFrom(bytes, offset);
      if (!name.empty()) what += " '&" + name + ";'";
    }
  }
  if (error == XML_ERROR_UNKNOWN_ENCODING || error == XML_ERROR_INCORRECT_ENCODING) {
    what += " (save the file as UTF-8)";
  }
  return what;
}

// Runs the checking parser over `bytes`; fills `check` and gives the problem, if any.
std::optional<std::string> run(std::string_view bytes, Check& check) {
  check.parser = XML_ParserCreate(nullptr);
  if (check.parser == nullptr) throw std::bad_alloc();
  struct Free {
    XML_Parser parser;
    ~Free() { XML_ParserFree(parser); }
  } const release{check.parser};

  XML_SetUserData(check.parser, &check);
  XML_SetXmlDeclHandler(check.parser, onXmlDeclaration);
  XML_SetDoctypeDeclHandler(check.parser, onDocumentTypeStart, onDocumentTypeEnd);
  XML_SetEntityDeclHandler(check.parser, onEntityDeclaration);
  XML_SetAttlistDeclHandler(check.parser, onAttributeDeclaration);
  XML_SetSkippedEntityHandler(check.parser, onSkippedEntity);
  XML_SetParamEntityParsing(check.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  const XML_Status status =
      XML_Parse(check.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  if (check.problem) {
    return "line " + std::to_string(check.line) + ", column " + std::to_string(check.column) +
           ": " + *check.problem;
  }
  if (status != XML_STATUS_OK) {
    const std::size_t line = XML_GetCurrentLineNumber(check.parser);
    const std::size_t column = XML_GetCurrentColumnNumber(check.parser) + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
           describe(XML_GetErrorCode(check.parser), bytes, XML_GetCurrentByteIndex(check.parser));
  }
  return std::nullopt;
}

// `bytes` with the document type declaration that ends at `end` blanked out (line breaks kept,
// so that lines and columns stay); 16-bit units for UTF-16, bytes for UTF-8 and Latin-1.
std::string withoutDocumentType(std::string_view bytes, std::size_t end,
                                pugi::xml_encoding encoding) {
  const bool wide = encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be;
  const bool little = encoding == pugi::encoding_utf16_le;
  const std::size_t unit = wide ? 2 : 1;
  const auto at = [&](std::size_t i) -> unsigned {
    if (!wide) return static_cast<unsigned char>(bytes[i]);
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return little ? first | second << 8 : second | first << 8;
  };
  // The declaration starts at the last "<!DOCTYPE" before its end.
  const std::string_view keyword = "<!DOCTYPE";
  std::size_t start = end;
  for (std::size_t i = 0; i + keyword.size() * unit <= end; i += unit) {
    bool match = true;
    for (std::size_t k = 0; k < keyword.size() && match; ++k) {
      match = at(i + k * unit) == static_cast<unsigned char>(keyword[k]);
    }
    if (match) start = i;
  }
  std::string blanked(bytes);
  for (std::size_t i = start; i + unit <= end; i += unit) {
    const unsigned c = at(i);
    if (c == '\n' || c == '\r') continue;
    blanked[i] = wide && !little ? '\0' : ' ';
    if (wide) blanked[i + 1] = little ? '\0' : ' ';
  }
  return blanked;
}

}  // namespace

WellFormedness checkWellFormed(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {"the file is too large", pugi::encoding_utf8};
  }
  Check check;
  if (std::optional<std::string> problem = run(bytes, check)) {
    return {std::move(problem), pugi::encoding_utf8, 0, check.declarationRefused};
  }
  const pugi::xml_encoding encoding = encodingOf(bytes, check.declaredEncoding);
  if (check.externalDocumentType) {
    // With a document type kept in another file, which is never read, the parser lets
    // references to entities it does not know pass, and drops them from attribute values. The
    // file is checked once more as if it had no document type, where they are errors.
    Check again;
    if (const std::optional<std::string> problem =
            run(withoutDocumentType(bytes, check.documentTypeEnd, encoding), again)) {
      return {*problem + " (the document type '" + *check.externalDocumentType +
                  "' outside the file is never read)",
              pugi::encoding_utf8};
    }
  }
  // A UTF-8 byte order mark before a Latin-1 declaration: the tree builder would read it as
  // three Latin-1 characters.
  const std::size_t start =
      encoding == pugi::encoding_latin1 && startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  return {std::nullopt, encoding, start};
}

std::string lineAndColumn(std::string_view bytes, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // count characters, not the bytes that continue one
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace XMLReadDD::detail
