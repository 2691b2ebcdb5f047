/*
 * Turns a device description file into an indexed document that callers share read-only, or throws
 * DDError. A load reads the bytes and compares them with the cached copy; if they differ, it runs
 * the strict check, builds the tree and then fills the tag and parameter indexes. Those indexes
 * hold node handles into the tree, so they live in the same ParsedFile as the document they point
 * into.
 */
#include "dd/DDDocument.h"

#include <algorithm>
#include <cstring>

#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD::detail {

namespace {

// Reading a FIFO or a device could wait forever or never end, so only regular files are read.
[[noreturn]] void failNotRegular(const std::string& path, const std::string& kind) {
  fail("device description file '" + Text::escapeControl(path) + "' is " + kind +
       (kind == "not a regular file" ? "" : ", not a regular file") +
       ": give the path of a device description file (.xml)");
}

[[noreturn]] void failTooLarge(const std::string& path) {
  fail("device description file '" + Text::escapeControl(path) +
       "' is larger than 16 MiB: not a device description");
}

std::string readBytes(const std::string& path) {
  try {
    return Files::readRegularFile(SystemText::pathFromUtf8(path), maxDescriptionBytes).bytes;
  } catch (const Files::ReadError& error) {
    // The first two cases need no break because the functions they call throw and do not return;
    // the others leave the switch for the general message.
    switch (error.problem()) {
      case Files::ReadError::Problem::NotRegular:
        failNotRegular(path, error.detail());
      case Files::ReadError::Problem::TooLarge:
        failTooLarge(path);
      case Files::ReadError::Problem::Missing:
      case Files::ReadError::Problem::Unreadable:
        break;
    }
    fail("cannot read device description file '" + Text::escapeControl(path) + "': " + error.detail());
  }
}

[[noreturn]] void failNotWellFormed(const std::string& path, const std::string& what) {
  fail("device description file '" + Text::escapeControl(path) + "' is not well-formed XML: " + Text::escapeControl(what));
}

}  // namespace

Document parse(const std::string& path, std::string bytes) {
  // The cache already reads with this limit; the test here covers bytes handed to parse directly.
  if (bytes.size() > maxDescriptionBytes) failTooLarge(path);
  // The strict check first: the tree is built only from a file that it accepts.
  const WellFormedness check = checkWellFormed(bytes);
  if (check.problem && check.declarationRefused) {
    fail("device description file '" + Text::escapeControl(path) + "' is not accepted: " + Text::escapeControl(*check.problem));
  }
  if (check.problem) failNotWellFormed(path, *check.problem);
  auto parsed = std::make_shared<ParsedFile>();
  parsed->path = path;
  parsed->bytes = std::move(bytes);
  // load_buffer parses its own copy, so parsed->bytes stays exactly as read, which the cache needs
  // for its comparison.
  const pugi::xml_parse_result result = parsed->document.load_buffer(
      parsed->bytes.data() + check.start, parsed->bytes.size() - check.start, pugi::parse_default,
      check.encoding);
  if (!result) {
    const auto offset = static_cast<std::size_t>(result.offset) + check.start;
    // Reached only when the tree builder rejects what the strict check accepted. Line and column
    // are given only for UTF-8, because lineAndColumn counts UTF-8 characters.
    failNotWellFormed(path, (check.encoding == pugi::encoding_utf8
                                 ? lineAndColumn(parsed->bytes, offset)
                                 : "offset " + std::to_string(offset) + " of the decoded text") +
                                ": " + result.description());
  }
  forEachElement(parsed->document, [&](const pugi::xml_node& element) {
    parsed->elementsByTag[element.name()].push_back(element);
  });
  const std::vector<pugi::xml_node>& all = parsed->elements("DDEngineParameter");
  std::vector<pugi::xml_node> choose;
  // value() of an absent attribute is an empty string, so a parameter without Type is simply left
  // out.
  std::copy_if(all.begin(), all.end(), std::back_inserter(choose), [](const pugi::xml_node& p) {
    return std::strcmp(p.attribute("Type").value(), "choose") == 0;
  });
  parsed->parameters.emplace(all);
  parsed->chooseParameters.emplace(std::move(choose));
  return parsed;
}

Document DocumentCache::load(const std::string& path) {
  std::string bytes = readBytes(path);
  {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->path != path) continue;
      if (entry->parsed->bytes == bytes) {
        // Splicing relinks the entry at the front, marking it most recently used, and leaves
        // `entry` valid for the return.
        entries_.splice(entries_.begin(), entries_, entry);
        return entry->parsed;
      }
      // The file has changed, so the kept document is stale. The loop must end here, since erasing
      // invalidates `entry`.
      entries_.erase(entry);
      break;
    }
  }
  // Parsing happens outside the lock; two threads parsing the same new bytes is harmless.
  Document parsed = parse(path, std::move(bytes));
  if (capacity_ == 0) return parsed;
  std::lock_guard lock(mutex_);
  // Another thread may have stored this path while the lock was released; removing its entry keeps
  // one entry per path, which the search above relies on.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
  entries_.push_front({path, parsed});
  // Each call adds at most one entry, so dropping one from the back restores the limit.
  if (entries_.size() > capacity_) entries_.pop_back();
  return parsed;
}

Document loadDocument(const std::string& path) {
  // A few files: matching walks several candidates, backup and restore revisit one.
  static DocumentCache cache(8);
  return cache.load(path);
}

const std::vector<pugi::xml_node>& ParsedFile::elements(std::string_view tag) const {
  static const std::vector<pugi::xml_node> none;
  const auto found = elementsByTag.find(tag);
  return found == elementsByTag.end() ? none : found->second;
}

void fail(const std::string& what) {
  throw DDError(what);
}

// Escapes `what` itself, so callers pass names and values raw; the other overload throws its text
// unchanged.
void fail(const ParsedFile& file, const std::string& what) {
  throw DDError("device description file '" + Text::escapeControl(file.path) + "': " + Text::escapeControl(what));
}

pugi::xml_node firstChildElement(const pugi::xml_node& parent, const char* tag) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), tag) == 0) return child;
  }
  return {};
}

// The type test comes first, so text and comments do not lower `n`: with n = 2, the second element
// brings it to 0 and is returned.
pugi::xml_node nthChildElement(const pugi::xml_node& parent, std::size_t n) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && --n == 0) return child;
  }
  return {};
}

std::optional<std::string> attributeText(const pugi::xml_node& element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

}  // namespace XMLReadDD::detail
