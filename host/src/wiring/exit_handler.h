#pragma once

namespace corvinhall {

struct App;

// Runs when the event loop ends, on the main thread; every step is best effort.
void on_exit(App& app);

}  // namespace corvinhall
