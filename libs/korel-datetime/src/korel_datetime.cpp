// Entry points of the date/time extension: registration and clock texts.
#include "korel_datetime/korel_datetime.hpp"
