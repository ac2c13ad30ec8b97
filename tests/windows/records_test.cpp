#include "pane_records.h"

#include <gtest/gtest.h>
