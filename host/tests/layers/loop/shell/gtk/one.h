#pragma once
#include "shell/gtk/two.h"
