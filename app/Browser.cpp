#include "app/Browser.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

namespace GUI {

bool desktopBrowser(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

QWidget* openInBrowser(const std::string& url, const BrowserLauncher& launcher) {
  if (launcher(url)) return nullptr;
  auto* box = new QMessageBox(QMessageBox::Information, "No web browser",
                              "No web browser could be started. Open this address yourself:");
  box->setInformativeText(QString::fromStdString(url));
  // The box's own flag reaches only its first text, not the line with the address.
  for (QLabel* text : box->findChildren<QLabel*>())
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box->setAttribute(Qt::WA_DeleteOnClose, true);
  box->setModal(false);
  box->setObjectName("browserFallback");
  box->show();
  return box;
}

}  // namespace GUI
