// Where the window finds its pictures once installed: beside the program first, then in the data
// folder (share/kvs-scanner beside the program's bin folder), then the compiled-in copy.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/GUI.h"
#include "app/Resources.h"

namespace {

namespace fs = std::filesystem;

// Pictures written for one test, beside the test program and in its data folder, removed after.
class InstalledPictures : public ::testing::Test {
 protected:
  const fs::path program_ = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path data_ = program_.parent_path() / "share" / "kvs-scanner";

  void SetUp() override { fs::create_directories(data_); }
  void TearDown() override {
    for (const auto& file : written_) fs::remove(file);
    std::error_code ignored;  // left when another test still has pictures there
    fs::remove(data_, ignored);
    fs::remove(data_.parent_path(), ignored);
  }

  void writePicture(const fs::path& file, QSize size) {
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    written_.push_back(file);
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
  }
  void writeText(const fs::path& file, const std::string& text) {
    written_.push_back(file);
    std::ofstream(file) << text;
  }

 private:
  std::vector<fs::path> written_;
};

TEST_F(InstalledPictures, DataFolderStandsInBetweenTheProgramFolderAndTheCompiledInCopy) {
  EXPECT_EQ(GUI::data_path("x.png"), (data_ / "x.png").string());
  // resource_path0 keeps meaning the program's folder.
  EXPECT_EQ(GUI::resource_path0("x.png"), (program_ / "x.png").string());

  // Only in the data folder: found there, as picture and as icon.
  writePicture(data_ / "kvs-test-installed.png", QSize(7, 5));
  EXPECT_EQ(GUI::loadPicture("kvs-test-installed.png").size(), QSize(7, 5));
  EXPECT_TRUE(GUI::loadIcon("kvs-test-installed.png").availableSizes().contains(QSize(7, 5)));

  // In both places: the one beside the program wins.
  writePicture(data_ / "kvs-test-both.png", QSize(7, 5));
  writePicture(program_ / "kvs-test-both.png", QSize(9, 3));
  EXPECT_EQ(GUI::loadPicture("kvs-test-both.png").size(), QSize(9, 3));
  EXPECT_TRUE(GUI::loadIcon("kvs-test-both.png").availableSizes().contains(QSize(9, 3)));

  // A damaged installed copy is passed over for the compiled-in one.
  writeText(data_ / GUI::kLogo, "not a picture");
  EXPECT_EQ(GUI::loadPicture(GUI::kLogo).size(), QSize(150, 40));
  writeText(data_ / GUI::kWindowIcon, "not an icon");
  EXPECT_TRUE(GUI::loadIcon(GUI::kWindowIcon).availableSizes().contains(QSize(48, 48)));
}

}  // namespace
