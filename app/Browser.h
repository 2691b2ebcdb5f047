#pragma once
// Opening a web address in the user's default browser. When no browser can be started the
// address is shown in a small window with selectable text, so that the user can copy it.

#include <functional>
#include <string>

class QWidget;

namespace GUI {

// Starts the browser on `url`; false when none could be started.
using BrowserLauncher = std::function<bool(const std::string& url)>;

// The desktop's default browser (QDesktopServices::openUrl).
bool desktopBrowser(const std::string& url);

// Opens `url` with `launcher`; on failure shows the address (non-modal, kept on top) and returns
// that window, else nullptr.
QWidget* openInBrowser(const std::string& url, const BrowserLauncher& launcher = desktopBrowser);

}  // namespace GUI
