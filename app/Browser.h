#pragma once
// Opening a web address in the user's default browser. When no browser can be started the
// address is shown in a small window of the program, on one line that can be selected and
// copied, so that the user can open it elsewhere.

#include <functional>
#include <string>

class QWidget;

namespace GUI {

// Starts the browser on `url`; false when none could be started.
using BrowserLauncher = std::function<bool(const std::string& url)>;

// The desktop's default browser (QDesktopServices::openUrl).
bool desktopBrowser(const std::string& url);

// Opens `url` with `launcher`; on failure shows the address (non-modal, kept on top) and returns
// that window, else nullptr. With an `owner` (the window whose button asked) the address window
// belongs to it: kept above it, placed over it, and closed (and deleted) when the owner is closed,
// hidden or deleted; the same address asked for again raises the window already shown.
QWidget* openInBrowser(const std::string& url, const BrowserLauncher& launcher = desktopBrowser,
                       QWidget* owner = nullptr);

}  // namespace GUI
