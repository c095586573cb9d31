#pragma once
#include "vault/right.h"
