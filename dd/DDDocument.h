#pragma once
// Inside the device description reader: opening the current file, and walking its elements.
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
  std::string path;   // as given to the cache; failures name it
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

// Why a document that the parser accepted is still not well-formed XML; empty when it is.
std::optional<std::string> notWellFormed(const pugi::xml_document& document);

}  // namespace XMLReadDD::detail
