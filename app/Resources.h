#pragma once
// The program's pictures: the file next to the program if it is there and readable, then the
// installed copy in the data folder, otherwise the copy compiled into the program.

#include <QIcon>
#include <QPixmap>
#include <string>

namespace GUI {

// Absolute path of the program's folder joined with `relative_path`.
std::string resource_path0(const std::string& relative_path);

// Absolute path of the installed data folder (share/kvs-scanner beside the program's bin folder)
// joined with `relative_path`.
std::string data_path(const std::string& relative_path);

// The picture `name` (a resource file name) from resource_path0(name), then from data_path(name),
// falling back to the compiled-in copy ":/kvs/<name>"; an empty pixmap when none can be read.
QPixmap loadPicture(const std::string& name);
// The same for an icon, with every size the file holds.
QIcon loadIcon(const std::string& name);

}  // namespace GUI
