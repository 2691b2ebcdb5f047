#pragma once
// What a window is built from: rows of elements, each described by its kind, key, text and size.
// Sizes of texts, drop-downs and buttons are in characters and text lines of the element's font.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace GUI {

struct CharSize {
  int width;   // characters
  int height;  // text lines
};

struct TextSpec {
  std::string key;
  std::string text;
  // Fixed size: a longer text is shown shortened in the middle, and in full in its tooltip.
  std::optional<CharSize> size;
  bool stretch = false;  // takes the free width of its row
  // For a text without a size: room for this many lines, centred in the width that the other
  // rows give the window, so that no text it shows changes the window's size (shortened like a
  // sized text). 0: the label takes the size of its text.
  int boundedLines = 0;
};

struct ComboSpec {
  std::string key;
  std::vector<std::string> entries;
  std::string initial;  // the text shown first
  // At least this size; neither its entries nor its text widen it (a longer text is shown
  // shortened in the middle while it is not being edited, and in full in its tooltip).
  CharSize size;
  bool stretch = false;
};

struct ImageSpec {
  std::string file;  // resource file name, resolved with resource_path0
};

struct ButtonSpec {
  std::string key;  // also the event name of a press
  std::string text;
  std::optional<CharSize> size;  // the text's own size when empty
};

struct ProgressSpec {
  std::string key;
  int maximum;
  int length;     // characters
  int thickness;  // pixels
};

struct MenuSpec {
  std::string key;
  std::string fontFamily;
  int fontPointSize;
  // Menu title and its entries; "&" marks the shortcut letter and is no part of the event name.
  std::vector<std::pair<std::string, std::vector<std::string>>> menus;
};

struct SizeGripSpec {};

using Element =
    std::variant<TextSpec, ComboSpec, ImageSpec, ButtonSpec, ProgressSpec, MenuSpec, SizeGripSpec>;
using Row = std::vector<Element>;

// Builders that read like the rows they make.
inline Element Text(std::string key, std::string text, std::optional<CharSize> size = {},
                    bool stretch = false) {
  return TextSpec{std::move(key), std::move(text), size, stretch};
}
inline Element BoundedText(std::string key, std::string text, int lines) {
  return TextSpec{std::move(key), std::move(text), std::nullopt, false, lines};
}
inline Element Combo(std::string key, std::vector<std::string> entries, std::string initial,
                     CharSize size, bool stretch = false) {
  return ComboSpec{std::move(key), std::move(entries), std::move(initial), size, stretch};
}
inline Element Image(std::string file) {
  return ImageSpec{std::move(file)};
}
inline Element Button(std::string key, std::string text, std::optional<CharSize> size = {}) {
  return ButtonSpec{std::move(key), std::move(text), size};
}
inline Element ProgressBar(std::string key, int maximum, int length, int thickness) {
  return ProgressSpec{std::move(key), maximum, length, thickness};
}
inline Element Menu(std::string key, std::string fontFamily, int fontPointSize,
                    std::vector<std::pair<std::string, std::vector<std::string>>> menus) {
  return MenuSpec{std::move(key), std::move(fontFamily), fontPointSize, std::move(menus)};
}
inline Element SizeGrip() {
  return SizeGripSpec{};
}

struct TitleColours {
  std::string text;
  std::string background;
};

struct WindowOptions {
  std::string title;
  std::string titleBarIcon;  // resource file names
  std::string windowIcon;
  std::optional<TitleColours> titleColours;  // the theme's title colours when empty
  bool centreRows = false;
  bool keepOnTop = true;
  // A window that belongs to another one (Window::keepAbove): the window system keeps it above
  // that one.
  bool dialog = false;
};

}  // namespace GUI
