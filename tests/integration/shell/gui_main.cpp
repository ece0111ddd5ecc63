// The GUI tests need GTK on the test's own main thread; with-desktop.sh gives them a display, a
// window manager and a session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the GUI tests through with-desktop.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
