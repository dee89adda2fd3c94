#pragma once
// Kept for the provider sources that name the header by its old private path.
#include "quorvane/server/providers/settings_file.hpp"
