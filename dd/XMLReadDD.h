#pragma once
// Device description reader: the only code that reads device description XML files.
//
// Two ways in. A `Description` is one file as read at one moment: open it by path, then look up
// as often as needed without reading the file again (what a command or a thread of its own
// uses). The free functions work on the one process-wide current file, set with `setDDlocation`
// right before use: every such lookup sees the file as it is on disk at the moment of the call.
// Either way the file is read on open, and the parsed document is reused only while the file's
// bytes are exactly those that were parsed.
//
// Tags and attribute names are compared as plain text: an element written with a namespace
// prefix (`x:DDEngineParameter`) is not a parameter. Only elements count as children; text and
// comments between them are ignored. Files are parsed without fetching anything they refer to.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace XMLReadDD {

// No value (absent parameter or attribute) is distinct from an empty text.
using OptionalText = std::optional<std::string>;
using TextColumn = std::vector<OptionalText>;

// A file that is missing, unreadable, not a regular file (a folder, a FIFO, a device), larger
// than 16 MiB or not well-formed XML, no current file, or a parameter that lacks a child element
// the lookup needs. Not well-formed is whatever a conforming XML parser refuses (a bare '&' or
// '<' in a value, an undefined entity, text or a second element after the root, an attribute
// given twice, control characters, bytes that are not in the file's encoding, ...), and also a
// document type that declares entities or attribute defaults. The message names the file and
// what is wrong, for XML that is not well-formed with line and column; control characters in
// it are escaped, so it is safe to show.
class DDError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct ParsedFile;
}

// One device description as read by `open`. Cheap to copy; safe to use from several threads.
class Description {
 public:
  // Reads the file at `path` now. Throws DDError.
  static Description open(const std::string& path);
  // A description from `bytes` in memory (the whole contents of a file); `name` stands for the
  // file in messages. Refuses what `open` refuses of a file's contents. Throws DDError.
  static Description parse(std::string name, std::string bytes);

  const std::string& path() const;

  // The lookups and column lists below behave as the free functions of the same names.
  OptionalText getParameterAttributeZandel(const std::string& DDZandelName,
                                           const char* ChildparameterName,
                                           const std::string& ChildAttribute) const;
  OptionalText getParameterAttribute(const std::string& DDParameterName,
                                     const char* ChildparameterName,
                                     const std::string& ChildAttribute) const;
  std::optional<TextColumn> getChooseOptionsZandel(const std::string& DDZandelName,
                                                   const std::string& ChildparameterName,
                                                   const std::string& ChildAttribute) const;
  std::optional<TextColumn> getChooseOptions(const std::string& DDParameterName,
                                             const std::string& ChildparameterName,
                                             const std::string& ChildAttribute) const;
  TextColumn getAllMBaddresses() const;
  TextColumn getAllZandelname() const;
  TextColumn getAllTypes() const;
  TextColumn getAllLenghts() const;
  TextColumn getAllSizes() const;
  TextColumn getAllMax() const;
  TextColumn getAllMin() const;
  TextColumn getAllWriteLevel() const;
  void getData() const;

 private:
  explicit Description(std::shared_ptr<const detail::ParsedFile> file);
  std::shared_ptr<const detail::ParsedFile> file_;
};

// ---- the current file ------------------------------------------------------------------------

void setDDlocation(const std::string& NewDDlocation);
// The current file; empty optional when none was ever set.
std::optional<std::string> currentDDlocation();

// `ChildparameterName` is the tag of a direct child of the parameter ("ModbusOptions",
// "Properties") or 0 / nullptr for the parameter element itself.
OptionalText getParameterAttributeZandel(const std::string& DDZandelName,
                                         const char* ChildparameterName,
                                         const std::string& ChildAttribute);
OptionalText getParameterAttribute(const std::string& DDParameterName,
                                   const char* ChildparameterName,
                                   const std::string& ChildAttribute);

// Choice lists of "choose" parameters: the attribute of every option in the named container.
std::optional<TextColumn> getChooseOptionsZandel(const std::string& DDZandelName,
                                                 const std::string& ChildparameterName,
                                                 const std::string& ChildAttribute);
std::optional<TextColumn> getChooseOptions(const std::string& DDParameterName,
                                           const std::string& ChildparameterName,
                                           const std::string& ChildAttribute);

// Column lists, in document order.
TextColumn getAllMBaddresses();  // ModbusOptions/@Address
TextColumn getAllZandelname();   // ModbusOptions/@ZandelName
TextColumn getAllTypes();        // DDEngineParameter/@Type
TextColumn getAllLenghts();      // Properties/@Length
TextColumn getAllSizes();        // Properties/@Size
TextColumn getAllMax();          // Properties/@Max
TextColumn getAllMin();          // Properties/@Min
TextColumn getAllWriteLevel();   // Properties/@WriteLevel

// Diagnostic dump of the current file to the diagnostic output. Attribute maps look like
// {'Name': 'value', 'Other': 'x'}; within them a quote is written \' and a backslash \\.
// Control characters inside any text are written escaped (\n, \r, \t, \x1b, \u009b), so every
// value stays on its line and nothing in a file can act on the terminal; an absent attribute is
// written None. Fails, after the lines before, when the root's second or third child element
// lacks a second child element.
void getData();

}  // namespace XMLReadDD
