#pragma once
// Text kept in a test's source, written out for the code that reads files.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

// `text`, byte for byte, in a file called `name` inside a folder of its own below the system's
// temporary folder; the folder is new, so no other test or run shares the file. Folder and file
// are removed with the object.
class InlineFile {
 public:
  explicit InlineFile(std::string_view text, const std::string& name = "inline.txt")
      : folder_(freshFolder()), path_((folder_ / name).string()) {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      removeFolder();
      throw std::runtime_error("cannot write the test file " + path_);
    }
  }
  ~InlineFile() { removeFolder(); }
  InlineFile(const InlineFile&) = delete;
  InlineFile& operator=(const InlineFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  // Creating a folder fails when the name is taken, so the one made here belongs to this object
  // alone, whatever runs beside it or was left behind by an earlier run.
  static std::filesystem::path freshFolder() {
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t{seed()} << 32) ^ seed());
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path folder = temp / ("kvs-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(folder, error)) return folder;
      if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    }
    throw std::runtime_error("no free folder name below " + temp.string());
  }

  void removeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace testsupport
