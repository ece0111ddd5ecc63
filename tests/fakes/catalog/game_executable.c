/* The executable of the catalogue's test games: a real Windows program, built by the test profile
   with the version resource the launcher's install probe reads (file version, ProductName). Under
   the test profile the launcher starts it through the stand-in game, which plays Wine; run by a
   real Wine it ends at once. */
int main(void) { return 0; }
