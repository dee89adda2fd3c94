#include "quorvane/base/error.hpp"
