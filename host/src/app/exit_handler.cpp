#include "app/app.h"
#include "phone/transfer_commands.h"

namespace corvinhall {

void on_exit(App& app) {
  // Each clean-up step is independent: a failure in one never skips the next.
  // The receive session leaves its holder and is cancelled (the phone is told).
  phone::cancel_transfer_at_exit(app);
}

}  // namespace corvinhall
