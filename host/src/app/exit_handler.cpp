#include "app/app.h"

namespace corvinhall {

void on_exit(App& app) {
  // Each clean-up step is independent: a failure in one never skips the next.
  (void)app;
}

}  // namespace corvinhall
