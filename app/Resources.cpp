#include "app/Resources.h"

#include <filesystem>
#include <system_error>

// The data folder relative to the program's folder, as the installation lays them out.
#ifndef KVS_DATA_FROM_PROGRAM
#define KVS_DATA_FROM_PROGRAM "../share/kvs-scanner"
#endif

namespace GUI {

namespace {

// The program's own folder. Linux names the running executable in /proc/self/exe; where that
// cannot be read the working directory stands in. (The program is never packed as a
// self-unpacking executable, so there is no unpack folder to prefer.)
std::filesystem::path programFolder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) return exe.parent_path();
  return std::filesystem::absolute(std::filesystem::current_path());
}

// The files to try for a picture, in order: beside the program, then the data folder.
QStringList pictureFiles(const std::string& name) {
  return {QString::fromStdString(resource_path0(name)), QString::fromStdString(data_path(name))};
}

QString compiledIn(const std::string& name) {
  return ":/kvs/" + QString::fromStdString(name);
}

}  // namespace

std::string resource_path0(const std::string& relative_path) {
  return std::filesystem::absolute(programFolder() / relative_path).string();
}

std::string data_path(const std::string& relative_path) {
  const auto folder = (programFolder() / KVS_DATA_FROM_PROGRAM).lexically_normal();
  return std::filesystem::absolute(folder / relative_path).string();
}

QPixmap loadPicture(const std::string& name) {
  QPixmap picture;
  for (const QString& file : pictureFiles(name)) {
    if (picture.load(file)) return picture;
  }
  picture.load(compiledIn(name));
  return picture;
}

QIcon loadIcon(const std::string& name) {
  for (const QString& file : pictureFiles(name)) {
    if (!QPixmap(file).isNull()) return QIcon(file);
  }
  return QIcon(compiledIn(name));
}

}  // namespace GUI
