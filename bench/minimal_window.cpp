// The yardsticks for start-up: the least a Qt Widgets program does to show one
// window, and the same window with one line of text, which also pays for
// loading the system's font configuration.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(601, 297);
#ifdef WITH_TEXT
  QLabel label(QStringLiteral("Drelmar"), &window);
#endif
  window.show();
  return app.exec();
}
