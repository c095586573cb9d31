#pragma once
#include "shell/gtk/one.h"
