#include <iostream>

#include "core/assets.h"
#include "shell/gtk/gtk_shell.h"
#include "support/heap_policy.h"
#include "wiring/startup.h"

int main(int argc, char** argv) {
  corvinhall::return_large_blocks_when_freed();
  corvinhall::gtkshell::GtkShell shell(argc, argv);
  return corvinhall::run(shell, corvinhall::embedded_asset_blob(), std::cerr);
}
