#include "app/Resources.h"

#include <filesystem>

#include "app/AppSystem.h"
#include "common/SystemText.h"

// The data folder relative to the program's folder, as the installation lays them out.
#ifndef KVS_DATA_FROM_PROGRAM
#define KVS_DATA_FROM_PROGRAM "../share/kvs-scanner"
#endif

namespace GUI {

namespace {

// The files to try for a picture, in order: beside the program, then the data folder.
QStringList pictureFiles(const std::string& name) {
  return {QString::fromStdString(resource_path0(name)), QString::fromStdString(data_path(name))};
}

QString compiledIn(const std::string& name) {
  return ":/kvs/" + QString::fromStdString(name);
}

}  // namespace

// Paths are UTF-8 inside the program, also where the system's own form is UTF-16 (Windows).
std::string resource_path0(const std::string& relative_path) {
  return SystemText::utf8FromPath(
      std::filesystem::absolute(programFolder() / SystemText::pathFromUtf8(relative_path)));
}

std::string data_path(const std::string& relative_path) {
  const auto folder = (programFolder() / KVS_DATA_FROM_PROGRAM).lexically_normal();
  return SystemText::utf8FromPath(
      std::filesystem::absolute(folder / SystemText::pathFromUtf8(relative_path)));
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
