// The loop closes through the .cpp: a header and its .cpp are one unit.
#include "vault/right.h"

#include "vault/left.h"
