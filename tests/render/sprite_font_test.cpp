#include "sprite_font.h"
#include <gtest/gtest.h>
