#pragma once
#include "fst_classic_layout.h"
