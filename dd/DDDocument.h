#pragma once
// Inside the device description reader: reading and parsing files, and walking their elements.
// Not part of the module's interface; the benchmark uses it to compare parsing with reuse.

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "dd/ParameterIndex.h"

namespace XMLReadDD::detail {

struct ParsedFile {
  std::string path;   // as given to the cache (or the name given with the bytes); failures name it
  std::string bytes;  // the file's contents that `document` was parsed from
  pugi::xml_document document;
  // Every element by tag, in document order (parent before children), the root included.
  // Built once per parse: walking the whole tree per lookup would cost as much as the lookup.
  std::map<std::string, std::vector<pugi::xml_node>, std::less<>> elementsByTag;
  // The parameters for the lookups: all of them, and those of type "choose".
  std::optional<ParameterIndex> parameters;
  std::optional<ParameterIndex> chooseParameters;

  const std::vector<pugi::xml_node>& elements(std::string_view tag) const;
};
using Document = std::shared_ptr<const ParsedFile>;

// Far beyond any device description (the largest are a few hundred kilobytes); it stops a path
// such as a huge log file from filling the memory.
constexpr std::size_t maxDescriptionBytes = std::size_t{16} << 20;

// Checks and parses `bytes`, the contents of the file `path`, and indexes the result. Throws
// DDError naming `path` when they are not a device description.
Document parse(const std::string& path, std::string bytes);

// Reads the whole file each time and parses it only when its bytes differ from those of a
// document kept from an earlier call, so a change on disk is always seen. Keeps the `capacity`
// most recently used documents (0: parse on every call). Safe to use from several threads;
// a returned document stays valid while the caller holds it.
class DocumentCache {
 public:
  explicit DocumentCache(std::size_t capacity) : capacity_(capacity) {}
  Document load(const std::string& path);

 private:
  struct Entry {
    std::string path;
    Document parsed;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

// The file at `path`, through the reader's one cache of recently used documents.
Document loadDocument(const std::string& path);

[[noreturn]] void fail(const std::string& what);
// A failure about the contents of an opened file; the message names the file.
[[noreturn]] void fail(const ParsedFile& file, const std::string& what);

// Element walks and child access by plain tag name; text and comment nodes never count.
pugi::xml_node firstChildElement(const pugi::xml_node& parent, const char* tag);
pugi::xml_node nthChildElement(const pugi::xml_node& parent, std::size_t n);  // 1-based

// Calls `visit(element)` for every element at or below `top`, in document order (parent
// before children).
template <typename Visit>
void forEachElement(const pugi::xml_node& top, Visit&& visit) {
  pugi::xml_node node = top;
  while (node) {
    if (node.type() == pugi::node_element) visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    if (node == top) return;
    node = node.next_sibling();
  }
}

std::optional<std::string> attributeText(const pugi::xml_node& element, const char* name);

// The strict well-formedness check: why `bytes` are not well-formed XML or not accepted ("line
// 3, column 7: ...", empty when they are fine), and the encoding they were read in, to build the
// tree alike.
struct WellFormedness {
  std::optional<std::string> problem;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  std::size_t start = 0;            // bytes to leave out before the tree builder reads
  bool declarationRefused = false;  // well-formed, but declares what a description may not
};
WellFormedness checkWellFormed(std::string_view bytes);

// "line L, column C" of byte `offset` in UTF-8 text (columns count characters from 1).
std::string lineAndColumn(std::string_view bytes, std::size_t offset);

}  // namespace XMLReadDD::detail
