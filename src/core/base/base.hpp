#pragma once
// The shared helpers every area builds on: JSON values and the strict record reader, files
// (atomic writes, UTF-8 reads, the OS error text), text helpers, the clock and the home folder.
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/home.hpp"
#include "core/base/json.hpp"
#include "core/base/record.hpp"
#include "core/base/text.hpp"
