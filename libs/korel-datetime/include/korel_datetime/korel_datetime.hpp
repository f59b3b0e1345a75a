// Entry points of the date/time extension.
#pragma once
