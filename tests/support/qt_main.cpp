// The main of the tests that make Qt's windows in their own process
// (drelmar_add_test's QT_MAIN): one QApplication for the whole run. Its
// platform is Qt's offscreen one unless the environment names another, as
// drelmar_add_test gives GUI tests to run with; set here too because CTest
// lists a program's tests by starting it without that environment, and a
// program started by hand has none either.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
