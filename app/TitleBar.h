#pragma once
// The title bar the program draws itself on its frameless windows: icon, title, minimise and
// close. The window moves only by dragging this bar.

#include <QPoint>
#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;

namespace GUI {

class TitleBar : public QWidget {
  Q_OBJECT

 public:
  TitleBar(const QPixmap& icon, const QString& title, const QString& textColour,
           const QString& background, QWidget* parent);

  QString title() const;
  QToolButton* minimiseButton() const { return minimise_; }
  QToolButton* closeButton() const { return close_; }

 signals:
  void closeRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QLabel* title_;
  QToolButton* minimise_;
  QToolButton* close_;
  std::optional<QPoint> dragOffset_;
};

}  // namespace GUI
