/*
 * Keeps a process-wide set of named themes with one of them selected, and turns that one into the
 * look of a window. themedColumn reads the selection once, while a window is being built, so
 * theme() and registerTheme() have to run before that; a later call does not restyle the window.
 */
#include "app/Theme.h"

#include <QFont>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <stdexcept>

namespace GUI {

namespace {

// The company's petrol blue carries the title bars and buttons; the body stays light so that
// the result labels read well.
Theme korvane() {
  Theme t;
  t.background = "#EEF3F5";
  t.text = "#102A33";
  t.inputBackground = "#FFFFFF";
  t.inputText = "#102A33";
  t.buttonBackground = "#025268";
  t.buttonText = "#FFFFFF";
  t.buttonHover = "#0A6F8A";
  t.focus = "#F2A900";  // amber: stands out on the petrol buttons and on the light body
  t.progressChunk = "#2E9CB8";
  t.progressTrough = "#D3DEE3";
  t.titleBackground = "#025268";
  t.titleText = "#FFFFFF";
  t.fontFamily = "DejaVu Sans";
  t.fontPointSize = 10;
  return t;
}

// The selected name is an entry of themes at all times: theme() checks it first and nothing erases
// entries, so the at() in currentTheme() finds it.
struct Registry {
  std::map<std::string, Theme> themes{{"Korvane", korvane()}};
  std::string selected = "Korvane";
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void registerTheme(const std::string& name, const Theme& theme) {
  registry().themes[name] = theme;
}

void theme(const std::string& name) {
  if (!registry().themes.contains(name)) throw std::invalid_argument("unknown theme: " + name);
  registry().selected = name;
}

const Theme& currentTheme() {
  return registry().themes.at(registry().selected);
}
const std::string& currentThemeName() {
  return registry().selected;
}

// Nine strings fill %1 to %9 in one arg() call; the second call then replaces the lowest marker
// left, %10. A further colour needs the next number and a place after t.focus.
QString styleSheet(const Theme& t) {
  // Focused fields trade padding for border to keep their size: a drop-down has 1 + 4 = 5 px at
  // each side, and 2 + 3 = 5 px with focus.
  return QString(
             "QWidget#kvsWindow { background: %1; }"
             "QLabel { color: %2; background: transparent; }"
             "QComboBox { background: %3; color: %4; border: 1px solid %5; padding: 1px 4px; }"
             "QComboBox QAbstractItemView { background: %3; color: %4;"
             " selection-background-color: %5; selection-color: %6; }"
             "QPushButton { background: %5; color: %6; border: none; border-radius: 2px; }"
             "QPushButton:hover { background: %7; }"
             "QPushButton:focus { border: 3px solid %10; }"
             "QPushButton:disabled { background: #8AA4AD; }"
             "QComboBox:focus { border: 2px solid %10; padding: 0px 3px; }"
             "QLineEdit[readOnly=\"true\"] { background: %3; color: %4; border: 1px solid %5;"
             " padding: 2px 4px; selection-background-color: %5; selection-color: %6; }"
             "QLineEdit[readOnly=\"true\"]:focus { border: 2px solid %10; padding: 1px 3px; }"
             "QProgressBar { background: %9; border: 1px solid %5; }"
             "QProgressBar::chunk { background: %8; }"
             "QMenuBar { background: %1; color: %2; }"
             "QMenuBar::item:selected { background: %5; color: %6; }"
             "QMenu { background: %3; color: %4; border: 1px solid %5; }"
             "QMenu::item:selected { background: %5; color: %6; }"
             "QMenu::item:disabled { color: #8AA4AD; }")
      .arg(t.background, t.text, t.inputBackground, t.inputText, t.buttonBackground, t.buttonText,
           t.buttonHover, t.progressChunk, t.progressTrough)
      .arg(t.focus);
}

QVBoxLayout* themedColumn(QWidget& window, const QString& title, const QIcon& icon) {
  const Theme& look = currentTheme();
  // Must match the #kvsWindow selector in styleSheet(), or the window loses its background rule.
  window.setObjectName("kvsWindow");
  window.setAttribute(Qt::WA_StyledBackground, true);
  window.setWindowTitle(title);
  window.setWindowIcon(icon);
  window.setFont(QFont(look.fontFamily, look.fontPointSize));
  window.setStyleSheet(styleSheet(look));
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Holds the window at the layout's size hint: the user cannot resize it, and it follows its
  // contents.
  column->setSizeConstraint(QLayout::SetFixedSize);
  return column;
}

}  // namespace GUI
