#include <iostream>

#include "core/assets.h"
#include "wiring/startup.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  corvinhall::gtkshell::GtkShell shell(argc, argv);
  return corvinhall::run(shell, corvinhall::embedded_asset_blob(), std::cerr);
}
