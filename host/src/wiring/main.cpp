/*
 * Runs the program on the GTK shell with the embedded assets, errors to stderr.
 */
#include <iostream>

#include "core/assets.h"
#include "shell/gtk/gtk_shell.h"
#include "wiring/startup.h"

int main(int argc, char** argv) {
  corvinhall::gtkshell::GtkShell shell(argc, argv);
  return corvinhall::run(shell, corvinhall::embedded_asset_blob(), std::cerr);
}
