// A shell file that reaches up into the wiring: the layer check must refuse it.
#include "core/app.h"
#include "wiring/lock.h"
