#pragma once
// The program's pictures: the file next to the program if it is there and readable, otherwise
// the copy compiled into the program.

#include <QIcon>
#include <QPixmap>
#include <string>

namespace GUI {

// Absolute path of the program's folder joined with `relative_path`.
std::string resource_path0(const std::string& relative_path);

// The picture `name` (a resource file name) from resource_path0(name), falling back to the
// compiled-in copy ":/kvs/<name>"; an empty pixmap when neither can be read.
QPixmap loadPicture(const std::string& name);
// The same for an icon, with every size the file holds.
QIcon loadIcon(const std::string& name);

}  // namespace GUI
