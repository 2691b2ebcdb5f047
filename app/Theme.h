#pragma once
// Named colour themes. A theme is selected by name before a window is built; every window built
// afterwards takes its colours and fonts from the selected one.

#include <QIcon>
#include <QString>
#include <string>

class QVBoxLayout;
class QWidget;

namespace GUI {

struct Theme {
  QString background;       // window body
  QString text;             // labels
  QString inputBackground;  // drop-down
  QString inputText;
  QString buttonBackground;
  QString buttonText;
  QString buttonHover;
  QString focus;  // the ring around the element that has the keyboard focus
  QString progressChunk;
  QString progressTrough;
  QString titleBackground;  // title bar drawn by the program
  QString titleText;
  QString fontFamily;
  int fontPointSize = 10;
};

// Space inside a button or drop-down around its text line, in pixels.
inline constexpr int kControlPadding = 10;

// Adds or replaces a theme under `name`.
void registerTheme(const std::string& name, const Theme& theme);
// Selects the theme for the windows built from now on; throws std::invalid_argument for a name
// that is not registered. "Korvane" is registered from the start.
void theme(const std::string& name);
const Theme& currentTheme();
const std::string& currentThemeName();

// The style sheet of a window drawn in `theme`.
QString styleSheet(const Theme& theme);

// Gives a top-level `window` of ours the current theme (colours, font, style sheet), its title and
// icon, and returns its outer column: no margins, no spacing, and the size its rows need (the
// user cannot resize it). The title bar and the rows go into that column.
QVBoxLayout* themedColumn(QWidget& window, const QString& title, const QIcon& icon);

}  // namespace GUI
