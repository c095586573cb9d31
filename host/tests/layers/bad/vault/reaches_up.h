// A vault file that reaches up into the wiring: the layer check must refuse it.
#include "wiring/startup.h"
