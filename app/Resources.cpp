#include "app/Resources.h"

#include <filesystem>
#include <system_error>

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

}  // namespace

std::string resource_path0(const std::string& relative_path) {
  return std::filesystem::absolute(programFolder() / relative_path).string();
}

QPixmap loadPicture(const std::string& name) {
  QPixmap picture(QString::fromStdString(resource_path0(name)));
  if (picture.isNull()) picture.load(":/kvs/" + QString::fromStdString(name));
  return picture;
}

QIcon loadIcon(const std::string& name) {
  const QString beside = QString::fromStdString(resource_path0(name));
  if (!QPixmap(beside).isNull()) return QIcon(beside);
  return QIcon(":/kvs/" + QString::fromStdString(name));
}

}  // namespace GUI
