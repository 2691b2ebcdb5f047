#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace Files {

namespace {

std::string sentence(ReadError::Problem problem, const std::string& detail,
                     const std::filesystem::path& file) {
  const std::string name = Text::escapeControl(SystemText::utf8FromPath(file));
  switch (problem) {
    case ReadError::Problem::NotRegular:
      return name + " is " + detail + ", not a regular file";
    case ReadError::Problem::TooLarge:
      return name + " is larger than allowed";
    case ReadError::Problem::Missing:
    case ReadError::Problem::Unreadable:
      break;
  }
  return "cannot read " + name + ": " + detail;
}

}  // namespace

ReadError::ReadError(Problem problem, std::string detail, const std::filesystem::path& file)
    : std::runtime_error(sentence(problem, detail, file)),
      problem_(problem),
      detail_(std::move(detail)) {}

}  // namespace Files
